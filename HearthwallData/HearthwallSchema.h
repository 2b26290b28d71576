#pragma once
// Where the household store lives and how the app opens it: the store file "Hearthwall.store" in
// $XDG_DATA_HOME/Hearthwall/ (with SQLite's "-wal" and "-shm" beside it), the schema version, and
// the one-time copy of an earlier app name's store into place before the current store first
// opens. Called once on the app's main thread at start-up, before any service exists.
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "HearthwallData/ModelContainer.h"
#include "platform/FileOperations.h"
#include "platform/Logger.h"
#include "platform/UserDirectories.h"

namespace hearthwall::HearthwallSchema {

// The name of the store (and of its file, with ".store").
inline constexpr std::string_view storeName = "Hearthwall";
// The app's earlier names, whose stores are taken over once, in this order of preference.
inline constexpr std::array<std::string_view, 2> legacyStoreNames{"Brightmoor", "Corvalis"};
// Schema version 1.0.0.
inline constexpr int schemaVersion = StoreDatabase::schemaVersion;

// The folder of the store files: the user's data home joined with "Hearthwall".
std::filesystem::path storeDirectory(const EnvironmentLookup& environment = processEnvironment);

// Opens the app's store. In memory: an empty store that reads, copies and creates no file. On
// disk: the folder is made (mode 0700) and the store held for this process (another process that
// holds it is StoreError inUse), then the one-time copy of an earlier store (migrateLegacyStore,
// logged in the app's "store" category), then "Hearthwall.store" opened. Throws StoreError, also
// when the copy fails: no empty store is opened while an earlier household waits to be copied.
std::unique_ptr<ModelContainer> makeContainer(bool inMemory);
// The same with the folder, the file operations, the log and the store options given (tests).
std::unique_ptr<ModelContainer> makeContainer(bool inMemory, const std::filesystem::path& directory,
                                              FileOperations& files, Logger& log, ModelContainer::Options options = {});

// When "Hearthwall.store" is missing from the folder, copies the files of the first earlier store
// found there ("<name>.store" and its "-wal" and "-shm", those that exist) into place and returns
// true; false when there is nothing to copy. A stray "-wal" or "-shm" of the current name is
// removed first, so SQLite never replays a log that belongs to another database; the files are
// copied under temporary names and renamed, the database last, so a copy cut short (a full disk,
// a crash) never passes for a finished one. A copy that fails removes whatever it put in place,
// is logged with its reason and throws StoreError in the household's words, naming the folder:
// the store must not open empty while the earlier one still holds the household, and the next
// start copies again. The earlier files are only read.
bool migrateLegacyStore(const std::filesystem::path& directory, FileOperations& files, Logger& log);

}  // namespace hearthwall::HearthwallSchema

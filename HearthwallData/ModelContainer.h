#pragma once
// The household store as the app holds it for its whole life: the SQLite database (a file, or
// memory only) and the one main context every service, view and repository works on. Made once at
// start-up (HearthwallSchema::makeContainer); main thread only.
//
// A store file is held by one container at a time, across processes: each context reads the
// whole household once and saves whole rows, so two of them on one file would undo each other's
// edits. The hold is a lock on "<store>.lock" beside it (never on the database itself, whose
// POSIX locks SQLite keeps and any other close of it would drop).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "HearthwallData/ModelContext.h"
#include "HearthwallData/StoreDatabase.h"
#include "platform/FileLock.h"

namespace hearthwall {

class ModelContainer {
 public:
  struct Options {
    // How long a save waits for another connection's lock on the file before it fails.
    std::chrono::milliseconds busyTimeout{5000};
  };

  // Holds the store file at `path` for this process; StoreError (inUse) when another holds it,
  // (open) when the lock file cannot be made.
  static FileLock hold(const std::string& path);
  // Holds, then opens (creating when missing) the store file and loads it. Throws StoreError.
  static std::unique_ptr<ModelContainer> openFile(const std::string& path, Options options);
  static std::unique_ptr<ModelContainer> openFile(const std::string& path) { return openFile(path, Options{}); }
  // The same with the hold already taken (hold() of the same path).
  static std::unique_ptr<ModelContainer> openFile(const std::string& path, FileLock held, Options options);
  // An empty store that lives in memory only and touches no file.
  static std::unique_ptr<ModelContainer> openInMemory();

  ModelContext& mainContext() { return *context_; }

 private:
  ModelContainer(std::optional<FileLock> held, std::unique_ptr<StoreDatabase> database);

  // Declared first, so the file is let go only after the database has closed.
  std::optional<FileLock> held_;
  // Declared before the context, so it outlives the context that reads and writes through it.
  std::unique_ptr<StoreDatabase> database_;
  std::unique_ptr<ModelContext> context_;
};

}  // namespace hearthwall

#pragma once
// The household store as the app holds it for its whole life: the SQLite database (a file, or
// memory only) and the one main context every service, view and repository works on. Made once at
// start-up (HearthwallSchema::makeContainer); main thread only.
#include <chrono>
#include <memory>
#include <string>

#include "HearthwallData/ModelContext.h"
#include "HearthwallData/StoreDatabase.h"

namespace hearthwall {

class ModelContainer {
 public:
  struct Options {
    // How long a save waits for another connection's lock on the file before it fails.
    std::chrono::milliseconds busyTimeout{5000};
  };

  // Opens (creating when missing) the store file and loads it. Throws StoreError.
  static std::unique_ptr<ModelContainer> openFile(const std::string& path, Options options);
  static std::unique_ptr<ModelContainer> openFile(const std::string& path) { return openFile(path, Options{}); }
  // An empty store that lives in memory only and touches no file.
  static std::unique_ptr<ModelContainer> openInMemory();

  ModelContext& mainContext() { return *context_; }

 private:
  explicit ModelContainer(std::unique_ptr<StoreDatabase> database);

  // Declared before the context, so it outlives the context that reads and writes through it.
  std::unique_ptr<StoreDatabase> database_;
  std::unique_ptr<ModelContext> context_;
};

}  // namespace hearthwall

// The query log's parts put together: opening, the reads as the callers ask for them, and the
// order in which the parts stop.
#include "HearthwallDNS/QueryLogStore.h"

#include <utility>

#include "HearthwallDNS/QueryLogTrimPolicy.h"
#include "platform/SQLite.h"

namespace hearthwall {

std::shared_ptr<QueryLogStore> QueryLogStore::openDatabase(const std::string& path, double retention,
                                                           double flushDelay) {
  Options options;
  options.retention = retention;
  options.flushDelay = flushDelay;
  return openDatabase(path, std::move(options));
}

std::shared_ptr<QueryLogStore> QueryLogStore::openDatabase(const std::string& path, Options options) {
  std::shared_ptr<QueryLogStore> store(new QueryLogStore(path, std::move(options)));
  try {
    store->database_.open();
  } catch (const StoreError&) {
    // A full disk is a state that passes: the store starts paused and opens the file later.
    const auto room = store->database_.space();
    if (!store->database_.openFailedForSpace() && !(room && QueryLogTrimPolicy::isShort(*room))) throw;
    store->database_.close();
    store->writer_.startPaused();
  }
  QueryLogStore* raw = store.get();
  store->queue_.async([raw] { raw->writer_.startUp(); });
  store->intake_.start();
  return store;
}

// The parts get references to the queues before those are made (they are declared last, to stop
// first); nothing is queued until openDatabase has made the store.
QueryLogStore::QueryLogStore(const std::string& path, Options options)
    : database_(path, std::move(options.space), options.logger),
      intake_(options, intakeQueue_, [this] { queue_.async([this] { writer_.writeSealed(); }); }),
      writer_(options, database_, intake_, queue_),
      reader_(database_, queue_),
      queue_("com.velm.Hearthwall.querylog",
             options.background ? SerialQueue::Priority::low : SerialQueue::Priority::normal),
      intakeQueue_("querylog-intake") {}

QueryLogStore::~QueryLogStore() {
  if (database_.isOpen()) flushNow();
  // What was lost since the last report (within its interval) is not left out of the log.
  intake_.logDrops();
}

void QueryLogStore::flushNow() {
  queue_.sync([this] { writer_.flush(); });
}

void QueryLogStore::closeNow() {
  queue_.sync([this] {
    writer_.flush();
    database_.close();
  });
}

template <class Read>
auto QueryLogStore::onQueue(Read read) -> decltype(read()) {
  // SQLite's failures reach the caller as the log's own error.
  try {
    return queue_.sync([&] {
      writer_.flush();
      if (!writer_.ensureOpen()) throw sqlError("database or disk is full");
      // A statistics pass or a page reads pages the writer does not need: not kept once answered.
      struct ReleaseAfter {
        QueryLogDatabase& database;
        ~ReleaseAfter() { database.releaseCache(); }
      } release{database_};
      return read();
    });
  } catch (const sqlite::Error& error) {
    throw sqlError(error.message());
  }
}

std::vector<QueryLogEntry> QueryLogStore::page(const QueryLogRequest& request) {
  return onQueue([&] { return reader_.page(request); });
}

QueryStats QueryLogStore::stats(const QueryLogRequest& request) {
  return onQueue([&] { return reader_.stats(request); });
}

std::int64_t QueryLogStore::rowCount() {
  return queue_.sync([this] {
    writer_.flush();
    return database_.rows();
  });
}

}  // namespace hearthwall

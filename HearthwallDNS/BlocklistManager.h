#pragma once
// Keeps the daemon's downloaded category lists: loads them from the cache when a configuration
// names them, downloads them again when missing, moved or a day old (checked every hour on the
// boot clock), reports one status per source and hands the filter service a new CategoryIndex
// after every change of the sources and after every list a pass replaced (so the receiver lets
// the old copy of that list go before the next one is downloaded). A serialized object: all state lives on one strand
// and every operation runs there; an operation that waits (a download, the update callback, a list's file or parse)
// lets the others run meanwhile. Downloads run on download threads, and reading, parsing and writing lists on a list
// thread of their own: never on the strand or the event loop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "HearthwallDNS/BlocklistCache.h"
#include "core/BlocklistSources.h"
#include "core/CategoryIndex.h"
#include "core/Enumerations.h"
#include "base/Error.h"
#include "platform/Clock.h"
#include "platform/HttpsFetcher.h"
#include "platform/Logger.h"
#include "platform/Offload.h"
#include "platform/URL.h"

namespace hearthwall {

enum class BlocklistErrorKind { badResponse, insecure, tooLarge, empty };
using BlocklistError = TypedError<BlocklistErrorKind>;

// "The list server answered HTTP <status>.", "Blocklists must be downloaded over HTTPS.",
// "The list is larger than 64 MB.", "The list contained no domains."; `status` only counts for
// badResponse (0 when the answer was not HTTP at all).
std::string blocklistErrorMessage(BlocklistErrorKind kind, long status = 0);
BlocklistError blocklistError(BlocklistErrorKind kind, long status = 0);
// Same case and, for badResponse, the same status.
bool operator==(const BlocklistError& a, const BlocklistError& b);

// How a manager reads time and reports; the defaults are the daemon's.
struct BlocklistManagerOptions {
  // Wall clock for list ages, boot clock for the loop; the system clock when null. Must outlive
  // the manager and its loop.
  const Clock* clock = nullptr;
  // The "blocklists" category of the daemon's log when null.
  std::shared_ptr<Logger> logger;
  // Seconds between passes of the loop.
  double refreshInterval = 3'600;
  // How often a waiting loop reads the boot clock; a sleeping computer stops the timer, not the
  // boot clock, so the loop may not wait longer than this in one go.
  std::chrono::milliseconds clockCheckInterval{std::chrono::seconds(30)};
  // Where lists are read, parsed and written; the daemon's one list thread when null. Tests pass
  // one that runs each job at once. Must outlive the manager.
  BlockingWorker* listWorker = nullptr;
};

class BlocklistManager : public std::enable_shared_from_this<BlocklistManager> {
 public:
  using Metadata = BlocklistMetadata;
  // Downloads one list and completes with its body, or throws: a BlocklistError, or any other
  // std::exception whose what() is the transfer's own failure text.
  using Fetch = std::function<asio::awaitable<std::string>(URL url)>;
  // Receives every new index; the manager waits for it before going on.
  using OnUpdate = std::function<asio::awaitable<void>(CategoryIndex index)>;

  // A larger body is refused (bytes).
  static constexpr std::size_t maxDownloadBytes = 67'108'864;
  // A list at least this old is downloaded again (seconds).
  static constexpr double maxAge = 86'400;
  // Pause between two passes of the hourly loop (seconds on the boot clock).
  static constexpr double refreshInterval = 3'600;
  // Seconds a download may go without receiving anything.
  static constexpr long requestTimeout = 60;
  // Seconds one download may take in all: 64 MiB at a slow 110 KiB/s, and a trickling server
  // cannot hold a refresh pass (and with it every later refresh) for ever.
  static constexpr long downloadTimeLimit = 600;
  static constexpr std::string_view userAgent = "Hearthwall (home DNS filter)";

  using Options = BlocklistManagerOptions;

  // `executor` is where the manager's strand runs; `directory` holds the cache files.
  static std::shared_ptr<BlocklistManager> create(asio::any_io_executor executor, std::string directory, Fetch fetch,
                                                  OnUpdate onUpdate, Options options = {});
  ~BlocklistManager();
  BlocklistManager(const BlocklistManager&) = delete;
  BlocklistManager& operator=(const BlocklistManager&) = delete;

  // Installs a configuration's sources. The same list (categories and addresses, in order) does
  // nothing once installed; otherwise lists of removed categories go, new or moved sources are
  // read from the cache, a new index is published and the hourly loop is started. A cache that
  // cannot be read for lack of memory (or of a worker) throws, and the same sources are installed
  // again by the next call.
  asio::awaitable<void> configure(std::vector<BlocklistSource> sources);
  // One pass over the sources, downloading those not fresh (every one when `force`). Returns at
  // once while another pass runs.
  asio::awaitable<void> refresh(bool force);
  // One status per source, in the sources' order.
  asio::awaitable<std::vector<BlocklistStatus>> statuses();
  // Ends the hourly loop; lists, metadata and errors stay.
  asio::awaitable<void> stopPeriodicRefresh();

  // The daemon's download: https only, status 200 only, the User-Agent above, an idle time-out of
  // `requestTimeout`, at most `downloadTimeLimit` in all and the body bounded at
  // `maxDownloadBytes` while it arrives. Throws
  // BlocklistError (insecure, badResponse, tooLarge) or HttpsFetchError (transferFailed). The
  // transfer runs on a download thread and resumes the caller on its executor, which must outlive
  // it (a stalled transfer ends at the idle time-out).
  static asio::awaitable<std::string> download(URL url);
  // The same through a chosen fetcher (tests pass one that trusts their own authority).
  static asio::awaitable<std::string> download(URL url, std::shared_ptr<HttpsFetcher> fetcher);
  // The fetcher options of the daemon's download.
  static HttpsFetchOptions downloadOptions();

 private:
  struct Loop;

  BlocklistManager(asio::any_io_executor executor, std::string directory, Fetch fetch, OnUpdate onUpdate,
                   Options options);

  // Everything below runs on the strand; `keepAlive` holds the manager while an operation waits.
  asio::awaitable<void> configureOnStrand(std::vector<BlocklistSource> sources,
                                          std::shared_ptr<BlocklistManager> keepAlive);
  asio::awaitable<void> refreshOnStrand(bool force, std::shared_ptr<BlocklistManager> keepAlive);
  static asio::awaitable<std::vector<BlocklistStatus>> statusesOnStrand(std::shared_ptr<BlocklistManager> self);
  static asio::awaitable<void> stopOnStrand(std::shared_ptr<BlocklistManager> self);
  std::vector<BlocklistStatus> currentStatuses() const;
  void startPeriodicRefresh();
  void stopLoop();
  asio::awaitable<void> publishIndex();
  // Writes the cache files on the list thread; a failure is logged.
  asio::awaitable<void> storeCache(CategoryIndex names, Metadata metadata, BlockCategory category);
  // Downloads, checks and parses one source's list; the names under the source's category.
  asio::awaitable<CategoryIndex> fetchList(const Fetch& fetch, const BlocklistSource& source);
  static asio::awaitable<void> runLoop(std::weak_ptr<BlocklistManager> manager, std::shared_ptr<Loop> loop,
                                       double interval);

  asio::strand<asio::any_io_executor> strand_;
  BlocklistCache cache_;
  Fetch fetch_;
  OnUpdate onUpdate_;
  const Clock* clock_;
  BlockingWorker& listWorker_;
  std::shared_ptr<Logger> logger_;
  Options options_;

  std::vector<BlocklistSource> sources_;
  // Set when the configure that installed sources_ threw before reading every list, so the
  // caller's next try installs them again rather than finding them "already installed" with no
  // list read and no loop started.
  bool installFailed_ = false;
  // Every loaded list, each an index of its category alone (no built-in names). A published
  // index shares these tables rather than copying them, so the process holds each list once.
  std::map<BlockCategory, CategoryIndex> lists_;
  std::map<BlockCategory, Metadata> metadata_;
  // The message of the last failed download per category.
  std::map<BlockCategory, std::string> errors_;
  std::shared_ptr<Loop> periodicTask_;
  bool isRefreshing_ = false;
};

}  // namespace hearthwall

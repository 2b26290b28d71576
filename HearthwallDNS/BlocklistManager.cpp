#include "HearthwallDNS/BlocklistManager.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "HearthwallDNS/BlocklistParser.h"
#include "base/ResourceFailure.h"
#include "core/Constants.h"
#include "platform/BootTimer.h"
#include "platform/Memory.h"
#include "platform/Offload.h"

namespace hearthwall {

std::string blocklistErrorMessage(BlocklistErrorKind kind, long status) {
  switch (kind) {
    case BlocklistErrorKind::badResponse: return "The list server answered HTTP " + std::to_string(status) + ".";
    case BlocklistErrorKind::insecure: return "Blocklists must be downloaded over HTTPS.";
    case BlocklistErrorKind::tooLarge: return "The list is larger than 64 MB.";
    case BlocklistErrorKind::empty: return "The list contained no domains.";
  }
  return {};
}

BlocklistError blocklistError(BlocklistErrorKind kind, long status) {
  return BlocklistError(kind, blocklistErrorMessage(kind, status));
}

bool operator==(const BlocklistError& a, const BlocklistError& b) {
  // The message carries the status of badResponse, so equal messages mean equal values.
  return a.kind() == b.kind() && a.message() == b.message();
}

// The hourly loop's handle: stopping it flags it and wakes its timer. Touched on the strand only.
struct BlocklistManager::Loop {
  Loop(const asio::strand<asio::any_io_executor>& strand, const Clock& clock, std::chrono::milliseconds check)
      : timer(strand, clock, check) {}
  BootTimer timer;
};

namespace {

// Downloads block in libcurl, so they run here, never on a manager's strand or the event loop.
WorkerPool& downloadThreads() {
  static WorkerPool pool(2);
  return pool;
}

// Reading, parsing and writing lists (up to 64 MiB each) and handing memory back: one list at a
// time, off the event loop, so the peak holds one list's work rather than several.
WorkerPool& listThread() {
  static WorkerPool pool(1);
  return pool;
}

const std::shared_ptr<HttpsFetcher>& daemonFetcher() {
  static const std::shared_ptr<HttpsFetcher> fetcher = makeHttpsFetcher(BlocklistManager::downloadOptions());
  return fetcher;
}

}  // namespace

HttpsFetchOptions BlocklistManager::downloadOptions() {
  HttpsFetchOptions options;
  options.userAgent = std::string(userAgent);
  options.maxBodyBytes = maxDownloadBytes;
  options.idleTimeoutSeconds = requestTimeout;
  options.totalTimeoutSeconds = downloadTimeLimit;
  return options;
}

asio::awaitable<std::string> BlocklistManager::download(URL url) { return download(std::move(url), daemonFetcher()); }

asio::awaitable<std::string> BlocklistManager::download(URL url, std::shared_ptr<HttpsFetcher> fetcher) {
  if (url.scheme() != "https") throw blocklistError(BlocklistErrorKind::insecure);
  HttpsResponse response;
  try {
    // Resumed on the caller's executor with the response or the failure.
    auto get = offload(downloadThreads(),
                       [fetcher = std::move(fetcher), url = std::move(url)] { return fetcher->get(url); });
    response = co_await std::move(get);
  } catch (const HttpsFetchError& error) {
    switch (error.kind()) {
      case HttpsFetchErrorKind::insecureAddress: throw blocklistError(BlocklistErrorKind::insecure);
      case HttpsFetchErrorKind::bodyTooLarge: throw blocklistError(BlocklistErrorKind::tooLarge);
      case HttpsFetchErrorKind::transferFailed: throw;
    }
    throw;
  }
  if (response.statusCode != 200) throw blocklistError(BlocklistErrorKind::badResponse, response.statusCode);
  co_return std::move(response.body);
}

std::shared_ptr<BlocklistManager> BlocklistManager::create(asio::any_io_executor executor, std::string directory,
                                                           Fetch fetch, OnUpdate onUpdate, Options options) {
  return std::shared_ptr<BlocklistManager>(new BlocklistManager(
      std::move(executor), std::move(directory), std::move(fetch), std::move(onUpdate), std::move(options)));
}

BlocklistManager::BlocklistManager(asio::any_io_executor executor, std::string directory, Fetch fetch,
                                   OnUpdate onUpdate, Options options)
    : strand_(asio::make_strand(std::move(executor))),
      cache_(std::move(directory)),
      fetch_(std::move(fetch)),
      onUpdate_(std::move(onUpdate)),
      clock_(options.clock != nullptr ? options.clock : &systemClock()),
      listWorker_(options.listWorker != nullptr ? *options.listWorker : listThread()),
      logger_(options.logger
                  ? options.logger
                  : makeSystemLogger(std::string(HearthwallConstants::helperBundleIdentifier), "blocklists")),
      options_(std::move(options)) {}

BlocklistManager::~BlocklistManager() {
  // The loop holds the manager only weakly; without this it would sleep out its hour first.
  if (auto loop = std::move(periodicTask_)) {
    asio::post(strand_, [loop] { loop->timer.cancel(); });
  }
}

// Each operation starts a coroutine of its own on the strand, holding the manager for its length;
// the caller resumes on its own executor when it ends.
asio::awaitable<void> BlocklistManager::configure(std::vector<BlocklistSource> sources) {
  return asio::co_spawn(strand_, configureOnStrand(std::move(sources), shared_from_this()), asio::use_awaitable);
}

asio::awaitable<void> BlocklistManager::refresh(bool force) {
  return asio::co_spawn(strand_, refreshOnStrand(force, shared_from_this()), asio::use_awaitable);
}

asio::awaitable<std::vector<BlocklistStatus>> BlocklistManager::statuses() {
  return asio::co_spawn(strand_, statusesOnStrand(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<void> BlocklistManager::stopPeriodicRefresh() {
  return asio::co_spawn(strand_, stopOnStrand(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<std::vector<BlocklistStatus>> BlocklistManager::statusesOnStrand(
    std::shared_ptr<BlocklistManager> self) {
  co_return self->currentStatuses();
}

asio::awaitable<void> BlocklistManager::stopOnStrand(std::shared_ptr<BlocklistManager> self) {
  self->stopLoop();
  co_return;
}

asio::awaitable<void> BlocklistManager::configureOnStrand(std::vector<BlocklistSource> sources,
                                                          std::shared_ptr<BlocklistManager> /*keepAlive*/) {
  if (sources == sources_ && !installFailed_) co_return;
  sources_ = std::move(sources);
  installFailed_ = false;
  std::set<BlockCategory> wanted;
  for (const auto& source : sources_) wanted.insert(source.category);

  for (auto it = lists_.begin(); it != lists_.end();) {
    if (wanted.count(it->first) != 0) {
      ++it;
      continue;
    }
    metadata_.erase(it->first);
    errors_.erase(it->first);
    it = lists_.erase(it);
  }
  const std::vector<BlocklistSource> installed = sources_;
  for (const auto& source : installed) {
    const auto known = metadata_.find(source.category);
    if (known != metadata_.end() && known->second.url == source.url) continue;
    std::optional<BlocklistCache::Entry> entry;
    try {
      auto loading = offload(listWorker_, [cache = cache_, source] { return cache.load(source); });
      entry = co_await std::move(loading);
    } catch (...) {
      // Short of memory while reading the file: the lists read so far stay, and the same sources
      // are installed again at the caller's next try.
      if (sources_ == installed) installFailed_ = true;
      throw;
    }
    // A newer configuration arrived while the file was read: the rest is its work.
    if (sources_ != installed) co_return;
    if (entry) {
      lists_.insert_or_assign(source.category, std::move(entry->names));
      metadata_.insert_or_assign(source.category, std::move(entry->metadata));
    } else {
      lists_.erase(source.category);
      metadata_.erase(source.category);
    }
  }
  co_await publishIndex();
  startPeriodicRefresh();
}

asio::awaitable<void> BlocklistManager::refreshOnStrand(bool force, std::shared_ptr<BlocklistManager> /*keepAlive*/) {
  if (isRefreshing_) co_return;
  isRefreshing_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{isRefreshing_};

  const std::vector<BlocklistSource> sources = sources_;
  const Fetch fetch = fetch_;
  for (const auto& source : sources) {
    const BlockCategory category = source.category;
    if (!force) {
      // Looked up now: an earlier step of this pass, or a configure meanwhile, may have changed it.
      const auto known = metadata_.find(category);
      if (known != metadata_.end() && known->second.url == source.url &&
          clock_->now().secondsSince(known->second.lastUpdated) < maxAge) {
        continue;
      }
    }

    std::string failure;
    std::optional<CategoryIndex> names;
    try {
      names = co_await fetchList(fetch, source);
    } catch (const std::exception& error) {
      failure = error.what();
      // This computer ran short, not the list: said in the status's words ("std::bad_alloc" and
      // asio's "thread: Resource temporarily unavailable" mean nothing to a parent).
      if (auto shortage = resourceShortage(error)) {
        shortage->front() = static_cast<char>(std::toupper(static_cast<unsigned char>(shortage->front())));
        failure = *shortage + ".";
      }
    } catch (...) {
      failure = "The download failed.";
    }
    const std::string_view raw = toStored(category);
    if (!names) {
      errors_[category] = failure;
      logger_->error(formatLog("Couldn't update %s list: %s", std::string(raw).c_str(), failure.c_str()));
      continue;
    }

    const auto count = static_cast<std::int64_t>(names->domainCount(category));
    Metadata metadata{source.url, clock_->now(), count};
    lists_.insert_or_assign(category, std::move(*names));
    names.reset();
    metadata_.insert_or_assign(category, metadata);
    errors_.erase(category);
    co_await storeCache(lists_.at(category), metadata, category);
    logger_->info(formatLog("Updated %s list: %ld domains", std::string(raw).c_str(), static_cast<long>(count)));
    // Published before the next download: the receiver then drops the index that still holds the
    // replaced list, so a pass never holds more than one list twice.
    co_await publishIndex();
  }
}

asio::awaitable<CategoryIndex> BlocklistManager::fetchList(const Fetch& fetch, const BlocklistSource& source) {
  std::string body = co_await fetch(source.url);
  if (body.size() > maxDownloadBytes) throw blocklistError(BlocklistErrorKind::tooLarge);
  const BlockCategory category = source.category;
  auto parsing = offload(listWorker_, [body = std::move(body), category]() mutable {
    // Sized up front from the body (a slot per 24 bytes): slot arrays outgrown while the names
    // arrive would stay resident in the heap beside the table.
    CategoryIndex::Builder builder(body.size() / 24);
    // The body goes as it is read: its pages are handed back while the table fills.
    BlocklistParser::consumeNames(std::move(body), [&](std::string&& name) { builder.add(category, name); });
    return std::optional<CategoryIndex>(std::move(builder).buildWithoutBuiltIns());
  });
  std::optional<CategoryIndex> names = co_await std::move(parsing);
  if (!names || names->domainCount(category) == 0) throw blocklistError(BlocklistErrorKind::empty);
  co_return std::move(*names);
}

std::vector<BlocklistStatus> BlocklistManager::currentStatuses() const {
  std::vector<BlocklistStatus> result;
  result.reserve(sources_.size());
  for (const auto& source : sources_) {
    BlocklistStatus status;
    status.category = source.category;
    status.url = source.url;
    if (const auto known = metadata_.find(source.category); known != metadata_.end()) {
      status.domainCount = known->second.domainCount;
      status.lastUpdated = known->second.lastUpdated;
    }
    if (const auto error = errors_.find(source.category); error != errors_.end()) status.lastError = error->second;
    result.push_back(std::move(status));
  }
  return result;
}

asio::awaitable<void> BlocklistManager::publishIndex() {
  CategoryIndex::Builder builder;
  for (const auto& source : sources_) {
    if (lists_.count(source.category) == 0) builder.markUnavailable(source.category);
  }
  // The lists' tables are shared, not copied: publishing costs the built-in names only.
  for (const auto& [category, names] : lists_) builder.addAll(category, names);
  try {
    co_await onUpdate_(std::move(builder).build());
  } catch (...) {
    // No operation of the manager fails towards its callers; the receiver keeps its old index.
  }
  // The receiver has let go of its previous index, and with it of the lists only that one held:
  // their pages go back to the system now, before the next download needs room.
  auto trimming = offload(listWorker_, [] { returnFreeMemory(); });
  co_await std::move(trimming);
}

asio::awaitable<void> BlocklistManager::storeCache(CategoryIndex names, Metadata metadata, BlockCategory category) {
  // The index shares its tables: the copy the job holds costs no list.
  auto storing = offload(listWorker_,
                         [cache = cache_, names = std::move(names), metadata = std::move(metadata),
                          category]() -> std::optional<std::string> {
                           try {
                             cache.store(names, metadata, category);
                             return std::nullopt;
                           } catch (const std::exception& error) {
                             return std::string(error.what());
                           }
                         });
  if (const auto failure = co_await std::move(storing)) {
    logger_->error(formatLog("Couldn't cache %s list: %s", std::string(toStored(category)).c_str(), failure->c_str()));
  }
}

void BlocklistManager::startPeriodicRefresh() {
  if (periodicTask_) return;
  periodicTask_ = std::make_shared<Loop>(strand_, *clock_, options_.clockCheckInterval);
  asio::co_spawn(strand_, runLoop(weak_from_this(), periodicTask_, options_.refreshInterval), asio::detached);
}

void BlocklistManager::stopLoop() {
  if (auto loop = std::move(periodicTask_)) loop->timer.cancel();
}

asio::awaitable<void> BlocklistManager::runLoop(std::weak_ptr<BlocklistManager> manager, std::shared_ptr<Loop> loop,
                                                double interval) {
  while (!loop->timer.cancelled()) {
    if (auto self = manager.lock()) co_await self->refreshOnStrand(false, self);
    const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(interval));
    if (!co_await loop->timer.wait(pause)) co_return;
  }
}

}  // namespace hearthwall

#include "HearthwallDNS/BlocklistManager.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <new>
#include <set>
#include <system_error>

#include "testing/Files.h"
#include "testing/SmallFileSystem.h"
#include "testing/TemporaryDirectory.h"
#include "testing/FakeClock.h"
#include "testing/InlineWorker.h"
#include "testing/RecordingLogger.h"

namespace {
// While above 0, counts allocations of at least failingAllocationBytes down; the one that takes
// it to 0 fails, as it does on a computer out of memory.
std::atomic<long> allocationsUntilFailure{0};
std::atomic<std::size_t> failingAllocationBytes{0};

bool thisAllocationFails(std::size_t size) {
  if (size < failingAllocationBytes.load()) return false;
  long left = allocationsUntilFailure.load();
  while (left > 0 && !allocationsUntilFailure.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}
}  // namespace

// Replaced for this test program only; memory comes from malloc and goes back to free, as the
// sanitizers expect of a replacement.
void* operator new(std::size_t size) {
  if (thisAllocationFails(size)) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

URL url(std::string_view text) { return *URL::parse(text); }

const BlocklistSource adult{BlockCategory::adult, url("https://lists.example.org/adult.txt")};
const BlocklistSource social{BlockCategory::social, url("https://hosts.example.net/social")};

// Runs each job at once, as InlineWorker does; in the next `shortJobs` jobs the job's
// `failingAllocation`-th allocation of at least `largerThan` bytes fails, as reading a list does
// on a computer out of memory.
class ShortableWorker final : public BlockingWorker {
 public:
  int shortJobs = 0;
  long failingAllocation = 1;
  std::size_t largerThan = 0;
  // Whether the last short job came to the allocation that fails.
  bool failed = false;
  void submit(std::function<void()> job) override {
    const bool isShort = shortJobs > 0;
    if (isShort) {
      --shortJobs;
      failingAllocationBytes = largerThan;
      allocationsUntilFailure = failingAllocation;
    }
    job();
    if (isShort) failed = allocationsUntilFailure.exchange(0) == 0;
    failingAllocationBytes = 0;
  }
};

class BlocklistManagerTest : public ::testing::Test {
 protected:
  asio::io_context io;
  // Lists are read, parsed and written at once, so settle() sees their results.
  ShortableWorker listWorker;
  FakeClock clock;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  TemporaryDirectory temp;
  std::string directory = temp.file("blocklists");

  // What the fake network answers per address: a body, or a thrown failure.
  std::map<std::string, std::function<std::string()>> responses;
  std::vector<std::string> requests;
  // While set, every download waits until the timer is cancelled.
  std::unique_ptr<asio::steady_timer> gate;

  // Holds downloads back, so the state before the loop's first pass can be seen.
  void closeGate() { gate = std::make_unique<asio::steady_timer>(io, asio::steady_timer::time_point::max()); }
  void openGate() {
    gate->cancel();
    gate.reset();
    settle();
  }
  std::vector<CategoryIndex> published;
  std::shared_ptr<BlocklistManager> manager;

  void SetUp() override { manager = makeManager(1h); }

  void TearDown() override {
    if (manager) run(manager->stopPeriodicRefresh());
  }

  std::shared_ptr<BlocklistManager> makeManager(std::chrono::milliseconds clockCheck) {
    BlocklistManager::Fetch fetch = [this](URL address) -> asio::awaitable<std::string> {
      requests.push_back(address.absoluteString());
      if (gate) {
        std::error_code released;
        co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, released));
      }
      const auto response = responses.find(address.absoluteString());
      if (response == responses.end()) throw std::runtime_error("Could not connect to the server.");
      co_return response->second();
    };
    BlocklistManager::OnUpdate onUpdate = [this](CategoryIndex index) -> asio::awaitable<void> {
      published.push_back(std::move(index));
      co_return;
    };
    BlocklistManager::Options options;
    options.clock = &clock;
    options.logger = logger;
    options.clockCheckInterval = clockCheck;
    options.listWorker = &listWorker;
    return BlocklistManager::create(io.get_executor(), directory, fetch, onUpdate, options);
  }

  void answer(const BlocklistSource& source, std::string body) {
    responses[source.url.absoluteString()] = [body] { return body; };
  }
  void fail(const BlocklistSource& source, std::function<std::string()> failure) {
    responses[source.url.absoluteString()] = std::move(failure);
  }

  // A cache of the source's list, written `age` seconds ago.
  void cache(const BlocklistSource& source, std::initializer_list<std::string_view> names, double age) {
    CategoryIndex::Builder builder;
    for (const auto name : names) builder.add(source.category, name);
    BlocklistCache(directory).store(std::move(builder).buildWithoutBuiltIns(),
                                    {source.url, clock.now().adding(-age), static_cast<std::int64_t>(names.size())},
                                    source.category);
  }

  template <class T>
  T run(asio::awaitable<T> operation) {
    auto result = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (result.wait_for(0s) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("operation did not finish");
      io.run_one_for(50ms);
    }
    return result.get();
  }

  // Runs whatever is ready (the loop's pass included) until nothing is left but sleeping timers.
  void settle() {
    io.restart();
    while (io.poll() > 0) {
    }
  }

  void runUntil(const std::function<bool()>& done) {
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition not reached";
      io.run_one_for(10ms);
    }
  }

  std::vector<BlocklistStatus> statuses() { return run(manager->statuses()); }
  const CategoryIndex& latest() const { return published.back(); }
};

TEST_F(BlocklistManagerTest, StartUpReadsTheCacheAndDownloadsOnlyWhatIsMissing) {
  cache(adult, {"a.example.com", "b.example.com"}, 100);
  answer(social, "# social\n0.0.0.0 chat.example.com\n0.0.0.0 feed.example.com\n");

  closeGate();
  run(manager->configure({adult, social}));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(latest().contains(BlockCategory::adult, "b.example.com"));
  EXPECT_EQ(latest().unavailable(), std::set<BlockCategory>{BlockCategory::social});

  openGate();  // the loop's first pass
  EXPECT_EQ(requests, std::vector<std::string>{social.url.absoluteString()});
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(latest().contains(BlockCategory::social, "feed.example.com"));
  EXPECT_TRUE(latest().contains(BlockCategory::adult, "a.example.com"));
  EXPECT_TRUE(latest().unavailable().empty());
  EXPECT_TRUE(logger->contains("Updated social list: 2 domains"));
  EXPECT_EQ(readFile(directory + "/social.txt"), "chat.example.com\nfeed.example.com");

  const auto report = statuses();
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0], (BlocklistStatus{BlockCategory::adult, adult.url, 2, clock.now().adding(-100), std::nullopt}));
  EXPECT_EQ(report[1], (BlocklistStatus{BlockCategory::social, social.url, 2, clock.now(), std::nullopt}));
}

TEST_F(BlocklistManagerTest, ACacheThatCouldNotBeReadIsReadAgainByTheNextConfigure) {
  cache(adult, {"a.example.com", "b.example.com"}, 100);
  closeGate();

  listWorker.shortJobs = 1;
  EXPECT_THROW(run(manager->configure({adult})), std::bad_alloc);
  EXPECT_TRUE(published.empty());

  // The filter's start tries again with the same sources: they are not taken as installed.
  run(manager->configure({adult}));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(latest().contains(BlockCategory::adult, "b.example.com"));
  EXPECT_EQ(statuses()[0].domainCount, 2);
  openGate();
  EXPECT_TRUE(requests.empty()) << "the hourly loop runs, and the cached list is fresh";

  // Installed now: the same sources again do nothing.
  run(manager->configure({adult}));
  EXPECT_EQ(published.size(), 1u);
}

TEST_F(BlocklistManagerTest, AShortageWhileReadingTheCacheNeverDropsTheList) {
  cache(adult, {"a.example.com", "b.example.com"}, 100);
  // A member of no interest makes reading and decoding the metadata take large blocks, each of
  // which fails in turn below. (Only large ones: the JSON library's tree allocates as it is
  // destroyed, and a failure there ends the process.)
  auto metadata = nlohmann::json::parse(readFile(directory + "/adult.json").value());
  metadata["note"] = std::string(48 << 10, 'x');
  writeFile(directory + "/adult.json", metadata.dump());
  listWorker.largerThan = 16 << 10;
  for (long nth = 1;; ++nth) {
    ASSERT_LT(nth, 100) << "the read never finished without a failure";
    run(manager->stopPeriodicRefresh());
    manager = makeManager(1h);
    published.clear();
    closeGate();
    listWorker.shortJobs = 1;
    listWorker.failingAllocation = nth;
    try {
      run(manager->configure({adult}));
    } catch (const std::bad_alloc&) {
      EXPECT_TRUE(published.empty()) << "large allocation " << nth;
      // The filter's start tries again once memory allows, and reads the list.
      run(manager->configure({adult}));
    }
    ASSERT_EQ(published.size(), 1u) << "large allocation " << nth;
    EXPECT_TRUE(latest().contains(BlockCategory::adult, "b.example.com")) << "large allocation " << nth;
    EXPECT_TRUE(latest().unavailable().empty()) << "large allocation " << nth;
    openGate();
    EXPECT_TRUE(requests.empty()) << "large allocation " << nth << ": the cached list is fresh";
    if (!listWorker.failed) break;
  }
}

TEST_F(BlocklistManagerTest, AListIsDownloadedAgainOnceADayOld) {
  struct Case {
    double age;
    bool downloads;
  };
  for (const auto& c : {Case{86'399, false}, Case{86'400, true}, Case{-30, false}}) {
    std::filesystem::remove_all(directory);
    requests.clear();
    manager = makeManager(1h);
    cache(adult, {"old.example.com"}, c.age);
    answer(adult, "new.example.com");
    run(manager->configure({adult}));
    settle();
    EXPECT_EQ(requests.size(), c.downloads ? 1u : 0u) << "age " << c.age;
    run(manager->stopPeriodicRefresh());
  }
}

TEST_F(BlocklistManagerTest, ForcedRefreshDownloadsFreshListsToo) {
  cache(adult, {"old.example.com"}, 10);
  answer(adult, "new.example.com");
  run(manager->configure({adult}));
  settle();
  EXPECT_TRUE(requests.empty());

  run(manager->refresh(true));
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_TRUE(latest().contains(BlockCategory::adult, "new.example.com"));
  EXPECT_FALSE(latest().contains(BlockCategory::adult, "old.example.com"));
}

TEST_F(BlocklistManagerTest, APassPublishesAfterEachReplacedListAndSharesTheOthers) {
  cache(adult, {"old-adult.example.com"}, 10);
  cache(social, {"old-social.example.com"}, 10);
  run(manager->configure({adult, social}));
  settle();
  ASSERT_EQ(published.size(), 1u);

  answer(adult, "new-adult.example.com");
  answer(social, "new-social.example.com");
  run(manager->refresh(true));
  ASSERT_EQ(published.size(), 3u);
  // The first index of the pass: the new adult list beside the social list it had before, whose
  // table is shared rather than copied.
  EXPECT_TRUE(published[1].contains(BlockCategory::adult, "new-adult.example.com"));
  EXPECT_FALSE(published[1].contains(BlockCategory::adult, "old-adult.example.com"));
  EXPECT_TRUE(published[1].sharesListWith(published[0], BlockCategory::social));
  EXPECT_TRUE(published[2].sharesListWith(published[1], BlockCategory::adult));
  EXPECT_TRUE(published[2].contains(BlockCategory::social, "new-social.example.com"));
  EXPECT_FALSE(published[2].contains(BlockCategory::social, "old-social.example.com"));
  EXPECT_TRUE(latest().unavailable().empty());
}

TEST_F(BlocklistManagerTest, AFailedDownloadKeepsTheEarlierListAndReportsWhy) {
  struct Case {
    std::function<std::string()> response;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[]() -> std::string { throw blocklistError(BlocklistErrorKind::badResponse, 404); },
       "The list server answered HTTP 404."},
      {[]() -> std::string { throw std::runtime_error("Could not connect to the server."); },
       "Could not connect to the server."},
      {[] { return std::string(BlocklistManager::maxDownloadBytes + 1, 'a'); }, "The list is larger than 64 MB."},
      {[] { return std::string("# nothing\n127.0.0.1 localhost\n@@||a.example.com^\n"); },
       "The list contained no domains."},
      // This computer ran short: said as the status says it, not in the library's words.
      {[]() -> std::string { throw std::bad_alloc(); }, "There wasn't enough memory."},
      {[]() -> std::string { throw std::system_error(asio::error::make_error_code(asio::error::try_again), "thread"); },
       "There wasn't enough memory to start a task."},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(directory);
    published.clear();
    logger = std::make_shared<RecordingLogger>();
    manager = makeManager(1h);
    cache(adult, {"kept.example.com", "also.example.com"}, 90'000);
    fail(adult, c.response);

    run(manager->configure({adult}));
    settle();
    EXPECT_EQ(published.size(), 1u) << "a pass without success publishes nothing";
    EXPECT_TRUE(latest().contains(BlockCategory::adult, "kept.example.com"));
    EXPECT_TRUE(latest().unavailable().empty());
    EXPECT_TRUE(logger->contains("Couldn't update adult list: " + c.message)) << c.message;
    EXPECT_EQ(statuses().front(),
              (BlocklistStatus{BlockCategory::adult, adult.url, 2, clock.now().adding(-90'000), c.message}));
    run(manager->stopPeriodicRefresh());
  }
}

TEST_F(BlocklistManagerTest, ABodyOfExactlyTheLimitIsParsed) {
  std::string body = "big.example.com #";
  body.resize(BlocklistManager::maxDownloadBytes, 'x');
  answer(adult, std::move(body));
  run(manager->configure({adult}));
  settle();
  EXPECT_EQ(statuses().front().domainCount, 1);
  EXPECT_FALSE(statuses().front().lastError);
}

TEST_F(BlocklistManagerTest, CategoriesWithoutAnyListAreUnavailableUntilADownloadSucceeds) {
  fail(adult, []() -> std::string { throw blocklistError(BlocklistErrorKind::badResponse, 500); });
  fail(social, []() -> std::string { throw std::runtime_error("Could not connect to the server."); });
  closeGate();
  run(manager->configure({adult, social}));
  EXPECT_EQ(latest().unavailable(), (std::set<BlockCategory>{BlockCategory::adult, BlockCategory::social}));
  EXPECT_EQ(statuses()[0], (BlocklistStatus{BlockCategory::adult, adult.url, 0, std::nullopt, std::nullopt}));

  openGate();
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(statuses()[0].lastError, "The list server answered HTTP 500.");
  EXPECT_EQ(statuses()[0].domainCount, 0);

  answer(social, "0.0.0.0 chat.example.com");
  run(manager->refresh(false));
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(latest().unavailable(), std::set<BlockCategory>{BlockCategory::adult});
  EXPECT_FALSE(statuses()[1].lastError) << "a success clears the error";
}

TEST_F(BlocklistManagerTest, SourceChangesReloadOnlyWhatChanged) {
  const BlocklistSource moved{BlockCategory::adult, url("https://mirror.example.org/adult.txt")};
  cache(adult, {"a.example.com"}, 10);
  cache(social, {"chat.example.com"}, 10);

  run(manager->configure({adult, social}));
  settle();
  ASSERT_EQ(published.size(), 1u);

  // The same list again reads nothing (the cache is gone meanwhile) and publishes nothing.
  std::filesystem::remove_all(directory);
  run(manager->configure({adult, social}));
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(statuses()[0].domainCount, 1);

  // Another order is a change; the loaded lists are kept.
  run(manager->configure({social, adult}));
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(latest().contains(BlockCategory::adult, "a.example.com"));

  // A moved address leaves its category without a list until the new address is downloaded.
  run(manager->configure({social, moved}));
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(latest().unavailable(), std::set<BlockCategory>{BlockCategory::adult});
  EXPECT_FALSE(latest().contains(BlockCategory::adult, "a.example.com"));
  EXPECT_EQ(statuses()[1], (BlocklistStatus{BlockCategory::adult, moved.url, 0, std::nullopt, std::nullopt}));

  // A removed category takes its list with it.
  run(manager->configure({moved}));
  EXPECT_FALSE(latest().contains(BlockCategory::social, "chat.example.com"));
  EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(BlocklistManagerTest, AnEmptyFirstConfigurationDoesNothing) {
  run(manager->configure({}));
  settle();
  EXPECT_TRUE(published.empty());
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(statuses().empty());
}

TEST_F(BlocklistManagerTest, OtherOperationsRunWhileAPassWaitsAndASecondPassReturnsAtOnce) {
  closeGate();
  answer(adult, "a.example.com");
  answer(social, "0.0.0.0 chat.example.com");
  run(manager->configure({adult}));
  runUntil([&] { return requests.size() == 1; });  // the loop's pass waits in its download

  run(manager->refresh(true));
  EXPECT_EQ(requests.size(), 1u) << "a second pass must not start";
  EXPECT_EQ(statuses().front().domainCount, 0);
  // A configure meanwhile installs its sources at once; the running pass keeps its own.
  run(manager->configure({adult, social}));
  EXPECT_EQ(statuses().size(), 2u);

  openGate();
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_TRUE(latest().contains(BlockCategory::adult, "a.example.com"));
  EXPECT_EQ(latest().unavailable(), std::set<BlockCategory>{BlockCategory::social});
}

TEST_F(BlocklistManagerTest, ACacheThatCannotBeWrittenIsLoggedAndTheListStillUsed) {
  writeFile(directory, "not a directory");
  answer(adult, "a.example.com");
  run(manager->configure({adult}));
  settle();
  EXPECT_TRUE(latest().contains(BlockCategory::adult, "a.example.com"));
  EXPECT_FALSE(statuses().front().lastError);
  const auto lines = logger->messages();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Couldn't cache adult list: ", 0) == 0; }));
}

// The same on a full disk: the downloaded list is in force, the cache waits for the next refresh.
TEST_F(BlocklistManagerTest, ACacheOnAFullDiskIsLoggedAndTheListStillUsed) {
  SmallFileSystem disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  run(manager->stopPeriodicRefresh());
  directory = (disk.path() / "blocklists").string();
  std::filesystem::create_directories(directory);
  ASSERT_GT(disk.fill(), 0u);
  manager = makeManager(1h);
  answer(adult, "a.example.com\nb.example.com");
  run(manager->configure({adult}));
  settle();
  EXPECT_TRUE(latest().contains(BlockCategory::adult, "b.example.com"));
  EXPECT_FALSE(statuses().front().lastError);
  const auto lines = logger->messages();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Couldn't cache adult list: ", 0) == 0 &&
           line.find("No space left on device") != std::string::npos;
  })) << ::testing::PrintToString(lines);
  // Nothing half-written is left behind to be read at the next start.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++files;
  EXPECT_EQ(files, 0u);
}

TEST_F(BlocklistManagerTest, TheLoopWaitsAnHourOnTheBootClock) {
  run(manager->stopPeriodicRefresh());
  manager = makeManager(1ms);
  answer(adult, "a.example.com");
  run(manager->configure({adult}));
  // The pass is over once its list is published: only then does the loop start its hour.
  runUntil([&] { return requests.size() == 1 && published.size() == 2; });

  // The wall clock alone (the list is stale now) does not wake the loop.
  clock.setNow(clock.now().adding(2 * 86'400));
  io.restart();
  io.run_for(30ms);
  EXPECT_EQ(requests.size(), 1u);

  clock.advance(3'600);
  runUntil([&] { return requests.size() == 2; });

  run(manager->stopPeriodicRefresh());
  clock.advance(2 * 86'400);
  io.restart();
  io.run_for(30ms);
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(BlocklistManagerTest, ALostManagerEndsItsLoop) {
  answer(adult, "a.example.com");
  run(manager->configure({adult}));
  settle();
  manager.reset();
  io.restart();
  io.run_for(5s);
  EXPECT_TRUE(io.stopped()) << "the sleeping loop kept the event loop busy";
}

TEST(BlocklistError, MessagesAndEquality) {
  EXPECT_EQ(blocklistError(BlocklistErrorKind::badResponse, 0).message(), "The list server answered HTTP 0.");
  EXPECT_EQ(blocklistError(BlocklistErrorKind::insecure).message(), "Blocklists must be downloaded over HTTPS.");
  EXPECT_TRUE(blocklistError(BlocklistErrorKind::badResponse, 404) ==
              blocklistError(BlocklistErrorKind::badResponse, 404));
  EXPECT_FALSE(blocklistError(BlocklistErrorKind::badResponse, 404) ==
               blocklistError(BlocklistErrorKind::badResponse, 500));
  EXPECT_FALSE(blocklistError(BlocklistErrorKind::tooLarge) == blocklistError(BlocklistErrorKind::empty));
}

}  // namespace
}  // namespace hearthwall

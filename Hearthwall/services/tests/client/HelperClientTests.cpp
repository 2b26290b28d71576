// The helper client against a fake daemon on a socket in a temporary folder: the five operations,
// every kind of reply, the peer check before anything is sent, no daemon, calls side by side, a
// daemon that never answers, no free worker, and a request that cannot be encoded.
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/services/HelperTransport.h"
#include "platform/HelperSocket.h"
#include "platform/PeerCredentials.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestEventLoop.h"
#include "testing/VirtualTimeExecutor.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

// Copies the characters as they are, with no terminator, so an empty text gives an empty blob.
HelperBlob blob(std::string_view text) { return HelperBlob(text.begin(), text.end()); }

// Answers each request as the test's responder says, from the daemon's event loop.
class FakeDaemon final : public HelperRequestHandler {
 public:
  using Responder = std::function<void(HelperOperation, const HelperBlob& body, Reply reply)>;

  // Gives no limit for a number that names no operation, and the same limit for each one that
  // does.
  std::optional<std::size_t> bodyLimit(std::uint8_t operation) const override {
    if (!helperOperation(operation)) return std::nullopt;
    return HelperRequests::maxConfigurationSize;
  }
  // Runs on the daemon's loop while the test's thread reads and changes the same fields, hence the
  // lock. The operation number must be a known one, because the lookup is dereferenced without a
  // check.
  void serve(std::uint8_t operation, std::uint32_t, std::optional<HelperBlob> body, Reply reply) override {
    const auto op = *helperOperation(operation);
    // The responder is copied under the lock and called after it is released. holdReplies()
    // installs one that takes `mutex_` itself, and a std::mutex locked twice by one thread would
    // deadlock.
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the responder runs, so once a test has a reply, the request behind it is
      // already in received(). A missing body is recorded as an empty one.
      received_.emplace_back(op, body.value_or(HelperBlob{}));
      responder = responder_;
    }
    // A test must have set a responder by now: calling an empty std::function throws.
    responder(op, body.value_or(HelperBlob{}), std::move(reply));
  }

  // Takes effect from the next request on; one already being served keeps the copy it took.
  void respond(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }
  // Every reply blob is `reply`.
  void replyWith(HelperBlob reply) {
    respond([reply](HelperOperation, const HelperBlob&, Reply send) { send(reply); });
  }
  // Keeps every reply back until answerHeld().
  void holdReplies() {
    respond([this](HelperOperation, const HelperBlob&, Reply reply) {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(reply));
    });
  }
  // Sends every reply held so far, each with `reply`.
  void answerHeld(const HelperBlob& reply) {
    // Swapping the list out under the lock sends each held reply once and leaves the lock free
    // while sending. A second call answers only what has arrived since the first.
    std::vector<Reply> ready;
    {
      std::lock_guard lock(mutex_);
      ready.swap(held_);
    }
    for (auto& send : ready) send(reply);
  }
  // Returns a copy, so the caller can look through it while the daemon's loop goes on adding
  // requests.
  std::vector<std::pair<HelperOperation, HelperBlob>> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Guards the three fields below; mutable because received() is const.
  mutable std::mutex mutex_;
  Responder responder_;
  std::vector<std::pair<HelperOperation, HelperBlob>> received_;
  std::vector<Reply> held_;
};

// The socket, the daemon's loop and the workers run on real threads, but the client's time limits
// run on virtual time. Tests therefore wait for real work with runUntil() and move the limits with
// advance(); the order of the two matters wherever a limit is checked.
class HelperClientTest : public testing::Test {
 protected:
  void SetUp() override {
    HelperSocketOptions options;
    options.path = socketPath();
    // Client and daemon are both this process, so asking for its own user lets the test's calls
    // in.
    options.requirement = std::make_shared<UserRequirement>(::geteuid());
    server = HelperSocketServer::listen(loop.context(), options, daemon);
  }
  // NoDaemonIsTheConnectionsError has already stopped the server when this runs, so stop() has to
  // bear a second call.
  void TearDown() override { server->stop(); }

  std::string socketPath() const { return folder.file("helper.sock"); }

  // A client whose transport demands `requirement` of the daemon (by default: this test's user).
  HelperClient client(std::shared_ptr<const PeerRequirement> requirement = nullptr) {
    if (!requirement) requirement = std::make_shared<UserRequirement>(::geteuid());
    // The callback holds the requirement by shared pointer, so it outlives this function. The
    // client works through the fixture's `work` and must not outlive the fixture.
    return HelperClient(makeHelperSocketTransport(socketPath(), [requirement] { return requirement; }), work);
  }

  // Runs the main thread until `outcome` holds something.
  template <class T>
  Outcome<T> wait(std::optional<Outcome<T>>& outcome) {
    EXPECT_TRUE(main.runUntil([&] { return outcome.has_value(); }));
    // Moves the result out, so wait for each optional only once.
    return std::move(*outcome);
  }

  // The message of a failed outcome's HelperClientError, with its kind.
  template <class T>
  static std::pair<HelperClientErrorKind, std::string> clientError(const Outcome<T>& outcome) {
    const auto error = outcome.template errorAs<HelperClientError>();
    // An error of another type comes back under connectFailed with a text that says so. A test
    // that expects connectFailed must compare the message as well as the kind.
    if (!error) return {HelperClientErrorKind::connectFailed, "not a HelperClientError: " + outcome.errorDescription()};
    return {error->kind(), error->message()};
  }

  // A call sent now and still unanswered ends when its time limit has passed, not a moment before,
  // with the time-out's message.
  void expectTimedOutAtTheLimit(const int& completions, const std::string& message) {
    // Both parameters refer to variables the call's callback writes, so they show the new values
    // after each advance. No virtual time may pass between the sending and this call, or the limit
    // would seem to come early.
    main.advance(HelperClient::callTimeLimit - 1ms);
    EXPECT_EQ(completions, 0);
    main.advance(1ms);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(message, "The Hearthwall helper did not answer in time.");
  }

  TemporaryDirectory folder{"hwc-", "/tmp"};  // short: a socket path has 108 bytes
  TestEventLoop loop;
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
  std::shared_ptr<HelperSocketServer> server;
  // Destroyed after the pool, whose last results still post here.
  VirtualTimeExecutor main;
  // TwoCallsRunSideBySide needs at least two workers, since each of its calls holds one until both
  // requests have arrived.
  WorkerPool pool{3};
  // Declared after the pool and the executor it refers to, so it is destroyed before them.
  BackgroundWork work{pool, main};
};

// Returns the same value each time, so a test can send one copy and compare what the daemon
// decoded with another. The half second in the time would show up a coding that drops fractions.
FilterConfiguration configuration() {
  FilterConfiguration value;
  value.generatedAt = Moment{760000000.5};
  value.upstreamResolver = "9.9.9.9";
  value.timeZone = "Europe/Berlin";
  return value;
}

TEST_F(HelperClientTest, TheFiveOperationsSendTheirRequestsAndReadTheirReplies) {
  HelperStatus status;
  status.protocolVersion = 8;
  status.dnsServerRunning = true;
  status.dnsPort = 53;
  QueryLogEntry entry;
  entry.timestamp = Moment{760000100};
  entry.clientIP = "192.168.1.20";
  entry.domain = "blocked.example";
  entry.result = QueryResult::blocked;
  QueryStats stats;
  stats.total = 3;
  stats.topDomains = {{"blocked.example", 3}};
  // The responder runs on the daemon's thread and refers to this test's locals. That holds because
  // each call below is waited for before the next is made and before the test ends.
  daemon->respond([&](HelperOperation operation, const HelperBlob&, FakeDaemon::Reply reply) {
    switch (operation) {
      case HelperOperation::getStatus: return reply(HelperCoding::encode(status));
      case HelperOperation::fetchQueryLog: return reply(HelperCoding::encode(QueryLogPage{{entry}, std::nullopt}));
      case HelperOperation::fetchQueryStats: return reply(HelperCoding::encode(stats));
      // Applying a configuration and refreshing the blocklists are both answered with a plain
      // HelperReply.
      default: return reply(HelperCoding::encode(HelperReply::success()));
    }
  });
  auto helper = client();
  const QueryLogRequest request(std::nullopt, Moment{760000000}, std::nullopt, QueryResult::blocked, "Example", 50);

  std::optional<Outcome<HelperStatus>> statusOutcome;
  helper.status([&](Outcome<HelperStatus> o) { statusOutcome = std::move(o); });
  EXPECT_EQ(wait(statusOutcome).value(), status);

  std::optional<Outcome<void>> applied;
  helper.apply(configuration(), [&](Outcome<void> o) { applied = std::move(o); });
  EXPECT_TRUE(wait(applied).ok());

  std::optional<Outcome<std::vector<QueryLogEntry>>> page;
  helper.queryLog(request, [&](auto o) { page = std::move(o); });
  // The daemon sends a page with an entry list and an optional error; the client hands back just
  // the entries.
  EXPECT_EQ(wait(page).value(), std::vector<QueryLogEntry>{entry});

  std::optional<Outcome<QueryStats>> statsOutcome;
  helper.queryStats(request, [&](auto o) { statsOutcome = std::move(o); });
  EXPECT_EQ(wait(statsOutcome).value(), stats);

  std::optional<Outcome<void>> refreshed;
  helper.refreshBlocklists([&](Outcome<void> o) { refreshed = std::move(o); });
  EXPECT_TRUE(wait(refreshed).ok());

  // The calls ran one after another, so the order of arrival is the order they were made in.
  const auto received = daemon->received();
  ASSERT_EQ(received.size(), 5u);
  const std::vector<HelperOperation> operations{HelperOperation::getStatus, HelperOperation::applyConfiguration,
                                                HelperOperation::fetchQueryLog, HelperOperation::fetchQueryStats,
                                                HelperOperation::refreshBlocklists};
  for (std::size_t index = 0; index < 5; ++index) EXPECT_EQ(received[index].first, operations[index]);
  EXPECT_TRUE(received[0].second.empty() && received[4].second.empty()) << "status and refresh send no payload";
  // Decoded before comparing, so the check rests on the values and not on the exact bytes of the
  // encoding.
  EXPECT_EQ(HelperCoding::decode<FilterConfiguration>(received[1].second), configuration());
  EXPECT_EQ(HelperCoding::decode<QueryLogRequest>(received[2].second), request);
  EXPECT_EQ(HelperCoding::decode<QueryLogRequest>(received[3].second), request);
}

// What each operation makes of one reply blob: "ok", or the error's kind and message.
struct ReplyCase {
  HelperOperation operation;
  // The raw bytes the daemon sends back, whether or not they are valid for the operation.
  std::string reply;
  std::string expected;
};

TEST_F(HelperClientTest, EveryKindOfReplyEndsInItsOperationsResultOrError) {
  const std::string empty = "emptyReply: The Hearthwall helper returned an empty reply.";
  // Empty replies have an error of their own except for the refresh, where they fail in decoding.
  // A refusal without a message reads "Unknown error". A log page that carries both an entry and
  // an error counts as rejected, and the entry is dropped. Valid JSON that lacks required fields,
  // such as a status with only its version, is a decoding error.
  const ReplyCase cases[] = {
      {HelperOperation::getStatus, "", empty},
      {HelperOperation::applyConfiguration, "", empty},
      {HelperOperation::fetchQueryLog, "", empty},
      {HelperOperation::fetchQueryStats, "", empty},
      {HelperOperation::refreshBlocklists, "", "decoding"},
      {HelperOperation::applyConfiguration, R"({"ok":false})", "rejected: Unknown error"},
      {HelperOperation::applyConfiguration, R"({"ok":false,"message":"Configuration is too large."})",
       "rejected: Configuration is too large."},
      {HelperOperation::refreshBlocklists, R"({"ok":false,"message":"no network"})", "rejected: no network"},
      {HelperOperation::refreshBlocklists, R"({"ok":true})", "ok"},
      {HelperOperation::fetchQueryLog,
       R"({"entries":[{"timestamp":1,"clientIP":"10.0.0.2","domain":"a.example","result":"blocked"}],)"
       R"("error":"Malformed query log request."})",
       "rejected: Malformed query log request."},
      {HelperOperation::fetchQueryStats,
       R"({"total":0,"topDomains":[],"byDevice":[],"byResult":[],"byCategory":[],"error":"Malformed stats request."})",
       "rejected: Malformed stats request."},
      {HelperOperation::getStatus, "not json", "decoding"},
      {HelperOperation::getStatus, R"({"protocolVersion":8})", "decoding"},
  };
  auto helper = client();
  // Generic because the operations' outcomes hold different types. Decoding errors are picked out
  // first, since clientError() would only report them as not being its kind of error; "other"
  // matches no row of the table, so an unexpected kind fails.
  const auto describeOutcome = [](const auto& outcome) -> std::string {
    if (outcome.ok()) return "ok";
    if (outcome.template errorAs<DecodingError>()) return "decoding";
    const auto error = clientError(outcome);
    const char* kind = error.first == HelperClientErrorKind::rejected     ? "rejected"
                       : error.first == HelperClientErrorKind::emptyReply ? "emptyReply"
                                                                          : "other";
    return std::string(kind) + ": " + error.second;
  };
  for (const auto& item : cases) {
    // One client serves the whole table; only the daemon's answer changes from row to row.
    daemon->replyWith(blob(item.reply));
    // Made anew for each row, so the answer to the row before can't end the wait below.
    std::optional<std::string> result;
    const auto note = [&](const auto& outcome) { result = describeOutcome(outcome); };
    switch (item.operation) {
      case HelperOperation::getStatus: helper.status(note); break;
      case HelperOperation::applyConfiguration: helper.apply(configuration(), note); break;
      case HelperOperation::fetchQueryLog: helper.queryLog(QueryLogRequest(), note); break;
      case HelperOperation::fetchQueryStats: helper.queryStats(QueryLogRequest(), note); break;
      case HelperOperation::refreshBlocklists: helper.refreshBlocklists(note); break;
    }
    // Has to stop the test on failure: the next line dereferences the result, and the callback
    // still refers to this row's variable.
    ASSERT_TRUE(main.runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, item.expected) << static_cast<int>(item.operation) << " " << item.reply;
  }
}

TEST_F(HelperClientTest, ADaemonRunningAsAnotherUserIsRefusedBeforeAnythingIsSent) {
  daemon->replyWith(HelperCoding::encode(HelperReply::success()));
  // The daemon runs in this process, so it can't have the next user number. It would have answered
  // with success, which leaves the client's own check as the only thing that can end this call in
  // an error.
  auto helper = client(std::make_shared<UserRequirement>(::geteuid() + 1));
  std::optional<Outcome<void>> applied;
  helper.apply(configuration(), [&](Outcome<void> o) { applied = std::move(o); });
  const auto error = clientError(wait(applied));
  EXPECT_EQ(error.first, HelperClientErrorKind::untrustedPeer);
  EXPECT_EQ(error.second, "The process at " + socketPath() + " is not the Hearthwall helper.");
  EXPECT_TRUE(daemon->received().empty()) << "the configuration never left the app";
}

TEST_F(HelperClientTest, NoDaemonIsTheConnectionsError) {
  // The expected text is "No such file or directory" and not a refused connection, so stopping the
  // server must also have removed the socket file.
  server->stop();
  auto helper = client();
  std::optional<Outcome<HelperStatus>> status;
  helper.status([&](auto o) { status = std::move(o); });
  const auto error = clientError(wait(status));
  EXPECT_EQ(error.first, HelperClientErrorKind::connectFailed);
  EXPECT_EQ(error.second, "Could not connect to the Hearthwall helper: No such file or directory");
}

TEST_F(HelperClientTest, AUserTheSocketKeepsOutIsToldToJoinTheGroup) {
  daemon->replyWith(HelperCoding::encode(HelperReply::success()));
  // The socket's permissions say no, as the daemon's 0660 root:hearthwall socket says to anyone
  // outside the group.
  ASSERT_EQ(::chmod(socketPath().c_str(), 0), 0);
  std::string message;
  // Starts as a kind other than the expected one, so an exchange that throws nothing fails the
  // check below.
  HelperClientErrorKind kind = HelperClientErrorKind::connectFailed;
  // On a thread of its own, which gives up root's way past file permissions for itself alone
  // (capabilities are per thread), so the kernel refuses as it refuses an ordinary user.
  std::thread([&] {
    cap_t caps = cap_get_proc();
    const cap_value_t bypass[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    // Clears only the effective set, which is the one the kernel consults for file access. Nothing
    // has to be restored, as the thread ends right after the exchange.
    cap_set_flag(caps, CAP_EFFECTIVE, 2, bypass, CAP_CLEAR);
    cap_set_proc(caps);
    cap_free(caps);
    try {
      // Uses the transport directly because a HelperClient would run the exchange on a pool
      // worker, which still has its capabilities.
      makeHelperSocketTransport(socketPath(), [] {
        return std::make_shared<UserRequirement>(::geteuid());
      })->exchange(HelperOperation::getStatus, {}, 5s);
    } catch (const HelperClientError& error) {
      kind = error.kind();
      message = error.message();
    }
  }).join();
  // The thread has been joined, so what it wrote can be read here without a lock.
  EXPECT_EQ(kind, HelperClientErrorKind::accessDenied);
  // The message names the account that runs the test, so the expected text is put together from
  // the same lookup, with $USER where no name is found.
  EXPECT_EQ(message,
            "Could not connect to the Hearthwall helper: Permission denied. Your account isn't in the "
            "hearthwall group. Run: sudo usermod -aG hearthwall " +
                currentUserName().value_or("$USER") + ", then log out and in again.");
  EXPECT_TRUE(daemon->received().empty());
}

TEST_F(HelperClientTest, TwoCallsRunSideBySideOnConnectionsOfTheirOwn) {
  // The daemon answers neither request until both have arrived: two calls that shared one
  // connection, or ran one after the other, would never finish.
  std::mutex mutex;
  std::vector<FakeDaemon::Reply> waiting;
  // The first request parks its reply in `waiting`. The second finds two there, takes both out
  // under the lock and sends them once it is released.
  daemon->respond([&](HelperOperation operation, const HelperBlob&, FakeDaemon::Reply reply) {
    std::vector<FakeDaemon::Reply> ready;
    {
      std::lock_guard lock(mutex);
      waiting.push_back(std::move(reply));
      if (waiting.size() == 2) ready.swap(waiting);
    }
    for (auto& send : ready) send(HelperCoding::encode(HelperReply::success()));
    (void)operation;
  });
  auto helper = client();
  int refreshes = 0, applies = 0;
  // A failure adds 100 instead of 1, so one success and one failure make 101, the sum never stops
  // at 2 and the wait fails. One callback run twice would also make 2, which is why each count is
  // checked separately afterwards.
  helper.refreshBlocklists([&](Outcome<void> o) { refreshes += o.ok() ? 1 : 100; });
  helper.apply(configuration(), [&](Outcome<void> o) { applies += o.ok() ? 1 : 100; });
  ASSERT_TRUE(main.runUntil([&] { return refreshes + applies == 2; }));
  // Runs whatever is still queued, so that a second completion would show in the counts.
  main.runReady();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(applies, 1);
}

TEST_F(HelperClientTest, ADaemonThatNeverAnswersEndsTheCallAtItsTimeLimitOnce) {
  daemon->holdReplies();
  auto helper = client();
  int completions = 0;
  std::string message;
  helper.status([&](Outcome<HelperStatus> o) {
    ++completions;
    message = o.errorDescription();
  });
  // The request is sent from a real worker thread. Virtual time may move only after the daemon has
  // it, or the limit would be measured from before the sending.
  ASSERT_TRUE(main.runUntil([&] { return !daemon->received().empty(); }));
  expectTimedOutAtTheLimit(completions, message);

  // The late reply finds the call already over.
  daemon->answerHeld(HelperCoding::encode(HelperStatus{}));
  // A second call on the same client shows that the time-out left it usable. The count must go
  // from 1 to 2, with nothing added by the first call's late reply.
  helper.status([&](Outcome<HelperStatus>) { ++completions; });
  ASSERT_TRUE(main.runUntil([&] { return daemon->received().size() == 2; }));
  daemon->answerHeld(HelperCoding::encode(HelperStatus{}));
  ASSERT_TRUE(main.runUntil([&] { return completions == 2; }));
  EXPECT_EQ(main.waitingCount(), 0u) << "the answered call's time limit was cancelled";
}

// The app's workers are shared with prompts, scans and router calls. A call that no worker takes
// within the wait limit ends as the app's own trouble and is never sent; one that a worker takes
// late has its whole time limit from the sending on.
TEST_F(HelperClientTest, WaitingForAWorkerIsBoundedApartFromTheTimeLimit) {
  daemon->holdReplies();
  // A pool of its own with a single worker, so that one blocking task is enough to keep the
  // client's call waiting.
  WorkerPool one{1};
  BackgroundWork shared{one, main};
  const auto requirement = std::make_shared<UserRequirement>(::geteuid());
  HelperClient helper(makeHelperSocketTransport(socketPath(), [requirement] { return requirement; }), shared);
  // Takes the only worker until released.
  const auto occupy = [&] {
    // The task waits until set_value() is called or the promise is destroyed. `release` is
    // declared after the pool and so goes first, which means a failed assertion that leaves the
    // test early still frees the worker.
    auto release = std::make_shared<std::promise<void>>();
    one.submit([taken = release->get_future().share()] { taken.wait(); });
    return release;
  };

  auto release = occupy();
  std::optional<Outcome<HelperStatus>> unsent;
  helper.status([&](Outcome<HelperStatus> o) { unsent = std::move(o); });
  // The worker stays blocked throughout, so only the wait limit can end this call. It is still
  // open one millisecond before the limit and over at the limit.
  main.advance(HelperClient::workerWaitLimit - 1ms);
  EXPECT_FALSE(unsent.has_value());
  main.advance(1ms);
  ASSERT_TRUE(unsent.has_value());
  EXPECT_EQ(clientError(*unsent), std::make_pair(HelperClientErrorKind::appBusy,
                                                 std::string("Hearthwall is too busy to reach its helper right now.")));
  // Frees the worker, which now comes to the abandoned call in its queue. That call must send
  // nothing; the count of received requests below checks it.
  release->set_value();

  release = occupy();
  int completions = 0;
  std::string message;
  helper.status([&](Outcome<HelperStatus> o) {
    ++completions;
    message = o.errorDescription();
  });
  // Frees the worker with one millisecond of waiting left, the latest moment at which the call
  // should still be sent.
  main.advance(HelperClient::workerWaitLimit - 1ms);
  release->set_value();
  ASSERT_TRUE(main.runUntil([&] { return !daemon->received().empty(); }));
  EXPECT_EQ(daemon->received().size(), 1u) << "the call given up on was never sent";
  // Nearly the whole wait limit has gone by already. If the time limit counted from the call and
  // not from the sending, it would run out early and the first check in here would fail.
  expectTimedOutAtTheLimit(completions, message);
  // The late answer must not complete the call again, so the count stays at 1.
  daemon->answerHeld(HelperCoding::encode(HelperStatus{}));
  ASSERT_TRUE(main.runUntil([&] { return main.waitingCount() == 0; }));
  EXPECT_EQ(completions, 1);
}

TEST_F(HelperClientTest, ARequestThatCannotBeEncodedFailsWithoutAConnection) {
  auto helper = client();
  auto broken = configuration();
  // JSON has no way to write NaN, so encoding has to fail before there is anything to send.
  broken.generatedAt = Moment{std::nan("")};
  std::optional<Outcome<void>> applied;
  helper.apply(broken, [&](Outcome<void> o) { applied = std::move(o); });
  // The callback must not run inside apply(), even though the failure needs no daemon. Otherwise
  // callers would have to cope with a result that arrives before the call returns.
  EXPECT_FALSE(applied.has_value()) << "completes on a later turn of the main thread, like every call";
  const auto outcome = wait(applied);
  // The encoder's own error type comes through unchanged and is not wrapped in a
  // HelperClientError.
  EXPECT_TRUE(outcome.errorAs<FilterConfiguration::EncodingError>().has_value()) << outcome.errorDescription();
  EXPECT_EQ(outcome.errorDescription(), "A moment is not a finite number.");
  EXPECT_TRUE(daemon->received().empty());
}

}  // namespace
}  // namespace hearthwall

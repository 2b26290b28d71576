#pragma once
// A stand-in for an OpenWrt router's ubus web API on 127.0.0.1 (plain HTTP, or HTTPS with the
// throwaway test certificate) for tests of the router library. It logs in one account, keeps a
// uci "firewall" configuration with committed and per-session staged states, reloads its firewall
// (which then enforces the committed rules), reports a board and DHCP leases, records every call,
// and can be told to answer a call otherwise (a ubus status, a JSON-RPC error, an HTTP status, a
// broken body, no answer at all) or to hold it back.
//
// Recorded calls never carry the password: a login's password is recorded as "(correct)" or
// "(wrong)". Made and destroyed by the test's thread; the server's threads call in.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "router/JSONValue.h"
#include "router/OpenWrtCredentials.h"
#include "testing/LoopbackHttpServer.h"

namespace hearthwall::testing {

class FakeUbusServer {
 public:
  using Scheme = LoopbackHttpServer::Scheme;

  struct Call {
    std::int64_t id = 0;
    // "anon" for the anonymous session, "s1", "s2"... for the sessions in the order issued, "?" for
    // an id the router never issued.
    std::string session;
    std::string object;
    std::string method;
    JSONObject args;

    // "<id> <session> <object>.<method> <args as compact JSON, keys sorted>".
    std::string text() const;
  };

  // What a call gets in place of the router's own answer.
  struct Answer {
    int httpStatus = 200;
    std::string body;
    // Nothing is written back: the caller waits until its own time-out.
    bool silent = false;

    // {"result": [status]}.
    static Answer status(int ubusStatus);
    // {"result": [0, value]}.
    static Answer result(const JSONValue& value);
    // {"error": error}.
    static Answer rpcError(const JSONValue& error);
    // The session id is not (or no longer) valid.
    static Answer expired();
    static Answer http(int status, std::string body = {});
    // HTTP 200 with exactly this body.
    static Answer raw(std::string body);
    // A router that hangs: the request stays unanswered (its connection open) until the server
    // stops, and changes nothing.
    static Answer none();
  };

  explicit FakeUbusServer(Scheme scheme = Scheme::http);
  // Lets every held call go first.
  ~FakeUbusServer();

  static constexpr const char* username = "root";
  static constexpr const char* password = "router-secret";

  // "127.0.0.1:<port>".
  std::string host() const { return http_.authority(); }
  // The PEM file that verifies the HTTPS server's certificate.
  const std::string& certificateFile() const { return http_.certificateFile(); }
  // Credentials for this server (its scheme, its account, the given password).
  OpenWrtCredentials credentials(std::string withPassword = password) const;

  // A section of the committed (and staged) firewall configuration.
  void addSection(const std::string& name, const std::string& type, JSONObject options);
  // A change made by hand in the router's web page (LuCI) and applied there, under a session of
  // its own: the "rule" sections as `edit` leaves them (one it erases is deleted, one it adds is a
  // new rule) are committed and put in force.
  void editRulesByHand(const std::function<void(std::map<std::string, JSONObject>& rules)>& edit);
  // The "rule" sections' options by section name.
  std::map<std::string, JSONObject> committedRules() const;
  // The rules as staged by the session that last used uci (the committed ones when it has staged
  // nothing): each session stages its own changes, and forgetting a session drops them.
  std::map<std::string, JSONObject> stagedRules() const;
  // The rules the firewall enforces: those committed when it last reloaded (at first, the
  // configuration the server was given).
  std::map<std::string, JSONObject> enforcedRules() const;
  int commits() const;
  int reloads() const;

  void setBoard(JSONValue board);
  void setLeases(JSONValue leases);

  // The next call of `objectMethod` ("uci.add") gets `answer` and changes nothing. Several
  // answers for one call are used in turn.
  void answerNext(const std::string& objectMethod, Answer answer);
  // Drops the answers answerNext() queued that no call has used yet.
  void clearAnswers();
  // Forgets every session: the next call under any of them gets the JSON-RPC error -32002.
  void expireSessions();
  // The next call of `objectMethod` waits, once it is recorded, until release() (or the end).
  void holdNext(const std::string& objectMethod);
  // Blocks until a held call is waiting.
  void waitUntilHeld();
  void release();

  std::vector<Call> calls() const;
  // Every call's text().
  std::vector<std::string> callTexts() const;
  // Every request's HTTP method, target and Content-Type, as "POST /ubus application/json".
  std::vector<std::string> httpRequests() const;

 private:
  struct Section {
    std::string type;
    JSONObject options;
  };
  using Configuration = std::map<std::string, Section>;

  LoopbackHttpResponse handle(const LoopbackHttpRequest& request);
  Answer answer(const Call& call, const std::string& token);
  Answer uci(const Call& call);
  static std::map<std::string, JSONObject> rules(const Configuration& configuration);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Configuration committed_;
  // By session tag: what each session has staged (a copy of the committed configuration made at
  // its first uci call, with its changes); the last session that used uci.
  std::map<std::string, Configuration> staged_;
  std::string lastSession_;
  Configuration enforced_;
  int commits_ = 0;
  int reloads_ = 0;
  int sectionsAdded_ = 0;
  int sessionsIssued_ = 0;
  JSONValue board_;
  JSONValue leases_;
  // Issued session ids and their tags; forgotten ones keep their tag for the record.
  std::map<std::string, std::string> sessions_;
  std::map<std::string, std::string> forgotten_;
  std::map<std::string, std::deque<Answer>> answers_;
  std::map<std::string, int> holds_;
  int held_ = 0;
  bool released_ = false;
  std::vector<Call> calls_;
  // Last: the server's threads call handle() until it is gone.
  LoopbackHttpServer http_;
};

}  // namespace hearthwall::testing

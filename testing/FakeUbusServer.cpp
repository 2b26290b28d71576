#include "testing/FakeUbusServer.h"

#include <cstdio>

#include "router/UbusReply.h"

namespace hearthwall::testing {

namespace {

std::string sessionID(int number) {
  char text[40];
  std::snprintf(text, sizeof text, "5e55%028d", number);
  return text;
}

const std::string* stringMember(const JSONObject& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : found->second.stringValue();
}

}  // namespace

std::string FakeUbusServer::Call::text() const {
  return std::to_string(id) + " " + session + " " + object + "." + method + " " + JSONValue(args).serialized();
}

FakeUbusServer::Answer FakeUbusServer::Answer::status(int ubusStatus) {
  return raw(
      JSONValue::object({{"jsonrpc", "2.0"}, {"id", 0}, {"result", JSONValue::array({ubusStatus})}}).serialized());
}

FakeUbusServer::Answer FakeUbusServer::Answer::result(const JSONValue& value) {
  return raw(JSONValue::object({{"jsonrpc", "2.0"}, {"id", 0}, {"result", JSONValue::array({0, value})}}).serialized());
}

FakeUbusServer::Answer FakeUbusServer::Answer::rpcError(const JSONValue& error) {
  return raw(JSONValue::object({{"jsonrpc", "2.0"}, {"id", 0}, {"error", error}}).serialized());
}

FakeUbusServer::Answer FakeUbusServer::Answer::expired() {
  return rpcError(JSONValue::object({{"code", -32002}, {"message", "Access denied"}}));
}

FakeUbusServer::Answer FakeUbusServer::Answer::http(int status, std::string body) {
  return Answer{status, std::move(body)};
}

FakeUbusServer::Answer FakeUbusServer::Answer::raw(std::string body) { return Answer{200, std::move(body)}; }

FakeUbusServer::Answer FakeUbusServer::Answer::none() { return Answer{200, {}, true}; }

FakeUbusServer::FakeUbusServer(Scheme scheme)
    : board_(
          JSONValue::object({{"model", "Test Router"},
                             {"release", JSONValue::object({{"distribution", "OpenWrt"}, {"version", "23.05.2"}})}})),
      leases_(JSONValue::object({{"dhcp_leases", JSONArray{}}})),
      http_([this](const LoopbackHttpRequest& request) { return handle(request); }, scheme) {}

FakeUbusServer::~FakeUbusServer() { release(); }

OpenWrtCredentials FakeUbusServer::credentials(std::string withPassword) const {
  return OpenWrtCredentials{host(), http_.url().starts_with("https"), username, std::move(withPassword)};
}

void FakeUbusServer::addSection(const std::string& name, const std::string& type, JSONObject options) {
  std::lock_guard lock(mutex_);
  committed_[name] = Section{type, std::move(options)};
  staged_.clear();
  enforced_ = committed_;
}

void FakeUbusServer::editRulesByHand(const std::function<void(std::map<std::string, JSONObject>&)>& edit) {
  std::lock_guard lock(mutex_);
  auto edited = rules(committed_);
  edit(edited);
  std::erase_if(committed_,
                [&](const auto& section) { return section.second.type == "rule" && !edited.contains(section.first); });
  for (auto& [name, options] : edited) committed_[name] = Section{"rule", std::move(options)};
  staged_.clear();
  enforced_ = committed_;
}

std::map<std::string, JSONObject> FakeUbusServer::rules(const Configuration& configuration) {
  std::map<std::string, JSONObject> found;
  for (const auto& [name, section] : configuration) {
    if (section.type == "rule") found.emplace(name, section.options);
  }
  return found;
}

std::map<std::string, JSONObject> FakeUbusServer::committedRules() const {
  std::lock_guard lock(mutex_);
  return rules(committed_);
}

std::map<std::string, JSONObject> FakeUbusServer::stagedRules() const {
  std::lock_guard lock(mutex_);
  const auto found = staged_.find(lastSession_);
  return rules(found == staged_.end() ? committed_ : found->second);
}

std::map<std::string, JSONObject> FakeUbusServer::enforcedRules() const {
  std::lock_guard lock(mutex_);
  return rules(enforced_);
}

int FakeUbusServer::commits() const {
  std::lock_guard lock(mutex_);
  return commits_;
}

int FakeUbusServer::reloads() const {
  std::lock_guard lock(mutex_);
  return reloads_;
}

void FakeUbusServer::setBoard(JSONValue board) {
  std::lock_guard lock(mutex_);
  board_ = std::move(board);
}

void FakeUbusServer::setLeases(JSONValue leases) {
  std::lock_guard lock(mutex_);
  leases_ = std::move(leases);
}

void FakeUbusServer::answerNext(const std::string& objectMethod, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[objectMethod].push_back(std::move(answer));
}

void FakeUbusServer::clearAnswers() {
  std::lock_guard lock(mutex_);
  answers_.clear();
}

void FakeUbusServer::expireSessions() {
  std::lock_guard lock(mutex_);
  forgotten_.insert(sessions_.begin(), sessions_.end());
  // The router drops what a session staged when it forgets the session.
  for (const auto& [token, tag] : sessions_) staged_.erase(tag);
  sessions_.clear();
}

void FakeUbusServer::holdNext(const std::string& objectMethod) {
  std::lock_guard lock(mutex_);
  ++holds_[objectMethod];
  released_ = false;
}

void FakeUbusServer::waitUntilHeld() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return held_ > 0; });
}

void FakeUbusServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

std::vector<FakeUbusServer::Call> FakeUbusServer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeUbusServer::callTexts() const {
  std::vector<std::string> texts;
  for (const auto& call : calls()) texts.push_back(call.text());
  return texts;
}

std::vector<std::string> FakeUbusServer::httpRequests() const {
  std::vector<std::string> lines;
  for (const auto& request : http_.requests()) {
    lines.push_back(request.method + " " + request.target + " " + request.header("Content-Type").value_or("-"));
  }
  return lines;
}

LoopbackHttpResponse FakeUbusServer::handle(const LoopbackHttpRequest& request) {
  if (request.method != "POST" || request.target != "/ubus") return LoopbackHttpResponse::with(404, "Not Found");
  // The envelope as uhttpd-mod-ubus takes it: {"jsonrpc","id","method":"call","params":[...4]}.
  JSONValue envelope;
  try {
    envelope = JSONValue::parse(request.body);
  } catch (const JSONValueError&) {
    return LoopbackHttpResponse::with(400, "Bad Request");
  }
  const JSONValue* params = envelope.member("params");
  const JSONValue* id = envelope.member("id");
  const JSONValue* method = envelope.member("method");
  const JSONArray* parts = params ? params->arrayValue() : nullptr;
  if (!parts || parts->size() != 4 || !id || !id->intValue() || !method || !method->stringValue() ||
      *method->stringValue() != "call" || !(*parts)[0].stringValue() || !(*parts)[1].stringValue() ||
      !(*parts)[2].stringValue() || !(*parts)[3].objectValue()) {
    return LoopbackHttpResponse::with(400, "Bad Request");
  }

  const std::string token = *(*parts)[0].stringValue();
  Call call{*id->intValue(), "?", *(*parts)[1].stringValue(), *(*parts)[2].stringValue(), *(*parts)[3].objectValue()};
  const std::string objectMethod = call.object + "." + call.method;

  std::unique_lock lock(mutex_);
  if (token == ubus::anonymousSession) {
    call.session = "anon";
  } else if (const auto found = sessions_.find(token); found != sessions_.end()) {
    call.session = found->second;
  } else if (const auto old = forgotten_.find(token); old != forgotten_.end()) {
    call.session = old->second;
  }
  Call recorded = call;
  if (objectMethod == "session.login") {
    const std::string* given = stringMember(call.args, "password");
    recorded.args["password"] = given && *given == password ? "(correct)" : "(wrong)";
  }
  calls_.push_back(recorded);

  if (auto hold = holds_.find(objectMethod); hold != holds_.end() && hold->second > 0) {
    --hold->second;
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --held_;
  }

  Answer reply;
  if (auto scripted = answers_.find(objectMethod); scripted != answers_.end() && !scripted->second.empty()) {
    reply = std::move(scripted->second.front());
    scripted->second.pop_front();
  } else {
    reply = answer(call, token);
  }
  if (reply.silent) {
    LoopbackHttpResponse unanswered;
    unanswered.silent = true;
    return unanswered;
  }
  // Every reply carries the request's id, as the real endpoint's do.
  if (reply.httpStatus == 200) {
    try {
      JSONValue body = JSONValue::parse(reply.body);
      if (const JSONObject* members = body.objectValue(); members && members->contains("id")) {
        JSONObject withID = *members;
        withID["id"] = call.id;
        reply.body = JSONValue(withID).serialized();
      }
    } catch (const JSONValueError&) {
      // A broken body is sent as it is.
    }
  }
  return LoopbackHttpResponse::with(reply.httpStatus, reply.body, {{"Content-Type", "application/json"}});
}

// The router's own answer, under the lock.
FakeUbusServer::Answer FakeUbusServer::answer(const Call& call, const std::string& token) {
  const std::string objectMethod = call.object + "." + call.method;
  if (objectMethod == "session.login") {
    if (token != ubus::anonymousSession) return Answer::expired();
    const std::string* user = stringMember(call.args, "username");
    const std::string* given = stringMember(call.args, "password");
    if (!user || *user != username || !given || *given != password) return Answer::status(6);
    const int number = ++sessionsIssued_;
    const std::string issued = sessionID(number);
    sessions_[issued] = "s" + std::to_string(number);
    return Answer::result(JSONValue::object({{"ubus_rpc_session", issued}, {"timeout", 300}, {"expires", 300}}));
  }
  if (!sessions_.contains(token)) return Answer::expired();
  if (call.object == "uci") return uci(call);
  if (objectMethod == "system.board") return Answer::result(board_);
  if (objectMethod == "luci-rpc.getDHCPLeases") return Answer::result(leases_);
  if (objectMethod == "luci.setInitAction") {
    if (stringMember(call.args, "name") == nullptr || *stringMember(call.args, "name") != "firewall") {
      return Answer::status(4);
    }
    ++reloads_;
    enforced_ = committed_;
    return Answer::status(0);
  }
  if (objectMethod == "file.exec") {
    if (stringMember(call.args, "command") == nullptr ||
        *stringMember(call.args, "command") != "/etc/init.d/firewall") {
      return Answer::status(6);
    }
    ++reloads_;
    enforced_ = committed_;
    return Answer::result(JSONValue::object({{"code", 0}}));
  }
  return Answer::rpcError(JSONValue::object({{"code", -32000}, {"message", "Object not found"}}));
}

// uci on the staged "firewall" configuration, under the lock.
FakeUbusServer::Answer FakeUbusServer::uci(const Call& call) {
  const std::string* config = stringMember(call.args, "config");
  if (config == nullptr || *config != "firewall") return Answer::status(4);
  // Each session stages its own changes on top of the committed configuration.
  lastSession_ = call.session;
  Configuration& staged = staged_.try_emplace(call.session, committed_).first->second;
  const std::string* sectionName = stringMember(call.args, "section");
  const auto section = sectionName ? staged.find(*sectionName) : staged.end();
  const auto valuesOf = [&]() -> const JSONObject* {
    const auto found = call.args.find("values");
    return found == call.args.end() ? nullptr : found->second.objectValue();
  };

  if (call.method == "get") {
    const std::string* type = stringMember(call.args, "type");
    JSONObject values;
    int index = 0;
    for (const auto& [name, each] : staged) {
      ++index;
      if (type && each.type != *type) continue;
      JSONObject shown = each.options;
      shown[".anonymous"] = true;
      shown[".type"] = each.type;
      shown[".name"] = name;
      shown[".index"] = index - 1;
      values.emplace(name, std::move(shown));
    }
    return Answer::result(JSONValue::object({{"values", values}}));
  }
  if (call.method == "set") {
    const JSONObject* values = valuesOf();
    if (section == staged.end() || values == nullptr) return Answer::status(4);
    for (const auto& [key, value] : *values) section->second.options[key] = value;
    return Answer::status(0);
  }
  if (call.method == "delete") {
    if (section == staged.end()) return Answer::status(4);
    const auto options = call.args.find("options");
    if (options == call.args.end()) {
      staged.erase(section);
    } else if (const JSONArray* names = options->second.arrayValue()) {
      for (const auto& name : *names) {
        if (name.stringValue()) section->second.options.erase(*name.stringValue());
      }
    }
    return Answer::status(0);
  }
  if (call.method == "add") {
    const std::string* type = stringMember(call.args, "type");
    const JSONObject* values = valuesOf();
    if (type == nullptr) return Answer::status(2);
    char name[16];
    std::snprintf(name, sizeof name, "cfg%06x", 0x100000 + sectionsAdded_++);
    staged[name] = Section{*type, values ? *values : JSONObject{}};
    return Answer::result(JSONValue::object({{"section", name}}));
  }
  if (call.method == "commit") {
    committed_ = staged;
    // The others' changes would be replayed on the new configuration; these tests never leave
    // two sessions with changes at once, so they start again from it.
    staged_.clear();
    ++commits_;
    return Answer::status(0);
  }
  return Answer::status(3);
}

}  // namespace hearthwall::testing

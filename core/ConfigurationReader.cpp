// The filter configuration decoded as its text is read, with no JSON tree: the tree of the largest
// document takes several times its text, and the decoded copy came on top of it. The records and
// the lists that can be long (the document, the policies, the devices, the profiles, every list
// of rules) are decoded member by member as they stream; each small piece (a rule, a window, a
// MAC list, a single value) is built alone and decoded by the tree decoder's own from_json, so
// both decoders accept the same documents and refuse them with the same message. What a piece's
// decoder only checks the type of (a list where a string belongs) is built empty, so no piece
// costs more than its few fields. Failures wait until the end of their record, whose fields are
// resolved in the tree decoder's order: the first failure that decoder would meet is the one
// reported, and any error of the text itself comes before them all, as it did.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Json.h"
#include "core/FilterConfiguration.h"

namespace hearthwall {
namespace {

using Policy = FilterConfiguration::Policy;
using DomainRule = FilterConfiguration::DomainRule;
using CategoryRule = FilterConfiguration::CategoryRule;
using DeviceEntry = FilterConfiguration::DeviceEntry;

enum class Kind { null, scalar, object, array };

// What one member of a record holds once its value is read: nothing (absent or null), its
// decoded value, or what decoding it threw, kept until the record is resolved.
template <class T>
class Slot {
 public:
  void reset() {
    value_ = T{};
    failure_ = nullptr;
    state_ = State::absent;
  }
  void set(T value) {
    value_ = std::move(value);
    failure_ = nullptr;
    state_ = State::held;
  }
  void fail(std::exception_ptr failure) {
    value_ = T{};
    failure_ = std::move(failure);
    state_ = State::failed;
  }
  bool absent() const { return state_ == State::absent; }

  // As decodeRequired, decodeOptional and decodeOr take a member.
  T required(std::string_view key) {
    if (absent()) throwKeyNotFound(key);
    return take();
  }
  std::optional<T> optional() {
    if (absent()) return std::nullopt;
    return take();
  }
  T orDefault(T fallback) { return absent() ? std::move(fallback) : take(); }
  // A value that is there: held, or its failure thrown again.
  T take() {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(value_);
  }

 private:
  enum class State { absent, held, failed };
  T value_{};
  std::exception_ptr failure_;
  State state_ = State::absent;
};

template <class T, class Decode>
void decodeInto(Slot<T>& slot, Decode decode) {
  try {
    slot.set(decode());
  } catch (...) {
    slot.fail(std::current_exception());
  }
}

// Which containers of a piece are built with what they hold: its top when it is the kind named
// (an object: only the members named; in it, only the array of `list`). Any other container is
// built empty, since the piece's decoder looks at no more than its type.
struct PieceShape {
  Kind top = Kind::scalar;
  std::span<const std::string_view> members;
  std::string_view list;
};

constexpr PieceShape valueShape{};
constexpr PieceShape macListShape{Kind::array, {}, {}};
constexpr std::string_view domainRuleMembers[] = {"domain", "ruleID"};
constexpr std::string_view categoryRuleMembers[] = {"category", "ruleID"};
constexpr std::string_view windowMembers[] = {"days", "startMinutes", "endMinutes", "action", "ruleID", "name"};
constexpr std::string_view sourceMembers[] = {"category", "url"};
constexpr PieceShape domainRuleShape{Kind::object, domainRuleMembers, {}};
constexpr PieceShape categoryRuleShape{Kind::object, categoryRuleMembers, {}};
constexpr PieceShape windowShape{Kind::object, windowMembers, "days"};
constexpr PieceShape sourceShape{Kind::object, sourceMembers, {}};

class Frame;

// How the value starting in a container is taken: built as a piece and handed to `done`, read as
// a container of its own (`frame`), or, with neither, passed over.
struct Plan {
  const PieceShape* shape = nullptr;
  std::function<void(const Json&)> done;
  std::unique_ptr<Frame> frame;
};

// A record or a list being read: told its members' names, asked how to take each value, and told
// its end, where it writes what it decoded (or its failure) to its destination.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual void key(std::string& /*name*/) {}
  virtual Plan plan(Kind kind) = 0;
  virtual void finish() = 0;
};

// A member decoded whole as the tree decoder would (decodeRequired's decodeValue): null is absent.
template <class T>
Plan member(Slot<T>& slot, std::string_view key, Kind kind, const PieceShape& shape = valueShape) {
  slot.reset();
  if (kind == Kind::null) return {};
  Plan plan;
  plan.shape = &shape;
  plan.done = [&slot, key](const Json& value) { decodeInto(slot, [&] { return decodeValue<T>(value, key); }); };
  return plan;
}

// A member streamed when it is the container wanted, else decoded whole to the tree decoder's
// failure.
template <class T, class Make>
Plan streamed(Slot<T>& slot, std::string_view key, Kind kind, Kind wanted, Make make) {
  if (kind != wanted) return member(slot, key, kind);
  slot.reset();
  Plan plan;
  plan.frame = make(slot);
  return plan;
}

// The same as a tree's element: every value, null included, goes to the element's from_json.
template <class T>
Plan element(Slot<T>& slot, const PieceShape& shape) {
  Plan plan;
  plan.shape = &shape;
  plan.done = [&slot](const Json& value) {
    decodeInto(slot, [&] {
      T decoded{};
      value.get_to(decoded);
      return decoded;
    });
  };
  return plan;
}

std::unique_ptr<Frame> makePolicyFrame(Slot<Policy>& destination);
std::unique_ptr<Frame> makeDeviceFrame(Slot<DeviceEntry>& destination);

// A list, element by element; the first element that fails is the list's failure, as in the
// tree decoder, and no element is kept after it.
template <class T>
class ListFrame final : public Frame {
 public:
  ListFrame(Slot<std::vector<T>>& destination, const PieceShape& shape) : destination_(destination), shape_(shape) {}

  Plan plan(Kind kind) override {
    collect();
    if constexpr (std::is_same_v<T, DeviceEntry>) {
      if (kind == Kind::object) {
        Plan plan;
        plan.frame = makeDeviceFrame(element_);
        return plan;
      }
    }
    return element(element_, shape_);
  }

  void finish() override {
    collect();
    if (failure_) {
      destination_.fail(failure_);
    } else {
      destination_.set(std::move(values_));
    }
  }

 private:
  // The element read last, if any.
  void collect() {
    if (element_.absent()) return;
    if (!failure_) {
      try {
        values_.push_back(element_.take());
      } catch (...) {
        failure_ = std::current_exception();
        std::vector<T>().swap(values_);
      }
    }
    element_.reset();
  }

  Slot<std::vector<T>>& destination_;
  const PieceShape& shape_;
  Slot<T> element_;
  std::vector<T> values_;
  std::exception_ptr failure_;
};

template <class T>
auto listOf(const PieceShape& shape) {
  return [&shape](Slot<std::vector<T>>& slot) -> std::unique_ptr<Frame> {
    return std::make_unique<ListFrame<T>>(slot, shape);
  };
}

class PolicyFrame final : public Frame {
 public:
  explicit PolicyFrame(Slot<Policy>& destination) : destination_(destination) {}

  void key(std::string& name) override { key_ = std::move(name); }

  Plan plan(Kind kind) override {
    if (key_ == "blockedDomains")
      return streamed(blocked_, "blockedDomains", kind, Kind::array, listOf<DomainRule>(domainRuleShape));
    if (key_ == "allowedDomains")
      return streamed(allowed_, "allowedDomains", kind, Kind::array, listOf<DomainRule>(domainRuleShape));
    if (key_ == "blockedCategories") {
      return streamed(categories_, "blockedCategories", kind, Kind::array, listOf<CategoryRule>(categoryRuleShape));
    }
    if (key_ == "safeSearch") return member(safeSearch_, "safeSearch", kind);
    if (key_ == "allowListMode") return member(allowListMode_, "allowListMode", kind);
    if (key_ == "schedules")
      return streamed(schedules_, "schedules", kind, Kind::array, listOf<ScheduleWindow>(windowShape));
    return {};
  }

  void finish() override {
    decodeInto(destination_, [this] {
      Policy policy;
      policy.blockedDomains = blocked_.required("blockedDomains");
      policy.allowedDomains = allowed_.required("allowedDomains");
      policy.blockedCategories = categories_.required("blockedCategories");
      policy.safeSearch = safeSearch_.optional();
      policy.allowListMode = allowListMode_.required("allowListMode");
      policy.schedules = schedules_.orDefault({});
      return policy;
    });
  }

 private:
  Slot<Policy>& destination_;
  std::string key_;
  Slot<std::vector<DomainRule>> blocked_;
  Slot<std::vector<DomainRule>> allowed_;
  Slot<std::vector<CategoryRule>> categories_;
  Slot<bool> safeSearch_;
  Slot<bool> allowListMode_;
  Slot<std::vector<ScheduleWindow>> schedules_;
};

std::unique_ptr<Frame> makePolicyFrame(Slot<Policy>& destination) { return std::make_unique<PolicyFrame>(destination); }

class DeviceFrame final : public Frame {
 public:
  explicit DeviceFrame(Slot<DeviceEntry>& destination) : destination_(destination) {}

  void key(std::string& name) override { key_ = std::move(name); }

  Plan plan(Kind kind) override {
    if (key_ == "id") return member(id_, "id", kind);
    if (key_ == "macs") return member(macs_, "macs", kind, macListShape);
    if (key_ == "profileID") return member(profileID_, "profileID", kind);
    if (key_ == "isBlocked") return member(isBlocked_, "isBlocked", kind);
    if (key_ == "pausedUntil") return member(pausedUntil_, "pausedUntil", kind);
    if (key_ == "policy") return streamed(policy_, "policy", kind, Kind::object, makePolicyFrame);
    return {};
  }

  void finish() override {
    decodeInto(destination_, [this] {
      DeviceEntry device;
      device.id = id_.required("id");
      device.macs = macs_.required("macs");
      device.profileID = profileID_.optional();
      device.isBlocked = isBlocked_.required("isBlocked");
      device.pausedUntil = pausedUntil_.optional();
      device.policy = policy_.required("policy");
      return device;
    });
  }

 private:
  Slot<DeviceEntry>& destination_;
  std::string key_;
  Slot<UUID> id_;
  Slot<std::vector<MACAddress>> macs_;
  Slot<UUID> profileID_;
  Slot<bool> isBlocked_;
  Slot<Moment> pausedUntil_;
  Slot<Policy> policy_;
};

std::unique_ptr<Frame> makeDeviceFrame(Slot<DeviceEntry>& destination) {
  return std::make_unique<DeviceFrame>(destination);
}

using Profiles = std::map<UUID, Policy>;

// The profile map, resolved as the tree decoder walks its object: in the order of the keys'
// text, a later member of the same key replacing an earlier one.
class ProfilesFrame final : public Frame {
 public:
  explicit ProfilesFrame(Slot<Profiles>& destination) : destination_(destination) {}

  void key(std::string& name) override {
    current_ = &entries_[name];
    current_->reset();
  }

  Plan plan(Kind kind) override {
    if (kind == Kind::object) {
      Plan plan;
      plan.frame = makePolicyFrame(*current_);
      return plan;
    }
    return element(*current_, valueShape);
  }

  void finish() override {
    decodeInto(destination_, [this] {
      Profiles profiles;
      for (auto& [key, slot] : entries_) {
        const auto id = UUID::parse(key);
        if (!id) throwDataCorrupted("Invalid profile id \"" + key + "\" at key \"profiles\".");
        Policy policy = slot.take();
        if (!profiles.emplace(*id, std::move(policy)).second) {
          throwDataCorrupted("Duplicate profile id \"" + key + "\" at key \"profiles\".");
        }
      }
      return profiles;
    });
  }

 private:
  Slot<Profiles>& destination_;
  std::map<std::string, Slot<Policy>, std::less<>> entries_;
  Slot<Policy>* current_ = nullptr;
};

class ConfigurationFrame final : public Frame {
 public:
  explicit ConfigurationFrame(Slot<FilterConfiguration>& destination) : destination_(destination) {}

  void key(std::string& name) override { key_ = std::move(name); }

  Plan plan(Kind kind) override {
    if (key_ == "schemaVersion") return member(schemaVersion_, "schemaVersion", kind);
    if (key_ == "generatedAt") return member(generatedAt_, "generatedAt", kind);
    if (key_ == "dnsEnabled") return member(dnsEnabled_, "dnsEnabled", kind);
    if (key_ == "upstreamResolver") return member(upstream_, "upstreamResolver", kind);
    if (key_ == "defaultPolicy") return streamed(defaultPolicy_, "defaultPolicy", kind, Kind::object, makePolicyFrame);
    if (key_ == "profiles") return profiles(kind);
    if (key_ == "devices") return streamed(devices_, "devices", kind, Kind::array, listOf<DeviceEntry>(valueShape));
    if (key_ == "blocklistSources") {
      return streamed(sources_, "blocklistSources", kind, Kind::array, listOf<BlocklistSource>(sourceShape));
    }
    if (key_ == "fallbackResolver") return member(fallback_, "fallbackResolver", kind);
    if (key_ == "failMode") return member(failMode_, "failMode", kind);
    if (key_ == "preventSleep") return member(preventSleep_, "preventSleep", kind);
    if (key_ == "timeZone") return member(timeZone_, "timeZone", kind);
    return {};
  }

  void finish() override {
    decodeInto(destination_, [this] {
      FilterConfiguration configuration;
      configuration.schemaVersion = schemaVersion_.required("schemaVersion");
      configuration.generatedAt = generatedAt_.required("generatedAt");
      configuration.dnsEnabled = dnsEnabled_.required("dnsEnabled");
      configuration.upstreamResolver = upstream_.required("upstreamResolver");
      configuration.defaultPolicy = defaultPolicy_.required("defaultPolicy");
      configuration.profiles = profiles_.required("profiles");
      configuration.devices = devices_.required("devices");
      configuration.blocklistSources = sources_.orDefault({});
      configuration.fallbackResolver = fallback_.optional();
      configuration.failMode = failMode_.orDefault(FailMode::closed);
      configuration.preventSleep = preventSleep_.orDefault(true);
      configuration.timeZone = timeZone_.optional();
      return configuration;
    });
  }

 private:
  Plan profiles(Kind kind) {
    profiles_.reset();
    if (kind == Kind::null) return {};
    Plan plan;
    if (kind == Kind::object) {
      plan.frame = std::make_unique<ProfilesFrame>(profiles_);
    } else {
      plan.shape = &valueShape;
      plan.done = [this](const Json&) {
        decodeInto(profiles_,
                   []() -> Profiles { throwTypeMismatch("profiles", "Expected an object of profile policies"); });
      };
    }
    return plan;
  }

  Slot<FilterConfiguration>& destination_;
  std::string key_;
  Slot<std::int64_t> schemaVersion_;
  Slot<Moment> generatedAt_;
  Slot<bool> dnsEnabled_;
  Slot<std::string> upstream_;
  Slot<Policy> defaultPolicy_;
  Slot<Profiles> profiles_;
  Slot<std::vector<DeviceEntry>> devices_;
  Slot<std::vector<BlocklistSource>> sources_;
  Slot<std::string> fallback_;
  Slot<FailMode> failMode_;
  Slot<bool> preventSleep_;
  Slot<std::string> timeZone_;
};

// The document's top: an object is the configuration; anything else goes to the tree decoder's
// from_json for its failure.
class TopFrame final : public Frame {
 public:
  explicit TopFrame(Slot<FilterConfiguration>& destination) : destination_(destination) {}

  Plan plan(Kind kind) override {
    if (kind != Kind::object) return element(destination_, valueShape);
    Plan plan;
    plan.frame = std::make_unique<ConfigurationFrame>(destination_);
    return plan;
  }

  void finish() override {}

 private:
  Slot<FilterConfiguration>& destination_;
};

// One piece built as a JSON value, with only what its decoder reads (PieceShape), and handed to
// its decoder once its last value is read.
class Piece {
 public:
  Piece(const PieceShape& shape, std::function<void(const Json&)> done)
      : shape_(shape), done_(std::move(done)), builder_(value_) {}
  // A piece goes after each rule, and with the reader when memory ran out partway: given back
  // without asking for more, so that the shortage reaches the caller (a start that ran short
  // tries again) instead of ending the process.
  ~Piece() { releaseTree(value_); }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

  template <class Forward>
  void scalar(Forward forward) {
    if (skipFrom_ < 0) {
      if (dropNext_) {
        dropNext_ = false;
      } else {
        forward(builder_);
      }
    }
  }

  void start(bool isObject) {
    if (skipFrom_ >= 0) {
      ++depth_;
      return;
    }
    if (dropNext_) {
      dropNext_ = false;
      skipFrom_ = depth_++;
      return;
    }
    const Kind kind = isObject ? Kind::object : Kind::array;
    bool keep = false;
    if (depth_ == 0) keep = shape_.top == kind;
    if (depth_ == 1) keep = kind == Kind::array && !shape_.list.empty() && member_ == shape_.list;
    isObject ? builder_.start_object(static_cast<std::size_t>(-1)) : builder_.start_array(static_cast<std::size_t>(-1));
    if (!keep) {
      isObject ? builder_.end_object() : builder_.end_array();
      skipFrom_ = depth_;
    }
    ++depth_;
  }

  void end() {
    --depth_;
    if (skipFrom_ >= 0) {
      if (depth_ == skipFrom_) skipFrom_ = -1;
      return;
    }
    // Which kind ends is the builder's to know.
    builder_.end_object();
  }

  void endArray() {
    --depth_;
    if (skipFrom_ >= 0) {
      if (depth_ == skipFrom_) skipFrom_ = -1;
      return;
    }
    builder_.end_array();
  }

  void key(std::string& name) {
    if (skipFrom_ >= 0) return;
    bool read = false;
    for (const auto member : shape_.members) read = read || member == name;
    if (!read) {
      dropNext_ = true;
      return;
    }
    member_ = name;
    builder_.key(name);
  }

  bool complete() const { return depth_ == 0; }
  void finish() { done_(value_); }

 private:
  const PieceShape& shape_;
  std::function<void(const Json&)> done_;
  Json value_;
  JsonTreeBuilder builder_;
  // Containers open within the piece, built or not.
  int depth_ = 0;
  // The depth of the container being passed over (built empty, or left out), while one is.
  int skipFrom_ = -1;
  // The next value belongs to a member the decoder does not read.
  bool dropNext_ = false;
  std::string member_;
};

class ConfigurationReader final : public DocumentEvents {
 public:
  explicit ConfigurationReader(Slot<FilterConfiguration>& result) {
    frames_.push_back(std::make_unique<TopFrame>(result));
  }

  void null() override {
    scalar(Kind::null, [](auto& builder) { builder.null(); });
  }
  void boolean(bool value) override {
    scalar(Kind::scalar, [value](auto& builder) { builder.boolean(value); });
  }
  void integer(std::int64_t value) override {
    scalar(Kind::scalar, [value](auto& builder) { builder.number_integer(value); });
  }
  void unsignedInteger(std::uint64_t value) override {
    scalar(Kind::scalar, [value](auto& builder) { builder.number_unsigned(value); });
  }
  void floating(double value, const std::string& text) override {
    scalar(Kind::scalar, [value, &text](auto& builder) { builder.number_float(value, text); });
  }
  void string(std::string& value) override {
    scalar(Kind::scalar, [&value](auto& builder) { builder.string(value); });
  }
  void key(std::string& name) override {
    if (piece_) {
      piece_->key(name);
    } else if (skipping_ == 0) {
      frames_.back()->key(name);
    }
  }
  void startObject() override { start(true); }
  void startArray() override { start(false); }
  void endObject() override { end(true); }
  void endArray() override { end(false); }

 private:
  template <class Forward>
  void scalar(Kind kind, Forward forward) {
    if (piece_) {
      piece_->scalar(forward);
      return;
    }
    if (skipping_ > 0) return;
    Plan plan = frames_.back()->plan(kind);
    if (!plan.shape) return;
    piece_.emplace(*plan.shape, std::move(plan.done));
    piece_->scalar(forward);
    finishPiece();
  }

  void start(bool isObject) {
    if (piece_) {
      piece_->start(isObject);
      return;
    }
    if (skipping_ > 0) {
      ++skipping_;
      return;
    }
    Plan plan = frames_.back()->plan(isObject ? Kind::object : Kind::array);
    if (plan.frame) {
      frames_.push_back(std::move(plan.frame));
    } else if (plan.shape) {
      piece_.emplace(*plan.shape, std::move(plan.done));
      piece_->start(isObject);
    } else {
      skipping_ = 1;
    }
  }

  void end(bool isObject) {
    if (piece_) {
      isObject ? piece_->end() : piece_->endArray();
      if (piece_->complete()) finishPiece();
      return;
    }
    if (skipping_ > 0) {
      --skipping_;
      return;
    }
    frames_.back()->finish();
    frames_.pop_back();
  }

  void finishPiece() {
    piece_->finish();
    piece_.reset();
  }

  std::vector<std::unique_ptr<Frame>> frames_;
  std::optional<Piece> piece_;
  // Containers open within a value passed over, while one is.
  int skipping_ = 0;
};

}  // namespace

FilterConfiguration decodeFilterConfiguration(std::string_view bytes, const DocumentLimits& limits) {
  Slot<FilterConfiguration> result;
  {
    ConfigurationReader reader(result);
    readDocument(bytes, limits, reader);
  }
  try {
    return result.take();
  } catch (...) {
    rethrowDecodingFailure(std::current_exception());
  }
}

FilterConfiguration decodeFilterConfiguration(std::string_view bytes) {
  return decodeFilterConfiguration(bytes, DocumentLimits{});
}

}  // namespace hearthwall

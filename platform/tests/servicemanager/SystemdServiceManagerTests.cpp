// The systemd service manager over sd-bus, against a stand-in org.freedesktop.systemd1 served
// peer to peer on a socket in a temporary folder: the calls made for each operation, their
// arguments, interactive authorisation for changes, and how the manager's errors come back.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "platform/ServiceManager.h"
#include "support/StandInBusPeer.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

// getUnit encodes unit names under this prefix and activeStateProperty decodes them with it, so
// both have to use the prefix the fallback table is registered for.
constexpr const char* unitPrefix = "/org/freedesktop/systemd1/unit";

// Serves the systemd Manager methods the app uses, and the units' ActiveState.
class StandInSystemd {
 public:
  // The callback captures this while the object is still being built. That works because peer_ is
  // the last member: the maps, strings and mutex its handlers use exist already.
  explicit StandInSystemd(const std::filesystem::path& socketPath)
      : peer_(socketPath, [this](sd_bus* bus) {
          // The last argument comes back to each handler as userdata, which is how the static
          // functions find this object.
          sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                   managerVtable, this);
          // A fallback table answers for the paths below the prefix, so units need no registration
          // of their own and can be scripted at any time before a call.
          sd_bus_add_fallback_vtable(bus, nullptr, unitPrefix, "org.freedesktop.systemd1.Unit", unitVtable, nullptr,
                                     this);
        }) {}

  std::string address() const { return peer_.address(); }

  // Scripted state (set before the calls).
  std::map<std::string, std::string> fileStates;    // unit file -> state; absent: no unit file
  // A unit missing here counts as not loaded: GetUnit and StopUnit answer NoSuchUnit for it, while
  // StartUnit adds it.
  std::map<std::string, std::string> activeStates;  // loaded unit -> active state
  // Looked at after the call is noted and before anything changes, so a refused call shows up in
  // calls() but leaves the states alone.
  std::string denyChangesWith;                      // an error name refusing every change
  std::string failQueriesWith;                      // an error name the bus answers every read with

  // What was asked, as "Member arguments" ("+" marks a call that allowed interactive authorisation).
  std::vector<std::string> calls() {
    // Hands out a copy made under the lock, because the handlers add to the list on the peer's
    // thread.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static StandInSystemd& self(void* userdata) { return *static_cast<StandInSystemd*>(userdata); }

  // Each Manager method calls this once before it answers. Reading the ActiveState property does
  // not, so in the log a query of the active state appears as GetUnit alone.
  void note(sd_bus_message* m, const std::string& text) {
    std::lock_guard lock(mutex_);
    calls_.push_back((sd_bus_message_get_allow_interactive_authorization(m) > 0 ? "+" : "") + text);
  }

  static int getUnitFileState(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& me = self(userdata);
    const char* unit = nullptr;
    // The string belongs to the message: it must not be freed, and it has to be copied to outlive
    // the call.
    sd_bus_message_read(m, "s", &unit);
    me.note(m, std::string("GetUnitFileState ") + unit);
    // Comes before the lookup, so a scripted bus error wins even for a unit that has no file
    // state.
    if (!me.failQueriesWith.empty()) {
      return sd_bus_reply_method_errorf(m, me.failQueriesWith.c_str(), "The name is not activatable");
    }
    const auto found = me.fileStates.find(unit);
    if (found == me.fileStates.end()) {
      return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.FileNotFound", "No such file or directory");
    }
    return sd_bus_reply_method_return(m, "s", found->second.c_str());
  }

  static int getUnit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& me = self(userdata);
    const char* unit = nullptr;
    sd_bus_message_read(m, "s", &unit);
    me.note(m, std::string("GetUnit ") + unit);
    if (me.activeStates.count(unit) == 0) {
      return sd_bus_reply_method_errorf(m, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.", unit);
    }
    char* path = nullptr;
    // D-Bus paths allow no dots, so "a.socket" becomes ".../unit/a_2esocket". The encoded string
    // is ours to free, once the reply has taken its copy.
    sd_bus_path_encode(unitPrefix, unit, &path);
    const int r = sd_bus_reply_method_return(m, "o", path);
    std::free(path);
    return r;
  }

  static int activeStateProperty(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                                 void* userdata, sd_bus_error*) {
    char* unit = nullptr;
    sd_bus_path_decode(path, unitPrefix, &unit);
    // Indexing would add an empty state for an unknown unit, but a path handed out by GetUnit
    // names one that is already in the map. The unit is null when the path does not lie below the
    // prefix.
    const std::string state = self(userdata).activeStates[unit ? unit : ""];
    std::free(unit);
    return sd_bus_message_append(reply, "s", state.c_str());
  }

  // The unit list of EnableUnitFiles and DisableUnitFiles.
  static std::vector<std::string> readUnits(sd_bus_message* m) {
    std::vector<std::string> units;
    // The array has to be entered before its strings can be read, and left before the caller can
    // read the booleans behind it. At its end the read returns 0, which stops the loop.
    sd_bus_message_enter_container(m, 'a', "s");
    const char* unit = nullptr;
    while (sd_bus_message_read(m, "s", &unit) > 0) units.emplace_back(unit);
    sd_bus_message_exit_container(m);
    return units;
  }
  // As "a,b".
  static std::string joined(const std::vector<std::string>& units) {
    std::string text;
    for (const auto& unit : units) text += (text.empty() ? "" : ",") + unit;
    return text;
  }

  int refused(sd_bus_message* m) { return sd_bus_reply_method_errorf(m, denyChangesWith.c_str(), "Access denied"); }

  static int enableUnitFiles(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& me = self(userdata);
    const auto units = readUnits(m);
    // sd-bus writes a D-Bus boolean as an int, so a bool would be too small here.
    int runtime = 0, force = 0;
    sd_bus_message_read(m, "bb", &runtime, &force);
    me.note(m, "EnableUnitFiles " + joined(units) + " runtime=" + std::to_string(runtime) +
                   " force=" + std::to_string(force));
    if (!me.denyChangesWith.empty()) return me.refused(m);
    // All units are checked before the first is changed, so one masked unit leaves the others as
    // they were.
    for (const auto& unit : units) {
      if (me.fileStates[unit] == "masked") {
        return sd_bus_reply_method_errorf(m, "org.freedesktop.systemd1.UnitMasked", "Unit file %s is masked.",
                                          unit.c_str());
      }
    }
    for (const auto& unit : units) me.fileStates[unit] = "enabled";
    // The first 0 is the boolean, the second the length of the array: an empty list of changes.
    return sd_bus_reply_method_return(m, "ba(sss)", 0, 0);
  }

  static int disableUnitFiles(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& me = self(userdata);
    const auto units = readUnits(m);
    int runtime = 0;
    sd_bus_message_read(m, "b", &runtime);
    me.note(m, "DisableUnitFiles " + joined(units) + " runtime=" + std::to_string(runtime));
    if (!me.denyChangesWith.empty()) return me.refused(m);
    for (const auto& unit : units) me.fileStates[unit] = "disabled";
    return sd_bus_reply_method_return(m, "a(sss)", 0);
  }

  static int reload(sd_bus_message* m, void* userdata, sd_bus_error*) {
    self(userdata).note(m, "Reload");
    return sd_bus_reply_method_return(m, "");
  }

  // No job is run: the state changes at once, the mode is only noted, and the job path in the
  // answer is always the same.
  static int startOrStop(sd_bus_message* m, void* userdata, bool start) {
    auto& me = self(userdata);
    const char* unit = nullptr;
    const char* mode = nullptr;
    sd_bus_message_read(m, "ss", &unit, &mode);
    me.note(m, std::string(start ? "StartUnit " : "StopUnit ") + unit + " " + mode);
    if (!me.denyChangesWith.empty()) return me.refused(m);
    if (!start && me.activeStates.count(unit) == 0) {
      return sd_bus_reply_method_errorf(m, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.", unit);
    }
    me.activeStates[unit] = start ? "active" : "inactive";
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
  }
  static int startUnit(sd_bus_message* m, void* userdata, sd_bus_error*) { return startOrStop(m, userdata, true); }
  static int stopUnit(sd_bus_message* m, void* userdata, sd_bus_error*) { return startOrStop(m, userdata, false); }

  static const sd_bus_vtable managerVtable[];
  static const sd_bus_vtable unitVtable[];

  // Guards calls_ only. The maps and error names have no lock and rely on the tests touching them
  // between calls.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  // Last: its thread stops before the state it serves goes.
  StandInBusPeer peer_;
};

// Each method names its argument types, then its result types. sd-bus turns down calls whose
// arguments do not match, and the handlers read in just this order: "asbb" is the unit list, then
// runtime, then force.
const sd_bus_vtable StandInSystemd::managerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetUnitFileState", "s", "s", getUnitFileState, 0),
    SD_BUS_METHOD("GetUnit", "s", "o", getUnit, 0),
    SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", enableUnitFiles, 0),
    SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", disableUnitFiles, 0),
    SD_BUS_METHOD("Reload", "", "", reload, 0),
    SD_BUS_METHOD("StartUnit", "ss", "o", startUnit, 0),
    SD_BUS_METHOD("StopUnit", "ss", "o", stopUnit, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable StandInSystemd::unitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ActiveState", "s", activeStateProperty, 0, 0),
    SD_BUS_VTABLE_END,
};

class SystemdServiceManagerTest : public testing::Test {
 protected:
  TemporaryDirectory folder{"hwsd-", "/tmp"};
  StandInSystemd systemd{folder.path() / "bus"};
  std::shared_ptr<ServiceManager> manager = makeSystemdServiceManager(systemd.address());
  const std::string unit = "hearthwall-helper.service";
};

// The two missing cases differ: FileNotFound for a unit file becomes no value, while NoSuchUnit
// for a unit becomes the state "inactive".
TEST_F(SystemdServiceManagerTest, ReadsTheUnitFileStateAndTheActiveState) {
  systemd.fileStates[unit] = "masked";
  systemd.activeStates[unit] = "failed";
  EXPECT_EQ(manager->unitFileState(unit), "masked");
  EXPECT_EQ(manager->activeState(unit), "failed");
  EXPECT_EQ(manager->unitFileState("other.service"), std::nullopt) << "no unit file";
  EXPECT_EQ(manager->activeState("other.service"), "inactive") << "a unit systemd has not loaded";
  EXPECT_EQ(systemd.calls(), (std::vector<std::string>{"GetUnitFileState " + unit, "GetUnit " + unit,
                                                       "GetUnitFileState other.service", "GetUnit other.service"}))
      << "reading asks for no authorisation";
}

TEST_F(SystemdServiceManagerTest, EnableAndStartThenStopAndDisableAsSystemctlDoesInTheOrderGiven) {
  const std::vector<std::string> up = {"a.socket", unit};
  const std::vector<std::string> down = {"a.socket", unit, "b.service"};
  // b.service has a file state but no active state, so its StopUnit is answered with NoSuchUnit.
  // The manager has to go on from there to the disabling.
  systemd.fileStates = {{"a.socket", "disabled"}, {unit, "disabled"}, {"b.service", "static"}};
  manager->enableAndStart(up);
  EXPECT_EQ(manager->unitFileState(unit), "enabled");
  EXPECT_EQ(manager->activeState("a.socket"), "active");
  manager->stopAndDisable(down);
  EXPECT_EQ(manager->unitFileState(unit), "disabled");
  // Going up, the units are enabled in one call and started one by one after the reload. Going
  // down, each is stopped before they are disabled together. The unmarked entries come from the
  // checks in between.
  EXPECT_EQ(systemd.calls(),
            (std::vector<std::string>{
                "+EnableUnitFiles a.socket," + unit + " runtime=0 force=0", "+Reload", "+StartUnit a.socket replace",
                "+StartUnit " + unit + " replace", "GetUnitFileState " + unit, "GetUnit a.socket",
                // A unit that is not loaded (b.service) is already stopped.
                "+StopUnit a.socket replace", "+StopUnit " + unit + " replace", "+StopUnit b.service replace",
                "+DisableUnitFiles a.socket," + unit + ",b.service runtime=0", "+Reload", "GetUnitFileState " + unit}));
  EXPECT_EQ(systemd.activeStates["a.socket"], "inactive");
}

TEST_F(SystemdServiceManagerTest, TheManagersRefusalsComeBackWithItsOwnMessage) {
  systemd.fileStates[unit] = "masked";
  try {
    manager->enableAndStart({unit});
    FAIL() << "a masked unit was enabled";
  } catch (const ServiceManagerError& error) {
    EXPECT_EQ(error.kind(), ServiceManagerErrorKind::callFailed);
    EXPECT_EQ(error.message(), "Unit file " + unit + " is masked.");
  }
  // Set to "enabled" again so that the last check can tell an untouched state from a disabled one.
  systemd.fileStates[unit] = "enabled";
  systemd.denyChangesWith = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
  try {
    manager->stopAndDisable({unit});
    FAIL() << "a refused change succeeded";
  } catch (const ServiceManagerError& error) {
    EXPECT_EQ(error.message(), "Access denied");
  }
  EXPECT_EQ(systemd.fileStates[unit], "enabled");
}

// A bus without systemd answers for it that nobody has the name: no service manager, as without a
// bus; any other failure is the manager's own.
TEST_F(SystemdServiceManagerTest, ABusWithoutSystemdIsNoServiceManager) {
  const std::pair<const char*, ServiceManagerErrorKind> cases[] = {
      {"org.freedesktop.DBus.Error.ServiceUnknown", ServiceManagerErrorKind::busUnavailable},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", ServiceManagerErrorKind::busUnavailable},
      {"org.freedesktop.DBus.Error.AccessDenied", ServiceManagerErrorKind::callFailed},
  };
  // The message is the same in each case, so only the error's name can decide the kind.
  // ADD_FAILURE, unlike FAIL, lets the loop go on to the other names.
  for (const auto& [name, kind] : cases) {
    systemd.failQueriesWith = name;
    try {
      manager->unitFileState(unit);
      ADD_FAILURE() << name << " answered";
    } catch (const ServiceManagerError& error) {
      EXPECT_EQ(error.kind(), kind) << name;
      EXPECT_EQ(error.message(), "The name is not activatable");
    }
  }
}

TEST(SystemdServiceManager, NoBusIsAnErrorOfItsOwn) {
  TemporaryDirectory folder{"hwsd-", "/tmp"};
  // Nothing listens at this path and no such file exists, so connecting fails with ENOENT, whose
  // text ends the expected message.
  auto manager = makeSystemdServiceManager("unix:path=" + (folder.path() / "nobody").string());
  try {
    manager->unitFileState("hearthwall-helper.service");
    FAIL() << "answered without a bus";
  } catch (const ServiceManagerError& error) {
    EXPECT_EQ(error.kind(), ServiceManagerErrorKind::busUnavailable);
    EXPECT_EQ(error.message(), "sd_bus_start failed: No such file or directory");
  }
}

}  // namespace
}  // namespace hearthwall

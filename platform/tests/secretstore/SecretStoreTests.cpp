// The secret store's contract, run against the real libsecret backend on a private session bus
// with a throwaway GNOME Keyring (its own folder, unlocked with a test password), and against the
// fake every other test uses. Where the private bus or the keyring cannot be started, the real run
// says why and skips; the fake's run still shows the contract. Secrets are compared with
// EXPECT_TRUE so that a failure never prints one.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <systemd/sd-bus.h>

#include "platform/SecretStore.h"
#include "testing/ChildProcess.h"
#include "testing/FakeSecretStore.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

// A session bus of the test's own (no service activation, so nothing else answers for the
// keyring) and an unlocked keyring daemon on it, for the whole suite.
class PrivateKeyring {
 public:
  // The first caller starts the bus and the daemon, and later callers get the same result. A
  // failed start is not tried again, so the remaining real tests skip with the same reason.
  static PrivateKeyring& instance() {
    static PrivateKeyring keyring;
    return keyring;
  }

  // An empty problem is the only sign of success, so the constructor has to set one before each
  // early return.
  bool ready() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

 private:
  // The bus socket lies in this folder, and a Unix socket path has to fit into 108 bytes on Linux,
  // so the folder needs a short parent.
  PrivateKeyring() : folder_("hw-keyring-", "/tmp") {
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon"}) {
      if (::access(tool, X_OK) != 0) {
        problem_ = std::string(tool) + " is not installed";
        return;
      }
    }
    const std::string address = "unix:path=" + folder_.file("bus");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // bus daemon reads it.
    std::ofstream(folder_.file("bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    std::ofstream(folder_.file("unlock")) << "hearthwall-test-keyring";
    try {
      // With --nofork the started process stays the bus itself instead of handing over to a child
      // that nobody holds.
      bus_ = ChildProcess::start({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + folder_.file("bus.conf")},
                                 folder_.file("bus.log"));
      // The socket file appears once the bus listens. The keyring daemon needs it to connect, so
      // it is started only afterwards.
      if (!waitFor([&] { return std::filesystem::exists(folder_.file("bus")); })) {
        problem_ = "the private session bus did not start";
        return;
      }
      const std::string home = folder_.path().string();
      // --unlock reads the password from standard input, hence the shell with its redirection. The
      // argument after the script becomes $0, which keeps the path out of the script text, and
      // exec puts the daemon in the shell's place, so the child held here is the daemon. The home
      // and data folders point into the temporary folder, away from the user's own keyrings.
      keyring_ = ChildProcess::start(
          {"/usr/bin/env", "HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_RUNTIME_DIR=" + home,
           "DBUS_SESSION_BUS_ADDRESS=" + address, "/bin/sh", "-c",
           "exec gnome-keyring-daemon --foreground --components=secrets --unlock < \"$0\"", folder_.file("unlock")},
          folder_.file("keyring.log"));
    } catch (const std::exception& error) {
      problem_ = error.what();
      return;
    }
    // A running daemon may not answer yet; owning the name shows that it does. Only after this
    // does the process's own bus address change, and libsecret finds the private bus through it.
    // On each earlier return the address stays as it was, and the tests skip rather than reach the
    // user's keyring.
    if (!waitFor([&] { return nameHasOwner(address, "org.freedesktop.secrets"); })) {
      problem_ = "the keyring daemon did not take the Secret Service name";
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  // Start-up waits only: the processes above need a moment to come up.
  static bool waitFor(const std::function<bool()>& ready) {
    // 400 attempts with 50 ms between them give up after about 20 seconds, plus the time the
    // checks take.
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (ready()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Opens a connection of its own to the given address, as the environment does not name the
  // private bus yet. Any failure counts as "not owned", so waitFor simply asks again.
  static bool nameHasOwner(const std::string& address, const char* name) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    bool owned = false;
    // Being a bus client makes sd-bus say Hello first, which a bus daemon demands before it passes
    // on other calls.
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
      sd_bus_message* reply = nullptr;
      int has = 0;
      if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", nullptr, &reply, "s", name) >= 0 &&
          sd_bus_message_read(reply, "b", &has) >= 0) {
        owned = has != 0;
      }
      // Accepts null, which is what reply still is when the call failed.
      sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return owned;
  }

  // Members go in reverse order: the keyring's handle first, then the bus, and last the folder
  // both of them use.
  TemporaryDirectory folder_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> keyring_;
  std::string problem_;
};

// The label the keyring holds for an item, read past our interface.
std::string labelOf(const std::string& service, const std::string& account) {
  // Without SECRET_SCHEMA_DONT_MATCH_NAME the schema's name takes part in the search, so it has to
  // equal the one the items were saved under.
  static const SecretSchema schema = {"com.velm.Hearthwall.Password",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GHashTable* attributes = secret_attributes_build(&schema, "service", service.c_str(), "account", account.c_str(),
                                                   nullptr);
  // A failed search gives a null list like an empty one, and the label stays empty.
  GList* items = secret_service_search_sync(nullptr, &schema, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  g_hash_table_unref(attributes);
  std::string label;
  if (items) {
    gchar* text = secret_item_get_label(static_cast<SecretItem*>(items->data));
    label = text;
    g_free(text);
  }
  // Makes a duplicate visible: if an update added a second item instead of replacing the first,
  // the label would no longer compare equal.
  if (items) label += g_list_length(items) > 1 ? " (and more)" : "";
  g_list_free_full(items, g_object_unref);
  return label;
}

class SecretStoreContract : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (real()) {
      auto& keyring = PrivateKeyring::instance();
      if (!keyring.ready()) {
        // A skip in SetUp also keeps the test body from running, so the null store is not used.
        GTEST_SKIP() << "No private session bus with a keyring could be started here (" << keyring.problem()
                     << "): the libsecret backend is not exercised; the same contract runs on the fake.";
      }
      store = makeLibsecretStore();
    } else {
      store = std::make_shared<FakeSecretStore>();
    }
    // Each test its own account, so the suite's one keyring needs no cleaning between them.
    account = "openwrt@" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name of a parameterised test ends in its parameter, as in
    // "BytesAreKeptAsTheyAre/libsecret". Cutting at the slash gives both stores the account
    // "openwrt@BytesAreKeptAsTheyAre".
    account = account.substr(0, account.find('/'));
  }
  bool real() const { return GetParam(); }

  std::shared_ptr<SecretStore> store;
  std::string account;
  const std::string service = "com.velm.Hearthwall.router";
};

TEST_P(SecretStoreContract, AMissingItemReadsAsNothingAndRemovesWithoutFailure) {
  EXPECT_EQ(store->read(service, account), std::nullopt);
  EXPECT_NO_THROW(store->remove(service, account));
}

TEST_P(SecretStoreContract, ASavedSecretReadsBackAndAnUpdateKeepsTheLabel) {
  store->save(service, account, "first secret", "Hearthwall router (" + account + ")");
  EXPECT_TRUE(store->read(service, account) == std::optional<std::string>("first secret"));
  // The new label is deliberately different, so that the check below can tell a kept label from a
  // rewritten one.
  store->save(service, account, "second secret", "another label");
  EXPECT_TRUE(store->read(service, account) == std::optional<std::string>("second secret"));
  // labelOf asks the keyring itself, so only the real store can be checked this way.
  if (real()) {
    EXPECT_EQ(labelOf(service, account), "Hearthwall router (" + account + ")");
  }
  EXPECT_EQ(store->read("com.velm.Brightmoor.router", account), std::nullopt) << "services are apart";
  store->remove(service, account);
  EXPECT_EQ(store->read(service, account), std::nullopt);
}

TEST_P(SecretStoreContract, BytesAreKeptAsTheyAre) {
  // 0xff and 0xfe never occur in UTF-8, so a store that converts or checks text would fail here.
  // The length counts the bytes: p, ff, fe, space, w, c3, a4, r, d.
  const std::string bytes("p\xff\xfe w\xc3\xa4rd", 9);
  store->save(service, account, bytes, "label");
  EXPECT_TRUE(store->read(service, account) == std::optional<std::string>(bytes));
  store->remove(service, account);
}

INSTANTIATE_TEST_SUITE_P(Stores, SecretStoreContract, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "libsecret" : "fake"; });

}  // namespace
}  // namespace hearthwall

// The router section over the real router service with a scripted router: what Load takes from the
// stored router and the service, the connect button's title and enabling, the password field's
// placeholder, the address trimmed and the account sent as typed, the lock's and the router's
// failures, the status of each connection and the way back to DNS-only blocking. The password
// reaches the keyring and nothing else.
#include <gtest/gtest.h>

// Before any Qt header: a fake of the rig has a member named like Qt's emit macro.
#include "support/Household.h"

#include "Hearthwall/testing/FakeRouter.h"
#include "Hearthwall/viewmodels/settings/RouterSettingsViewModel.h"
#include "HearthwallData/Router.h"
#include "router/RouterError.h"

namespace hearthwall {
namespace {

using Status = RouterSettingsViewModel::Status;

// The router section is tested against the app's own router service, with just the adapter behind
// it replaced. Each adapter the service asks for is built over one shared fake router, and the
// credentials it was given are kept in sent. A test fills the form, connects and settles, then
// compares the section's texts with the database record, the keyring and what the fake router
// received. Changing the fake's password, facts or reachability part way through is how the router
// failures are brought about.
class RouterSettingsTest : public testsupport::ViewModelTest {
 protected:
  // The adapter factory must be in the environment before the app is built from it, so the fixture
  // replaces the app with a new one. The router service is then started by hand and settled, so
  // that each test begins with it idle.
  RouterSettingsTest() {
    AppEnvironment env = rig.environment();
    env.makeRouterAdapter = [this](const OpenWrtCredentials& credentials) -> std::shared_ptr<RouterAdapter> {
      // An entry is added when an adapter is built. An empty list therefore means that an attempt
      // never got as far as the router.
      sent.push_back(credentials);
      return std::make_shared<testsupport::FakeRouterAdapter>(router, credentials);
    };
    app = std::make_unique<HearthwallApp>(env);
    app->services()->router->start();
    settle();
  }

  // Writes the record straight to the database, without a connect: no password reaches the keyring
  // and no credentials are sent.
  std::shared_ptr<Router> storeRouter(RouterAdapterType type, std::optional<std::string> keyringRef = std::nullopt) {
    auto record = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "Archer C7", "192.168.1.1", type,
                                           std::move(keyringRef), std::nullopt);
    context().insert(record);
    context().save();
    return record;
  }
  // Sets the method along with all three text fields, so a section can be filled again without
  // anything left from the previous round. The HTTPS switch is not touched.
  void fill(RouterSettingsViewModel& section, const QString& host, const QString& username, const QString& password) {
    section.setMethod(RouterAdapterType::openWrt);
    section.setHost(host);
    section.setUsername(username);
    section.setPassword(password);
  }
  // Runs a connect to its end. Tests that look at the state in between call connectRouter()
  // themselves and settle later.
  void connect(RouterSettingsViewModel& section) {
    section.connectRouter();
    settle();
  }

  // The adapters share this one object, so a test can change the router after connecting and later
  // attempts meet the change.
  testsupport::FakeRouter router;
  std::vector<OpenWrtCredentials> sent;
};

TEST_F(RouterSettingsTest, LoadTakesTheMethodAndTheFormFromTheStoredRouter) {
  // Nothing is stored yet, so this first load shows the defaults: DNS only, account "root" and an
  // empty address.
  RouterSettingsViewModel section(environment());
  section.load();
  EXPECT_EQ(section.routerName(), "Not detected yet");
  EXPECT_FALSE(section.firmware());
  EXPECT_EQ(section.method(), RouterAdapterType::dnsOnly);
  EXPECT_EQ(section.passwordPlaceholder(), "Router admin password");
  EXPECT_EQ(section.username(), "root");
  EXPECT_EQ(section.host(), "");
  EXPECT_FALSE(section.showsUseDNSOnly());
  EXPECT_EQ(section.status().kind, Status::Kind::none) << "DNS-only shows no status";

  // A DNS-only router keeps its address out of the form; a missing account reads "root"; an
  // empty firmware version still has its row.
  auto stored = storeRouter(RouterAdapterType::dnsOnly);
  // The version is set but empty, which differs from having none. It stays hidden while the router
  // is DNS-only and appears as an empty text once the method is OpenWrt.
  stored->firmwareVersion = "";
  stored->useHTTPS = true;
  context().save();
  // Typed before the second load, to show that loading replaces the form's other fields but not
  // this one.
  section.setPassword("typed");
  section.load();
  EXPECT_EQ(section.routerName(), "OpenWrt Archer C7");
  EXPECT_FALSE(section.firmware()) << "a firmware is what a controlled router said of itself";
  EXPECT_EQ(section.host(), "");
  EXPECT_TRUE(section.useHTTPS());
  EXPECT_FALSE(section.showsPlainHTTPNote());
  EXPECT_EQ(section.username(), "root");
  EXPECT_EQ(section.password(), "typed") << "Load leaves the password alone";

  stored->setAdapterType(RouterAdapterType::openWrt);
  stored->username = "admin";
  stored->keyringRef = "openwrt@192.168.1.1";
  context().save();
  // The form is filled by load(), so it has to run again after the record changes.
  section.load();
  EXPECT_EQ(section.host(), "192.168.1.1");
  EXPECT_EQ(section.username(), "admin");
  // The record names a keyring entry, but none was ever saved. The placeholder must follow what
  // the keyring really holds.
  EXPECT_EQ(section.passwordPlaceholder(), "Router admin password")
      << "an account in the record says nothing of what the keyring holds";
  EXPECT_EQ(section.method(), RouterAdapterType::openWrt) << "the stored method";
  EXPECT_EQ(section.connectTitle(), "Save and Reconnect");
  ASSERT_TRUE(section.firmware());
  EXPECT_EQ(*section.firmware(), "");
}

// The stored OpenWrt router's password is missing from the keyring: the section shows the stored
// method, no "Saved in your keyring" under the service's complaint, and still offers the switch to
// DNS only. The switch owes the router its rules' removal; the section asks for the password, and
// the password typed removes them.
TEST_F(RouterSettingsTest, AMissingPasswordStillOffersDNSOnlyAndAsksForThePasswordToRemoveTheRules) {
  RouterSettingsViewModel section(environment());
  section.load();
  fill(section, "192.168.1.1", "root", QString::fromStdString(router.password));
  connect(section);
  // The password leaves the keyring; a mistyped one has the service rebuild from what is stored.
  rig.secretStore->remove("com.velm.Hearthwall.router", "openwrt@192.168.1.1");
  // The connect fails with this password, and the service goes back to the stored router, whose
  // password is now gone. That produces the missing-password status checked below.
  section.setPassword("mistyped");
  connect(section);
  section.load();
  ASSERT_EQ(section.status().kind, Status::Kind::failed);
  EXPECT_EQ(section.status().label, "Password missing") << "not a router that doesn't answer";
  EXPECT_EQ(section.status().message, "The OpenWrt password is missing from the keyring. Enter it again in Settings.");
  EXPECT_EQ(section.method(), RouterAdapterType::openWrt);
  EXPECT_EQ(section.passwordPlaceholder(), "Router admin password");
  EXPECT_EQ(section.connectTitle(), "Save and Reconnect");
  EXPECT_FALSE(section.removalHost());

  // Picking the method only reveals the button. The stored router is left alone until useDNSOnly()
  // runs.
  section.setMethod(RouterAdapterType::dnsOnly);
  EXPECT_TRUE(section.showsUseDNSOnly());
  section.useDNSOnly();
  settle();
  // The switch has already taken effect although the rules could not be removed. The removal is
  // remembered as still owed to this host, and the error tells of both halves.
  EXPECT_FALSE(section.showsUseDNSOnly());
  EXPECT_EQ(section.removalHost(), "192.168.1.1");
  EXPECT_EQ(section.applyError(),
            "Switched to DNS-only, but couldn't remove Hearthwall's rules from the router: The OpenWrt password is "
            "missing from the keyring. Type the router's password to remove its rules.");
  // No removal password has been typed yet, so there is nothing to try.
  EXPECT_TRUE(section.removeRulesDisabled());

  section.setRemovalPassword("mistyped");
  section.removeRules();
  settle();
  EXPECT_EQ(section.removalError(), "The router rejected the username or password.");
  // A refused password leaves the removal owed, so another one can be typed.
  EXPECT_EQ(section.removalHost(), "192.168.1.1");

  // Counted just before the successful try, so that the one extra sync can be put down to the
  // removal.
  const std::size_t syncs = router.synced.size();
  section.setRemovalPassword(QString::fromStdString(router.password));
  section.removeRules();
  settle();
  EXPECT_EQ(router.synced.size(), syncs + 1);
  EXPECT_FALSE(section.removalError());
  EXPECT_FALSE(section.removalHost());
  EXPECT_FALSE(section.applyError());
  ASSERT_FALSE(router.synced.empty());
  // Removing the rules means syncing an empty set to the router, so the last sync must hold
  // nothing.
  EXPECT_TRUE(router.synced.back().empty()) << "the rules came off the router";
  EXPECT_EQ(section.removalPassword(), "");
}

TEST_F(RouterSettingsTest, TheConnectButtonNeedsEveryFieldAsTyped) {
  RouterSettingsViewModel section(environment());
  section.load();
  struct Case {
    const char* host;
    const char* username;
    const char* password;
    bool disabled;
  };
  // Each of the first three rows leaves one field empty, and one empty field is enough to disable
  // the button. The address of three spaces is not empty as typed, so it leaves the button
  // enabled.
  const Case cases[] = {
      {"", "root", "pw", true},
      {"192.168.1.1", "", "pw", true},
      {"192.168.1.1", "root", "", true},
      {"   ", "root", "pw", false},  // the test is on the untrimmed text
      {"192.168.1.1", "root", "pw", false},
  };
  for (const auto& c : cases) {
    fill(section, c.host, c.username, c.password);
    EXPECT_EQ(section.connectDisabled(), c.disabled) << c.host << "/" << c.username << "/" << c.password;
  }
  // Typing in the form doesn't change the title; it stays "Connect" because no router has been
  // connected yet.
  EXPECT_EQ(section.connectTitle(), "Connect");
  EXPECT_TRUE(section.showsPlainHTTPNote());
  section.setUseHTTPS(true);
  EXPECT_FALSE(section.showsPlainHTTPNote());
}

TEST_F(RouterSettingsTest, ConnectSendsTheTrimmedAddressAndKeepsThePasswordOnlyInTheKeyring) {
  RouterSettingsViewModel section(environment());
  section.load();
  // A tab, a space, a no-break space and an em space surround the address, so trimming has to
  // cover more than plain spaces.
  fill(section, QString::fromUtf8("\t 192.168.1.1\u00A0\u2003"), " root ", QString::fromStdString(router.password));
  // Called directly, not through the fixture's connect(), because the state while connecting is
  // gone once settle() has run.
  section.connectRouter();
  EXPECT_TRUE(section.isConnecting());
  EXPECT_TRUE(section.connectDisabled()) << "one connect at a time";
  settle();

  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().host, "192.168.1.1");
  EXPECT_EQ(sent.back().username, " root ") << "the account goes as typed";
  EXPECT_EQ(rig.authenticator->reasons().back(), "connect Hearthwall to your router");
  EXPECT_FALSE(section.isConnecting());
  EXPECT_FALSE(section.error());
  EXPECT_EQ(section.password(), "") << "the typed password is dropped";
  EXPECT_EQ(section.passwordPlaceholder(), "Saved in your keyring");
  EXPECT_EQ(section.connectTitle(), "Save and Reconnect");
  // The button is off for a different reason than before: the connect is over, but dropping the
  // password left a required field empty.
  EXPECT_TRUE(section.connectDisabled()) << "until a password is typed again";

  const Status status = section.status();
  EXPECT_EQ(status.kind, Status::Kind::connected);
  EXPECT_EQ(status.label, "Connected to Archer C7");
  EXPECT_EQ(status.symbol, "checkmark.circle.fill");

  const auto stored = context().fetch<Router>();
  ASSERT_EQ(stored.size(), 1u);
  // The keyring account is built from the trimmed address, so the spaces typed around it must not
  // turn up in its name.
  const auto item = rig.secretStore->item("com.velm.Hearthwall.router", "openwrt@192.168.1.1");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->secret, router.password);
  // Searches the record's text fields for the password, including the keyring reference, which
  // names the entry and must not carry its secret.
  for (const std::string& field :
       {stored[0]->gatewayIP, stored[0]->keyringRef.value_or(""), stored[0]->model, stored[0]->username.value_or("")}) {
    EXPECT_EQ(field.find(router.password), std::string::npos);
  }
}

TEST_F(RouterSettingsTest, ALockedAppAndARefusingRouterShowTheirTextsAndKeepTheFields) {
  RouterSettingsViewModel section(environment());
  section.load();
  fill(section, "192.168.1.1", "root", "wrong");

  // The first attempt is stopped by the lock. The credentials are wrong as well, but the router
  // never gets to judge them, which the empty sent list confirms.
  rig.authenticator->answerNext(AuthenticationResult::Kind::failed, "Authentication failed");
  connect(section);
  ASSERT_TRUE(section.error());
  EXPECT_EQ(*section.error(), "Hearthwall is locked. Unlock with your password to make changes.");
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(section.isConnecting());

  // The same form is sent again. This time the prompt is passed, so the error now comes from the
  // router and replaces the lock's text.
  connect(section);
  ASSERT_TRUE(section.error());
  EXPECT_EQ(*section.error(), "The router rejected the username or password.");
  EXPECT_EQ(section.password(), "wrong");
  EXPECT_EQ(section.host(), "192.168.1.1");
  // A refused connect doesn't count as a stored connection, so the title doesn't change to "Save
  // and Reconnect".
  EXPECT_EQ(section.connectTitle(), "Connect");

  section.setPassword(QString::fromStdString(router.password));
  section.connectRouter();
  // Checked before settle(), so the old text must go at the start of the attempt and not just when
  // it succeeds.
  EXPECT_FALSE(section.error()) << "a new connect clears the old error first";
  settle();
  EXPECT_FALSE(section.error());
}

TEST_F(RouterSettingsTest, StatusRowsPerConnection) {
  RouterSettingsViewModel section(environment());
  section.load();
  fill(section, "192.168.1.1", "root", QString::fromStdString(router.password));
  // The model is removed before connecting, so the label has no name to use and falls back to
  // "router".
  router.facts.model.reset();
  connect(section);
  EXPECT_EQ(section.status().label, "Connected to router") << "a router without a model";

  router.down = RouterError::unreachable("no route to host");
  section.retry();
  // Runs just the work that is ready on the main queue, which stops the retry part way and leaves
  // "checking" visible. settle() would go straight on to the failure.
  rig.main.runReady();
  EXPECT_EQ(section.status().kind, Status::Kind::checking);
  settle();
  Status status = section.status();
  EXPECT_EQ(status.kind, Status::Kind::failed);
  EXPECT_EQ(status.label, "Router unreachable");
  EXPECT_EQ(status.symbol, "exclamationmark.triangle.fill");
  // The expected text comes from the same error the fake router raises, so the status must pass
  // the message on unchanged.
  EXPECT_EQ(status.message, QString::fromStdString(RouterError::unreachable("no route to host").what()));
  // The single prompt belongs to the connect at the start; the retry added none.
  EXPECT_EQ(rig.authenticator->prompts(), 1u) << "Retry asks nobody";
}

TEST_F(RouterSettingsTest, UseDNSFilterOnlyAppearsForAnActiveRouterAndSwitchesBack) {
  RouterSettingsViewModel section(environment());
  section.load();
  fill(section, "192.168.1.1", "root", QString::fromStdString(router.password));
  connect(section);
  section.load();
  EXPECT_EQ(section.method(), RouterAdapterType::openWrt);
  // The stored router and the picker both say OpenWrt, so there is nothing to switch yet.
  EXPECT_FALSE(section.showsUseDNSOnly());
  section.setMethod(RouterAdapterType::dnsOnly);
  EXPECT_TRUE(section.showsUseDNSOnly());

  // Connecting unlocked the app. Without locking it again the switch would not ask, and the
  // scripted refusal would not be used.
  app->services()->lock->lock();  // unlocked since the connect
  rig.authenticator->answerNext(AuthenticationResult::Kind::failed, "Authentication failed");
  section.useDNSOnly();
  settle();
  EXPECT_TRUE(section.showsUseDNSOnly()) << "declined: nothing changes";
  EXPECT_FALSE(section.error()) << "and nothing is said";
  EXPECT_EQ(rig.authenticator->reasons().back(), "change how Hearthwall blocks devices");

  // No refusal is scripted this time, so the same request goes through.
  section.useDNSOnly();
  settle();
  EXPECT_FALSE(section.showsUseDNSOnly());
  EXPECT_EQ(section.status().kind, Status::Kind::none);
  EXPECT_EQ(section.passwordPlaceholder(), "Router admin password");
  section.load();
  EXPECT_EQ(section.host(), "") << "a DNS-only router keeps its address out of the form";
  EXPECT_FALSE(section.firmware()) << "the router left behind is no longer described";
  // The fake router still has its model, so this compares against the real name and shows that the
  // section has let go of it.
  EXPECT_FALSE(section.routerName().contains(QString::fromStdString(*router.facts.model)));
}

// The router's password was changed on the router and the switch to DNS only can't remove the
// rules with the saved one: the section names the refusal, asks for the password, and offers to
// forget the rules after a confirmation that says they may stay.
TEST_F(RouterSettingsTest, ARefusedPasswordIsNamedAndItsRemovalCanBeTypedOrForgotten) {
  RouterSettingsViewModel section(environment());
  section.load();
  fill(section, "192.168.1.1", "root", QString::fromStdString(router.password));
  connect(section);
  // Only the router's side changes. The keyring keeps the password from the connect, and the retry
  // is refused with it.
  router.password = "changed-on-the-router";
  section.retry();
  settle();
  // A password the router refuses has its own label, apart from one missing from the keyring and
  // from a router that can't be reached.
  EXPECT_EQ(section.status().label, "Password refused");

  section.setMethod(RouterAdapterType::dnsOnly);
  section.useDNSOnly();
  settle();
  EXPECT_EQ(section.removalHost(), "192.168.1.1") << "the password field is offered";
  // The host is offered for dropping as well as for a typed password, which gives the user two
  // ways to settle the owed removal.
  ASSERT_EQ(section.droppableHost(), "192.168.1.1");
  EXPECT_TRUE(section.applyError()->contains("refused the saved password"));

  EXPECT_FALSE(section.isConfirmingDrop());
  // Asking only opens the confirmation; nothing is forgotten until confirmDrop().
  section.askToDrop();
  ASSERT_TRUE(section.isConfirmingDrop());
  EXPECT_TRUE(section.dropConfirmation().contains("may stay on that router"));
  section.cancelDrop();
  EXPECT_FALSE(section.isConfirmingDrop());
  EXPECT_EQ(section.removalHost(), "192.168.1.1") << "cancelled: still owed";

  // Taken before the drop, to show afterwards that forgetting the rules sends nothing to the
  // router.
  const std::size_t syncs = router.synced.size();
  section.askToDrop();
  section.confirmDrop();
  settle();
  EXPECT_FALSE(section.removalHost());
  EXPECT_FALSE(section.droppableHost());
  EXPECT_FALSE(section.applyError());
  EXPECT_EQ(router.synced.size(), syncs) << "dropped, not sent";
  // The service must forget the removal too. Clearing the section's texts alone would leave it
  // pending.
  EXPECT_FALSE(app->services()->router->isRemovalPending());
}

}  // namespace
}  // namespace hearthwall

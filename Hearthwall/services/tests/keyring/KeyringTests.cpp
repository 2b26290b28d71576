// The router password's keyring access over a scripted secret store: one item per account with
// the label of its creation, the earlier apps' items found and moved, failures that stop the
// lookup and those that do not, missing items, bytes that are not UTF-8, and the error text.
// Passwords are compared with EXPECT_TRUE so that a failure never prints one.
#include <gtest/gtest.h>

#include "Hearthwall/services/Keyring.h"
#include "testing/FakeSecretStore.h"

namespace hearthwall {
namespace {

// The service that saves go to. The two below are read only when this one has no item, in the
// order brightmoor, corvalis.
constexpr const char* current = "com.velm.Hearthwall.router";
constexpr const char* brightmoor = "com.velm.Brightmoor.router";
constexpr const char* corvalis = "com.velm.Corvalis.router";
const std::string account = "openwrt@192.168.1.1";

// The keyring and the tests share one store, so a test can plant items or failures behind the
// keyring's back. The store is declared first because the keyring is built from it.
class KeyringTest : public testing::Test {
 protected:
  std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
  Keyring keyring{store};
};

TEST_F(KeyringTest, SavingTwiceKeepsOneItemWithItsFirstLabel) {
  keyring.save("first", account);
  // Same service and account, so the secret is replaced in place and no second item appears.
  keyring.save("second", account);
  EXPECT_EQ(store->size(), 1u);
  const auto item = store->item(current, account);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->label, "Hearthwall router (openwrt@192.168.1.1)");
  EXPECT_TRUE(item->secret == "second");
  EXPECT_TRUE(keyring.read(account, current) == std::optional<std::string>("second"));
}

TEST_F(KeyringTest, TheCurrentServiceWinsAndLeavesTheEarlierItemAlone) {
  store->put(current, account, "now");
  store->put(brightmoor, account, "then");
  // A hit in the current service ends the lookup, so the earlier item is neither read in its place
  // nor moved.
  EXPECT_TRUE(keyring.routerPassword(account) == std::optional<std::string>("now"));
  EXPECT_TRUE(store->item(brightmoor, account).has_value());
}

TEST_F(KeyringTest, AnEarlierItemIsMovedIntoTheCurrentService) {
  store->put(corvalis, account, "older");
  EXPECT_TRUE(keyring.routerPassword(account) == std::optional<std::string>("older"));
  EXPECT_FALSE(store->item(corvalis, account).has_value());
  const auto moved = store->item(current, account);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->label, "Hearthwall router (openwrt@192.168.1.1)");
  // Read again after the move: the earlier item is gone, so this answer comes from the current
  // service.
  EXPECT_TRUE(keyring.routerPassword(account) == std::optional<std::string>("older"));
}

TEST_F(KeyringTest, WithBothEarlierItemsTheFirstIsTakenAndTheSecondStays) {
  store->put(brightmoor, account, "brightmoor");
  store->put(corvalis, account, "corvalis");
  // The search stops at the first hit, and just that item is moved. The other stays where it was.
  EXPECT_TRUE(keyring.routerPassword(account) == std::optional<std::string>("brightmoor"));
  EXPECT_FALSE(store->item(brightmoor, account).has_value());
  EXPECT_TRUE(store->item(corvalis, account).has_value());
}

TEST_F(KeyringTest, FailuresOfTheCurrentServiceStopTheLookupThoseOfEarlierOnesDoNot) {
  store->put(corvalis, account, "corvalis");
  store->fail("read", brightmoor);
  EXPECT_TRUE(keyring.routerPassword(account) == std::optional<std::string>("corvalis"))
      << "an unreadable earlier item counts as none";

  store->put(brightmoor, account, "brightmoor");
  store->clearFailures();
  // An error here can't be taken for "no item": an earlier password might then be returned
  // although a newer one exists. The lookup throws and leaves the earlier item in place.
  store->fail("read", current);
  try {
    (void)keyring.routerPassword(account);
    ADD_FAILURE() << "a failing current service must fail the lookup";
  } catch (const KeyringError& error) {
    EXPECT_EQ(error.code(), 2);
    EXPECT_STREQ(error.what(), "Keyring: Cannot autolaunch D-Bus without X11 $DISPLAY");
  }
  EXPECT_TRUE(store->item(brightmoor, account).has_value());

  store->clearFailures();
  // The first lookup in this test moved the corvalis password here. It has to go, or the lookup
  // would end at the current service and never try the move whose save is set to fail.
  store->remove(current, account);
  store->fail("save", current);
  EXPECT_THROW((void)keyring.routerPassword(account), KeyringError);
  EXPECT_TRUE(store->item(brightmoor, account).has_value()) << "a move that failed leaves the earlier item";
}

TEST_F(KeyringTest, MissingItemsAreNoFailure) {
  EXPECT_EQ(keyring.routerPassword(account), std::nullopt);
  // Removing an absent item passes quietly, so callers needn't check first.
  EXPECT_NO_THROW(keyring.remove(account));
  keyring.save("secret", account);
  keyring.remove(account);
  EXPECT_EQ(keyring.read(account, current), std::nullopt);
}

TEST_F(KeyringTest, BytesThatAreNotUTF8ReadBackWithReplacementCharacters) {
  // The byte FF can't occur in UTF-8. It reads back as U+FFFD, the three bytes EF BF BD, so three
  // stored bytes become five.
  store->put(current, account, std::string("ab\xff", 3));
  EXPECT_TRUE(keyring.read(account, current) == std::optional<std::string>("ab\xEF\xBF\xBD"));
}

TEST(KeyringErrorTest, TheDescriptionNamesTheKeyring) {
  // With no message the code is shown in its place; with one, the message stands alone and the
  // code is left out.
  EXPECT_STREQ(KeyringError::status(4, "").what(), "Keyring: error 4");
  EXPECT_STREQ(KeyringError::status(1, "The collection is locked.").what(), "Keyring: The collection is locked.");
}

}  // namespace
}  // namespace hearthwall

// The notification layer: body text escaped as markup, and — on a private session bus with the
// recording stand-in server of notification-server.py (CTest runs this program again as
// platform_notifications_bus) — the calls as a notification server receives them: the app's
// name, the summary, the body escaped only for a server that reads markup, the sound and desktop
// entry hints, and malformed UTF-8 repaired. Run directly, the bus tests skip themselves.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "base/Json.h"
#include "platform/DesktopNotifications.h"

namespace hearthwall {
namespace {

TEST(NotificationMarkup, TagsAndEntitiesInTheTextAreShownAsTheyStand) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain text, quotes \" and ' kept", "plain text, quotes \" and ' kept"},
      {"<b>bold</b> <a href=\"http://x.example\">link</a>",
       "&lt;b&gt;bold&lt;/b&gt; &lt;a href=\"http://x.example\"&gt;link&lt;/a&gt;"},
      {"Tom & Jerry's &amp; iPad", "Tom &amp; Jerry's &amp;amp; iPad"},
      {"<img src=\"file:///etc/passwd\"/>", "&lt;img src=\"file:///etc/passwd\"/&gt;"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escapeNotificationMarkup(text), escaped) << text;
}

TEST(DesktopNotifications, WithoutABusTheCallFailsAsUnavailable) {
  auto notifications = makeFreedesktopNotifications("Hearthwall", "hearthwall", "unix:path=/nonexistent/bus");
  try {
    notifications->capabilities();
    FAIL() << "a bus answered";
  } catch (const DesktopNotificationsError& error) {
    EXPECT_EQ(error.kind(), DesktopNotificationsErrorKind::busUnavailable);
    EXPECT_EQ(error.message(), "sd_bus_start failed: No such file or directory");
  }
}

// The stand-in server's test interface, on the session bus the program was started on.
class RecordingServer : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("HEARTHWALL_FAKE_NOTIFICATION_SERVER") == nullptr) {
      GTEST_SKIP() << "needs the stand-in server (ctest -R platform_notifications_bus)";
    }
    ASSERT_GE(sd_bus_open_user(&bus_), 0);
  }
  void TearDown() override {
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  Json calls() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "com.velm.Hearthwall.Testing.Recorder", "Calls", &error, &reply, "");
    sd_bus_error_free(&error);
    if (r < 0) throw std::runtime_error("Calls failed");
    const char* text = nullptr;
    sd_bus_message_read(reply, "s", &text);
    Json recorded = Json::parse(text);
    sd_bus_message_unref(reply);
    return recorded;
  }

  void announce(const std::vector<std::string>& capabilities) {
    sd_bus_message* request = nullptr;
    sd_bus_message_new_method_call(bus_, &request, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "com.velm.Hearthwall.Testing.Recorder", "SetCapabilities");
    sd_bus_message_open_container(request, 'a', "s");
    for (const auto& capability : capabilities) sd_bus_message_append(request, "s", capability.c_str());
    sd_bus_message_close_container(request);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call(bus_, request, 0, &error, nullptr);
    sd_bus_error_free(&error);
    sd_bus_message_unref(request);
    ASSERT_GE(r, 0);
  }

  sd_bus* bus_ = nullptr;
};

TEST_F(RecordingServer, ANotificationReachesTheServerUnderTheAppsNameWithItsSound) {
  auto notifications = makeFreedesktopNotifications("Hearthwall", "hearthwall");
  announce({"body", "sound"});
  EXPECT_EQ(notifications->capabilities(), (std::vector<std::string>{"body", "sound"}));
  const std::size_t before = calls().size();
  const auto id = notifications->notify({"New device on your network", "Kid's <Tablet> & co joined your network."});
  EXPECT_EQ(id, before + 1) << "the server's own id";

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), before + 1);
  const auto& call = recorded[before];
  EXPECT_EQ(call["app_name"], "Hearthwall");
  EXPECT_EQ(call["replaces_id"], 0);
  EXPECT_EQ(call["app_icon"], "");
  EXPECT_EQ(call["summary"], "New device on your network");
  EXPECT_EQ(call["body"], "Kid's <Tablet> & co joined your network.") << "a server without markup gets plain text";
  EXPECT_EQ(call["actions"], Json::array());
  EXPECT_EQ(call["hints"],
            (Json{{"desktop-entry", "hearthwall"}, {"sound-name", "message-new-instant"}, {"urgency", 1}}));
  EXPECT_EQ(call["expire_timeout"], -1);
}

TEST_F(RecordingServer, AServerThatReadsMarkupGetsTheBodyEscapedAndNeverMalformedText) {
  auto notifications = makeFreedesktopNotifications("Hearthwall", "hearthwall");
  announce({"body", "body-markup", "body-hyperlinks"});
  const std::size_t before = calls().size();
  notifications->notify({"Adult content blocked on <i>Ben</i>", "Hearthwall blocked <a href=\"x\">x</a>&amp;."});
  notifications->notify({std::string("Bad \xff name"), std::string("bytes \xc3 cut")});

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), before + 2);
  EXPECT_EQ(recorded[before]["summary"], "Adult content blocked on <i>Ben</i>") << "the summary is never markup";
  EXPECT_EQ(recorded[before]["body"], "Hearthwall blocked &lt;a href=\"x\"&gt;x&lt;/a&gt;&amp;amp;.");
  EXPECT_EQ(recorded[before + 1]["summary"], "Bad \xEF\xBF\xBD name");
  EXPECT_EQ(recorded[before + 1]["body"], "bytes \xEF\xBF\xBD cut");
}

}  // namespace
}  // namespace hearthwall

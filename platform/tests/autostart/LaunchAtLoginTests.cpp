// Start at login as an XDG autostart entry: the entry's text (with a path that needs quoting), the
// file written and removed in a temporary configuration home, and a failure that says where.
#include <sys/stat.h>

#include <system_error>

#include <gtest/gtest.h>

#include "platform/LaunchAtLogin.h"
#include "testing/Files.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

TEST(AutostartEntry, TheEntryStartsTheProgramWithItsPathQuotedAndEscaped) {
  EXPECT_EQ(autostartEntryText("Hearthwall", "/usr/bin/hearthwall"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Hearthwall\n"
            "Exec=\"/usr/bin/hearthwall\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  // A quote, a dollar sign, a backtick, a percent sign, a backslash and a line break: the quoting
  // rule's escapes, the field-code escape, then the string value's escapes.
  const std::string text = autostartEntryText("Hearthwall", "/opt/my \"apps\"/$HOME/`x`/50%/a\\b\nc");
  EXPECT_NE(text.find("Exec=\"/opt/my \\\\\"apps\\\\\"/\\\\$HOME/\\\\`x\\\\`/50%%/a\\\\\\\\b\\nc\"\n"),
            std::string::npos)
      << text;
}

TEST(AutostartEntry, SwitchingOnWritesTheEntryAndSwitchingOffRemovesIt) {
  TemporaryDirectory home;
  const auto folder = autostartFolder([&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_CONFIG_HOME") return (home.path() / "config").string();
    return std::nullopt;
  });
  EXPECT_EQ(folder, home.path() / "config" / "autostart");
  auto entry = makeAutostartEntry(folder, "hearthwall.desktop", "Hearthwall", "/usr/bin/hearthwall");
  EXPECT_FALSE(entry->isEnabled());

  entry->setEnabled(true);
  EXPECT_TRUE(entry->isEnabled());
  const auto file = folder / "hearthwall.desktop";
  EXPECT_EQ(readFile(file), autostartEntryText("Hearthwall", "/usr/bin/hearthwall"));
  EXPECT_EQ(permissions(file), 0644u);
  entry->setEnabled(true);
  EXPECT_TRUE(entry->isEnabled()) << "switching on twice is no error";

  entry->setEnabled(false);
  EXPECT_FALSE(entry->isEnabled());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_NO_THROW(entry->setEnabled(false)) << "nothing to remove is no error";
}

TEST(AutostartEntry, AFolderThatCannotBeMadeFailsWithItsPath) {
  TemporaryDirectory home;
  writeFile(home.path() / "config", "a file where the folder should be");
  auto entry = makeAutostartEntry(home.path() / "config" / "autostart", "hearthwall.desktop", "Hearthwall",
                                  "/usr/bin/hearthwall");
  try {
    entry->setEnabled(true);
    FAIL() << "the entry was written";
  } catch (const std::system_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("create " + (home.path() / "config" / "autostart").string() + ": ", 0),
              0u)
        << error.what();
  }
  EXPECT_FALSE(entry->isEnabled());
}

TEST(AutostartEntry, TheRunningProgramKnowsItsOwnPath) {
  const std::string path = runningExecutablePath();
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_autostart_tests");
  EXPECT_TRUE(std::filesystem::path(path).is_absolute());
}

}  // namespace
}  // namespace hearthwall

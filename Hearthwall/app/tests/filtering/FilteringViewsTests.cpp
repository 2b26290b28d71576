// The filtering views as widgets over the whole service set on fakes: what a click reaches (Copy
// puts exactly the address on the clipboard, a refused toggle snaps back), and the pictures for
// review under build/screenshots/filtering/.
#include "support/FilteringViewsFixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "Hearthwall/app/filtering/CategoriesScreen.h"
#include "Hearthwall/app/filtering/ConnectivityChecksView.h"
#include "Hearthwall/app/filtering/DNSFilterSettingsSections.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"

namespace hearthwall {
namespace {

using testsupport::FilteringViewsTest;
using testsupport::runningStatus;
using testsupport::shot;

// The names are plain strings, so the compiler cannot catch a misspelt one. The list is kept by
// hand: a symbol that a view starts to use is covered only once it is added here.
TEST(FilteringSymbols, EveryNameTheseViewsUseIsInTheCatalog) {
  for (const char* name : {"eye.slash",
                           "dice",
                           "bubble.left.and.bubble.right",
                           "gamecontroller",
                           "magnifyingglass",
                           "lock.shield",
                           "icloud",
                           "network.badge.shield.half.filled",
                           "exclamationmark.triangle.fill",
                           "exclamationmark.octagon.fill",
                           "info.circle.fill",
                           "xmark",
                           "arrow.clockwise",
                           "chevron.right",
                           "checkmark.circle.fill",
                           "doc.on.doc",
                           "xmark.octagon.fill",
                           "circle",
                           "circle.dashed",
                           "shield.lefthalf.filled"}) {
    EXPECT_TRUE(kit::SymbolCatalog::shared().contains(QString::fromLatin1(name))) << name;
  }
}

TEST_F(FilteringViewsTest, CategoriesScreen) {
  CategoriesScreen screen(new CategoriesViewModel(environment()));
  // A refused download toggle is drawn from the stored value again.
  rig.authenticator->answerNext(AuthenticationResult::Kind::cancelled);
  // The first checkbox in the child tree. It has to start checked: the click unchecks it at once,
  // and only a redraw from the stored value brings the check back for the expectation below.
  auto* toggle = screen.findChildren<QCheckBox*>().front();
  toggle->click();
  rig.settle();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(kit::saveScreenshot(screen, shot("categories"), QSize(760, 1900)));
  // The list server's failure can be copied.
  bool selectable = false;
  // Stays false both when no label carries the text and when the matching one cannot be selected,
  // so either case fails the test.
  for (auto* label : screen.findChildren<kit::PlainTextLabel*>()) {
    if (label->text().contains(QStringLiteral("HTTP 503"))) selectable = label->isSelectable();
  }
  EXPECT_TRUE(selectable);
}

TEST_F(FilteringViewsTest, DNSFilterSettingsAndTheCopyButton) {
  kit::GroupedForm form;
  auto* column = new SectionColumn;
  addDNSFilterSettingsSections(*column, new DNSFilterSettingsViewModel(environment(), access()),
                               new DomainTesterViewModel(environment()));
  form.addWidget(column);
  rig.settle();
  // Other text goes in first, so the address found below can only have come from the click.
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  form.findChild<QToolButton*>(QStringLiteral("copyAddress"))->click();
  const auto* data = QGuiApplication::clipboard()->mimeData();
  EXPECT_EQ(data->text(), QStringLiteral("192.168.1.10"));
  // The exact list of formats: an HTML or rich text copy offered beside the plain one would fail
  // here.
  EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/plain")});
  EXPECT_TRUE(kit::saveScreenshot(form, shot("dns-settings"), QSize(760, 1500)));

  // The checklist is the setup's own view, its outcomes selectable for copying.
  // The view has no meta-object of its own: found by its C++ type.
  const auto checklistOf = [&form]() -> ConnectivityChecksView* {
    for (auto* widget : form.findChildren<QWidget*>()) {
      if (auto* view = dynamic_cast<ConnectivityChecksView*>(widget)) return view;
    }
    return nullptr;
  };
  ASSERT_NE(checklistOf(), nullptr);
  // isVisibleTo asks whether the view would show if the form did, so the answer does not depend on
  // the form itself being on screen.
  EXPECT_FALSE(checklistOf()->isVisibleTo(&form)) << "nothing before the first run";
  QPushButton* run = nullptr;
  // Found by its caption, so rewording the button means changing this string too.
  for (auto* button : form.findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Test Connectivity")) run = button;
  }
  ASSERT_NE(run, nullptr);
  run->click();
  rig.settle();
  // Looked up again instead of kept from before the run, so the test holds no old pointer should
  // the run replace the view.
  auto* checklist = checklistOf();
  ASSERT_NE(checklist, nullptr);
  ASSERT_TRUE(checklist->isVisibleTo(&form));
  int messages = 0;
  for (auto* label : checklist->findChildren<kit::PlainTextLabel*>()) {
    // Empty labels are skipped, and the count is exact: one more selectable text inside the
    // checklist would make it 6 and fail.
    if (!label->text().isEmpty() && label->isSelectable()) ++messages;
  }
  EXPECT_EQ(messages, 5) << "each outcome can be copied";
  EXPECT_TRUE(kit::saveScreenshot(form, shot("dns-settings-checked"), QSize(760, 1700)));

  // The daemon's own words when its server failed can be copied too.
  auto failing = runningStatus();
  // Only the two server fields differ from the running status, and the answer is set before the
  // refresh that is to show it.
  failing.dnsServerRunning = false;
  failing.dnsServerError = "Port 53 is already in use by another program.";
  rig.daemon->answerStatus(failing);
  refresh();
  bool selectable = false;
  for (auto* label : form.findChildren<kit::PlainTextLabel*>()) {
    // Compared whole, unlike the HTTP 503 search: any words added around the daemon's message in
    // the same label would leave the flag false.
    if (label->text() == QString::fromStdString(*failing.dnsServerError)) selectable = label->isSelectable();
  }
  EXPECT_TRUE(selectable);

  // The tester, once per verdict.
  struct Case {
    const char* name;
    std::shared_ptr<Device> device;
    const char* domain;
  };
  // Three cases share example.com and differ only in the device, so there the device decides the
  // verdict. Each name becomes part of a file name and must stay unique, or a later picture
  // overwrites an earlier one.
  const std::vector<Case> cases{{"allowed", nullptr, "example.com"}, {"redirected", phone, "www.google.com"},
                                {"rule", phone, "tiktok.com"},       {"device-blocked", console, "example.com"},
                                {"paused", laptop, "example.com"},   {"invalid", nullptr, "not a domain"}};
  for (const auto& c : cases) {
    // A new form and model for each case, so no verdict or input carries over from the one before.
    kit::GroupedForm testerForm;
    auto* tester = new DomainTesterViewModel(environment());
    auto* testerColumn = new SectionColumn;
    addDomainTesterSection(*testerColumn, tester);
    testerForm.addWidget(testerColumn);
    // A null device becomes nullopt, as in "allowed" and "invalid". Device and domain are both set
    // before the test runs.
    tester->setDeviceID(c.device ? std::optional<UUID>(c.device->id()) : std::nullopt);
    tester->setDomain(QString::fromUtf8(c.domain));
    tester->runTest();
    rig.settle();
    // The expectation covers only the saving; the verdict itself is there to be seen in the
    // picture, the first one named from "tester-allowed".
    EXPECT_TRUE(kit::saveScreenshot(testerForm, shot((std::string("tester-") + c.name).c_str()), QSize(640, 200)));
  }
}

}  // namespace
}  // namespace hearthwall

// The registry of the app's views: each view step adds the factories of its views to the frame's
// slots here (a screen for its sidebar item, the inspector, the banner, the scan button, the
// status badge, the setup, the tray window's content). A slot left empty shows the frame's
// placeholder. One block per view, each with its own includes above it, so that adding one never
// touches another's lines.
#include "Hearthwall/app/frame/FrameSlots.h"

#include <memory>

#include <QPointer>

// People and settings.
#include "Hearthwall/app/devices/NewPersonSheet.h"
#include "Hearthwall/app/kit/WebsiteRulesEditor.h"
#include "Hearthwall/app/people/PeopleScreen.h"
#include "Hearthwall/app/settings/RouterSettingsSection.h"
#include "Hearthwall/app/settings/SettingsScreen.h"
#include "Hearthwall/viewmodels/kit/WebsiteRulesEditorViewModel.h"
#include "Hearthwall/viewmodels/people/ProfileDetailViewModel.h"
// The first-run setup and the activity screen.
#include "Hearthwall/app/activity/ActivityScreen.h"
#include "Hearthwall/app/onboarding/OnboardingView.h"
#include "Hearthwall/viewmodels/activity/ActivityViewModel.h"
#include "Hearthwall/viewmodels/onboarding/OnboardingViewModel.h"

// The network map.
#include "Hearthwall/app/networkmap/NetworkMapScreen.h"
// Devices: the device list and the inspector.
#include "Hearthwall/app/devices/DeviceInspector.h"
#include "Hearthwall/app/devices/DevicesScreen.h"
#include "Hearthwall/viewmodels/frame/RootViewModel.h"

// Filtering and status views.
#include "Hearthwall/app/filtering/CategoriesScreen.h"
#include "Hearthwall/app/filtering/DNSFilterSettingsSections.h"
#include "Hearthwall/app/settings/AppLockSettingsSections.h"
#include "Hearthwall/app/settings/NotificationSettingsSection.h"
#include "Hearthwall/app/status/DiscoveryBanner.h"
#include "Hearthwall/app/status/HelperStatusBadge.h"
#include "Hearthwall/app/status/ScanToolbarItem.h"
#include "Hearthwall/app/tray/TrayView.h"

namespace hearthwall {

namespace {

// What the people screen takes from the device views: the new-person sheet, and the website-rule
// editor over the person's own rules. The editor's model lives as long as the editor; it reads the
// rules anew each time the person's detail reports a save.
PeopleSlots peopleSlots(const ViewEnvironment& environment) {
  PeopleSlots people;
  people.newPerson = [environment](kit::SheetHost& sheets, std::function<void(const UUID&)> created) {
    NewPersonSheet::present(sheets, environment, [created = std::move(created)](std::shared_ptr<Profile> profile) {
      if (profile && created) created(profile->id());
    });
  };
  people.websiteRules = [](ProfileDetailViewModel& detail) -> QWidget* {
    QPointer<ProfileDetailViewModel> owner(&detail);
    auto* model = new WebsiteRulesEditorViewModel(
        [owner] { return owner ? owner->profile()->rules() : std::vector<Rule*>{}; },
        [owner](RuleKind kind, std::string text, std::function<void(Outcome<void>)> done) {
          if (owner) owner->addWebsiteRule(kind, QString::fromStdString(text), std::move(done));
        },
        [owner](const UUID& ruleID) {
          if (owner) owner->deleteRule(ruleID);
        });
    auto* editor = new WebsiteRulesEditor(*model);
    model->setParent(editor);
    QObject::connect(&detail, &ProfileDetailViewModel::changed, editor, [editor] { editor->refresh(); });
    return editor;
  };
  return people;
}

// The settings screen's sections from other views (DNS filter, notifications, app lock), each
// group in its view's order; the router section is the settings screen's own.
SettingsSections settingsSections() {
  SettingsSections sections;
  // Filtering and status views.
  sections.dnsFilter.push_back(makeDNSFilterSettings);
  sections.notifications.push_back(makeNotificationSettings);
  sections.appLock.push_back(makeAppLockSettings);
  return sections;
}

}  // namespace

FrameSlots registeredViews() {
  FrameSlots views;
  // The first-run setup: a fresh assistant for each presentation. Its router step embeds the
  // settings screen's router section, so an OpenWrt router can be connected during the setup.
  views.onboarding = [](const ViewEnvironment& environment, std::function<void()> dismiss) -> QWidget* {
    return new OnboardingView(
        std::make_unique<OnboardingViewModel>(environment, SetupSystem::real(), std::move(dismiss)),
        [environment]() -> QWidget* { return new RouterSettingsSection(environment); });
  };
  // The activity screen, with its export alert on the window's sheets.
  views.screens[SidebarItem::activity] = [](const ScreenContext& context) -> QWidget* {
    return new ActivityScreen(std::make_unique<ActivityViewModel>(context.environment), &context.sheets);
  };

  // People and settings.
  views.screens[SidebarItem::people] = [](const ScreenContext& context) -> QWidget* {
    return new PeopleScreen(context.environment, context.sheets, peopleSlots(context.environment));
  };
  views.screens[SidebarItem::settings] = [](const ScreenContext& context) -> QWidget* {
    auto* screen = new SettingsScreen(context.environment, settingsSections());
    screen->setSheets(&context.sheets);
    return screen;
  };

  // The network map.
  views.screens[SidebarItem::map] = [](const ScreenContext& context) -> QWidget* {
    return new NetworkMapScreen(context.environment, context.root);
  };

  // Devices: the device list shares the window's selected device; the inspector shows it and puts
  // its new person sheet on the window's sheets.
  views.screens[SidebarItem::devices] = [](const ScreenContext& context) -> QWidget* {
    RootViewModel& root = context.root;
    Binding<std::optional<UUID>> selection{[&root] { return root.selectedDeviceID(); },
                                           [&root](std::optional<UUID> id) { root.setSelectedDeviceID(id); }};
    return new DevicesScreen(
        new DevicesScreenViewModel(context.environment, std::move(selection), context.environment.services.defaults));
  };
  views.deviceInspector = [](const ScreenContext& context, std::optional<UUID> deviceID) -> QWidget* {
    kit::SheetHost* sheets = &context.sheets;
    return new DeviceInspector(context.environment, deviceID, {}, [sheets] { return sheets; });
  };

  // Filtering and status views: the categories screen, the daemon badge, the scan button and the
  // discovery banner, the tray window's content (their settings sections: settingsSections()).
  views.screens[SidebarItem::blocklists] = [](const ScreenContext& context) -> QWidget* {
    return new CategoriesScreen(new CategoriesViewModel(context.environment));
  };
  views.statusBadge = [](const ViewEnvironment& environment, std::function<void()> showDetails) -> QWidget* {
    return new HelperStatusBadge(new HelperStatusBadgeViewModel(environment.helperManager, std::move(showDetails),
                                                                nullptr, environment.services.filterSync));
  };
  views.scanToolbarItem = [](const ViewEnvironment& environment) -> QWidget* {
    return new ScanToolbarItem(new ScanToolbarViewModel(environment.services.discovery, *environment.services.clock));
  };
  views.discoveryBanner = [](const ViewEnvironment& environment) -> QWidget* {
    return new DiscoveryBanner(new DiscoveryBannerViewModel(environment.services.discovery));
  };
  views.trayWindow = [](const TrayWindowContext& context) -> QWidget* {
    return new TrayView(new TrayViewModel(context.environment), context.openMainWindow, context.quit);
  };

  return views;
}

}  // namespace hearthwall

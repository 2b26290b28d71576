#pragma once
// The sections this step adds to the settings screen, each drawn from its own view
// model and forwarded to it: the DNS filter ("DNS Filter", "Resolvers and failures", "Point
// devices at this computer", "Test a domain"), the app lock ("App Lock", "Setup") and the
// notifications ("Notifications & Tray"). The settings screen calls these in its order when it
// builds its form (through the factories below); the column takes each view model (it lives as long as the screen). Every
// toggle is drawn from the stored value again at once, so a refused change snaps back. Main thread.
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/viewmodels/AppLockSettingsViewModel.h"
#include "Hearthwall/viewmodels/DNSFilterSettingsViewModel.h"
#include "Hearthwall/viewmodels/DomainTesterViewModel.h"
#include "Hearthwall/viewmodels/NotificationSettingsViewModel.h"

namespace hearthwall {

// A column of form sections, spaced as the grouped form spaces its own: what a settings factory
// hands the settings screen, which places it in its form.
class SectionColumn : public QWidget {
 public:
  explicit SectionColumn(QWidget* parent = nullptr);
  kit::FormSection* addSection(const QString& header = {}, const QString& footer = {});
};

// The four DNS filter sections; the tester is the last one's content. Reads the address at once.
void addDNSFilterSettingsSections(SectionColumn& form, DNSFilterSettingsViewModel* model,
                                  DomainTesterViewModel* tester);
// "Test a domain" alone (the last of the four above).
void addDomainTesterSection(SectionColumn& form, DomainTesterViewModel* tester);
void addAppLockSettingsSections(SectionColumn& form, AppLockSettingsViewModel* model);
// Reads the login entry and asks the desktop at once.
void addNotificationSettingsSection(SectionColumn& form, NotificationSettingsViewModel* model);

// The settings screen's factories: each a column of its sections with their view models made from
// the environment.
QWidget* makeDNSFilterSettings(const ViewEnvironment& environment);
QWidget* makeAppLockSettings(const ViewEnvironment& environment);
QWidget* makeNotificationSettings(const ViewEnvironment& environment);

}  // namespace hearthwall

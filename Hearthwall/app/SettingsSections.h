#pragma once
// The sections this step adds to the settings screen's grouped form, each drawn from its own view
// model and forwarded to it: the DNS filter ("DNS Filter", "Resolvers and failures", "Point
// devices at this computer", "Test a domain"), the app lock ("App Lock", "Setup") and the
// notifications ("Notifications & Menu Bar"). The settings screen calls these in its order when it
// builds its form; the form takes each view model (it lives as long as the screen). Every
// toggle is drawn from the stored value again at once, so a refused change snaps back. Main thread.
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/viewmodels/AppLockSettingsViewModel.h"
#include "Hearthwall/viewmodels/DNSFilterSettingsViewModel.h"
#include "Hearthwall/viewmodels/DomainTesterViewModel.h"
#include "Hearthwall/viewmodels/NotificationSettingsViewModel.h"

namespace hearthwall {

// The four DNS filter sections; the tester is the last one's content. Reads the address at once.
void addDNSFilterSettingsSections(kit::GroupedForm& form, DNSFilterSettingsViewModel* model,
                                  DomainTesterViewModel* tester);
// "Test a domain" alone (the last of the four above).
void addDomainTesterSection(kit::GroupedForm& form, DomainTesterViewModel* tester);
void addAppLockSettingsSections(kit::GroupedForm& form, AppLockSettingsViewModel* model);
// Reads the login entry and asks the desktop at once.
void addNotificationSettingsSection(kit::GroupedForm& form, NotificationSettingsViewModel* model);

// The same, each with its view models made from the environment: what the settings screen calls.
void addDNSFilterSettingsSections(kit::GroupedForm& form, const ViewEnvironment& environment);
void addAppLockSettingsSections(kit::GroupedForm& form, const ViewEnvironment& environment);
void addNotificationSettingsSection(kit::GroupedForm& form, const ViewEnvironment& environment);

}  // namespace hearthwall

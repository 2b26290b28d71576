#pragma once
// The settings screen's "Notifications & Tray" section, drawn from its view model and forwarded
// to it; the column takes the view model. Main thread.
#include "Hearthwall/app/settings/SectionColumn.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "Hearthwall/viewmodels/settings/NotificationSettingsViewModel.h"

namespace hearthwall {

// Reads the login entry and asks the desktop at once.
void addNotificationSettingsSection(SectionColumn& form, NotificationSettingsViewModel* model);

// The settings screen's factory: a column of this section with its view model made from the
// environment.
QWidget* makeNotificationSettings(const ViewEnvironment& environment);

}  // namespace hearthwall

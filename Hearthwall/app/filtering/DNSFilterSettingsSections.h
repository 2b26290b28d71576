#pragma once
// The settings screen's DNS filter sections ("DNS Filter", "Resolvers and failures", "Point
// devices at this computer", "Test a domain"), drawn from their view models and forwarded to them;
// the column takes each view model (it lives as long as the screen). Main thread.
#include "Hearthwall/app/settings/SectionColumn.h"
#include "Hearthwall/viewmodels/filtering/DNSFilterSettingsViewModel.h"
#include "Hearthwall/viewmodels/filtering/DomainTesterViewModel.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"

namespace hearthwall {

// The four DNS filter sections; the tester is the last one's content. Reads the address at once.
void addDNSFilterSettingsSections(SectionColumn& form, DNSFilterSettingsViewModel* model,
                                  DomainTesterViewModel* tester);
// "Test a domain" alone (the last of the four above).
void addDomainTesterSection(SectionColumn& form, DomainTesterViewModel* tester);

// The settings screen's factory: a column of these sections with their view models made from the
// environment.
QWidget* makeDNSFilterSettings(const ViewEnvironment& environment);

}  // namespace hearthwall

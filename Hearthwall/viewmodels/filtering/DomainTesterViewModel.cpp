// The engine's tables name a member "slots", which Qt's keyword macro would rewrite: they come
// before any Qt header.
#include "core/CategoryIndex.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "core/DomainName.h"
#include "core/FilterEngine.h"

#include "Hearthwall/viewmodels/filtering/DomainTesterViewModel.h"

#include <algorithm>

#include "Hearthwall/services/Outcome.h"

namespace hearthwall {

namespace {

// Oldest sighting first, for both the option list and the test's lookup. The stable sort keeps
// devices with equal firstSeen in the order the fetch gave them.
std::vector<std::shared_ptr<Device>> devicesByFirstSeen(ModelContext& context) {
  auto devices = context.fetch<Device>();
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto& a, const auto& b) { return a->firstSeen < b->firstSeen; });
  return devices;
}

}  // namespace

DomainTesterViewModel::DomainTesterViewModel(ViewEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  // The StoreChanges object is a child of this view model and is destroyed with it. A save only
  // signals: deviceOptions() fetches afresh on each call, while a verdict already shown stays
  // until the next test.
  connect(new StoreChanges(this), &StoreChanges::saved, this, &DomainTesterViewModel::changed);
}

std::vector<DomainTesterViewModel::DeviceOption> DomainTesterViewModel::deviceOptions() const {
  std::vector<DeviceOption> options{{std::nullopt, QString::fromUtf8(unknownDevice)}};
  for (const auto& device : devicesByFirstSeen(environment_.mainContext())) {
    options.push_back({device->id(), QString::fromStdString(device->displayName())});
  }
  return options;
}

// Signals only when the button flips between off and on: "" to "y" emits, "y" to "yo" does not.
// The last result stays in place while the text is edited.
void DomainTesterViewModel::setDomain(const QString& text) {
  if (text == domain_) return;
  // Read before the assignment, since testEnabled() looks at domain_ itself.
  const bool wasEnabled = testEnabled();
  domain_ = text;
  if (wasEnabled != testEnabled()) emit changed();
}

void DomainTesterViewModel::runTest() {
  const auto domain = DomainName::normalize(domain_.toStdString());
  if (!domain) {
    result_ = QString::fromUtf8(invalidDomain);
    emit changed();
    return;
  }
  FilterConfiguration configuration;
  try {
    // A throw here becomes the result line, so an earlier verdict is not left standing as the
    // answer to this test.
    configuration = environment_.services.filterSync->buildConfiguration();
  } catch (...) {
    result_ = QString::fromStdString(describe(std::current_exception()));
    emit changed();
    return;
  }
  const FilterEngine engine(configuration, CategoryIndex::empty());
  // Stays empty for the unknown device, for a chosen device no longer in the store and for one
  // without a MAC address; the engine gets the same input in all three cases.
  std::optional<MACAddress> mac;
  if (deviceID_) {
    for (const auto& device : devicesByFirstSeen(environment_.mainContext())) {
      if (device->id() != *deviceID_) continue;
      const auto macs = device->macs();
      if (!macs.empty()) mac = macs.front();
      break;
    }
  }
  const auto verdict = engine.evaluate(*domain, mac, environment_.services.clock->now());
  result_ = verdictText(verdict, QString::fromStdString(*domain));
  emit changed();
}

QString DomainTesterViewModel::verdictText(const FilterVerdict& verdict, const QString& domain) {
  using Action = FilterVerdict::Action::Kind;
  using Reason = FilterVerdict::Reason::Kind;
  // Allow and rewrite return here; only a block goes on to the second switch, where the reason
  // picks the wording.
  switch (verdict.action.kind) {
    case Action::allow: return QStringLiteral("✅ ") + domain + QStringLiteral(" is allowed.");
    case Action::rewrite:
      return QStringLiteral("🔁 ") + domain + QStringLiteral(" is redirected to ") +
             QString::fromStdString(verdict.action.to) + QStringLiteral(" (SafeSearch / Restricted Mode).");
    case Action::block: break;
  }
  // U+26D4 with the emoji variation selector; the pause sign goes without one.
  const QString blocked = QStringLiteral("\u26D4\uFE0F ");
  switch (verdict.reason.kind) {
    case Reason::deviceBlocked: return blocked + QStringLiteral("Everything is blocked for this device.");
    case Reason::devicePaused: return QStringLiteral("\u23F8 This device is paused.");
    case Reason::domainRule: return blocked + domain + QStringLiteral(" is blocked by a website rule.");
    case Reason::allowListMode: return blocked + domain + QStringLiteral(" isn't on this person's allowed list.");
    case Reason::category: {
      // The length is passed along with the pointer, so the text need not end in a null character.
      const auto raw = toStored(verdict.reason.matchedCategory);
      return blocked + domain + QStringLiteral(" is blocked by the ") +
             QString::fromUtf8(raw.data(), qsizetype(raw.size())) + QStringLiteral(" category.");
    }
    default: return blocked + domain + QStringLiteral(" is blocked.");
  }
}

}  // namespace hearthwall

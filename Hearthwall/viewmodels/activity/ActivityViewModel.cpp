#include "Hearthwall/viewmodels/activity/ActivityViewModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include <QPointer>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "Hearthwall/viewmodels/kit/Formatters.h"
#include "Hearthwall/viewmodels/kit/ObservedValue.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "core/Enumerations.h"
#include "platform/AtomicFile.h"

namespace hearthwall {

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// A failed write names the file the user chose, not the temporary one beside it that the atomic
// write was making: "Couldn't save “/home/ada/activity.csv”: Permission denied."
QString exportWriteError(const std::string& path, const Outcome<void>& written) {
  const auto system = written.errorAs<std::system_error>();
  const std::string reason = system ? system->code().message() : written.errorDescription();
  return QStringLiteral("Couldn't save \u201c") + text(path) + QStringLiteral("\u201d: ") + text(reason) +
         QStringLiteral(".");
}

QString fromICU(const icu::UnicodeString& value) {
  return QString(reinterpret_cast<const QChar*>(value.getBuffer()), value.length());
}

}  // namespace

ResultBadge resultBadge(QueryResult result, const std::optional<BlockCategory>& category) {
  switch (result) {
    case QueryResult::allowed: return {QStringLiteral("Allowed"), ViewTint::green};
    case QueryResult::blocked:
      if (!category) return {QStringLiteral("Blocked"), ViewTint::red};
      return {text(title(*category)), isBypassCategory(*category) ? ViewTint::purple : ViewTint::red};
    case QueryResult::rewritten: return {QStringLiteral("SafeSearch"), ViewTint::blue};
    case QueryResult::deviceBlocked: return {QStringLiteral("Device blocked"), ViewTint::red};
    case QueryResult::scheduled: return {QStringLiteral("Scheduled"), ViewTint::indigo};
  }
  return {};
}

QString resultLabel(const std::string& key) {
  const auto result = fromStored<QueryResult>(key);
  if (!result) return text(key);
  switch (*result) {
    case QueryResult::allowed: return QStringLiteral("Allowed");
    case QueryResult::blocked: return QStringLiteral("Blocked");
    case QueryResult::rewritten: return QStringLiteral("SafeSearch");
    case QueryResult::deviceBlocked: return QStringLiteral("Device off");
    case QueryResult::scheduled: return QStringLiteral("Scheduled");
  }
  return text(key);
}

QString categoryLabel(const std::string& key) {
  const auto category = fromStored<BlockCategory>(key);
  return category ? text(title(*category)) : text(key);
}

ActivitySummary makeActivitySummary(const QueryStats& stats,
                                    const std::function<QString(const std::string&)>& deviceLabel,
                                    const QLocale& locale) {
  ActivitySummary summary;
  summary.total = countText(stats.total, locale);
  for (const auto& count : stats.byResult) {
    summary.resultLines << resultLabel(count.key) + QStringLiteral(": ") + QString::number(count.count);
  }
  const auto column = [&](const char* title, const std::vector<QueryStats::Count>& counts, const auto& label) {
    ActivitySummary::Column result{QString::fromUtf8(title), {}};
    const std::size_t shown = std::min(counts.size(), ActivitySummary::shownItems);
    for (std::size_t index = 0; index < shown; ++index) {
      result.items.push_back({counts[index].key, label(counts[index].key), countText(counts[index].count, locale)});
    }
    return result;
  };
  summary.columns.push_back(column("Top websites", stats.topDomains, [](const std::string& key) { return text(key); }));
  summary.columns.push_back(column("Devices", stats.byDevice, deviceLabel));
  summary.columns.push_back(column("Categories", stats.byCategory, categoryLabel));
  return summary;
}

struct ActivityTimeFormatter::Parts {
  std::unique_ptr<icu::DateFormat> format;
};

ActivityTimeFormatter::ActivityTimeFormatter(const QLocale& locale, const QByteArray& timeZone)
    : parts_(std::make_unique<Parts>()) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale icuLocale(locale.name().toUtf8().constData());
  parts_->format.reset(icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(u"MMMdjmmss"), icuLocale, status));
  if (U_FAILURE(status)) parts_->format.reset();
  if (parts_->format && !timeZone.isEmpty()) {
    parts_->format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone.constData())));
  }
}

ActivityTimeFormatter::~ActivityTimeFormatter() = default;
ActivityTimeFormatter::ActivityTimeFormatter(ActivityTimeFormatter&&) noexcept = default;
ActivityTimeFormatter& ActivityTimeFormatter::operator=(ActivityTimeFormatter&&) noexcept = default;

QString ActivityTimeFormatter::format(Moment moment) const {
  if (!parts_->format) return QString::number(moment.unixSeconds(), 'f', 0);
  icu::UnicodeString result;
  parts_->format->format(moment.unixSeconds() * 1000.0, result);
  return fromICU(result);
}

QString activityExportFileName(Moment now) {
  using namespace std::chrono;
  const sys_days day(days(static_cast<int>(std::floor(now.unixSeconds() / 86400.0))));
  const year_month_day date(day);
  char name[64];
  std::snprintf(name, sizeof name, "Hearthwall activity %04d-%02u-%02u.csv", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return QString::fromUtf8(name);
}

ActivityViewModel::ActivityViewModel(ViewEnvironment environment, QObject* parent)
    : ActivityViewModel(std::move(environment), Options{makeCurrentCalendar(), appLocale(), {}}, parent) {}

ActivityViewModel::ActivityViewModel(ViewEnvironment environment, Options options, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      options_(std::move(options)),
      times_(options_.locale, options_.timeZone),
      reload_(environment_.services.work->main(), reloadPeriod,
              [activity = environment_.services.activity](std::function<void()> finished) {
                activity->load(std::nullopt, true, std::move(finished));
              }) {
  if (!options_.calendar) options_.calendar = makeCurrentCalendar();
  const auto& activity = *environment_.services.activity;
  const auto redraw = [this](const auto&) { emit changed(); };
  follow(activity.entries(), this, redraw);
  follow(activity.stats(), this, redraw);
  follow(activity.isLoading(), this, redraw);
  follow(activity.error(), this, [this](const std::optional<std::string>& error) {
    // A failed load while the daemon was last seen running: it may have stopped since the last
    // status. Reading the status now turns the screens to what holds within moments, not at the
    // next poll.
    if (error && environment_.helperManager->state().get().kind() == HelperState::Kind::running) {
      environment_.helperManager->refresh();
    }
    emit changed();
  });
  follow(activity.hasMore(), this, redraw);
  follow(activity.range(), this, redraw);
  follow(activity.deviceFilter(), this, redraw);
  follow(activity.resultFilter(), this, redraw);
  follow(activity.search(), this, redraw);
  follow(environment_.helperManager->state(), this, redraw);
  connect(new StoreChanges(this), &StoreChanges::saved, this, &ActivityViewModel::changed);
}

std::vector<std::shared_ptr<Device>> ActivityViewModel::storedDevices() const {
  auto devices = environment_.mainContext().fetch<Device>();
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto& a, const auto& b) { return a->firstSeen < b->firstSeen; });
  return devices;
}

std::map<std::string, std::string> ActivityViewModel::deviceNames() const {
  std::map<std::string, std::string> names;
  // emplace keeps the first: the oldest device wins a shared id text.
  for (const auto& device : storedDevices()) names.emplace(device->id().description(), device->displayName());
  return names;
}

QString ActivityViewModel::deviceName(const QueryLogEntry& entry) const {
  if (entry.deviceID) {
    const auto names = deviceNames();
    const auto found = names.find(entry.deviceID->description());
    if (found != names.end()) return text(found->second);
  }
  return text(entry.clientIP);
}

QString ActivityViewModel::deviceLabel(const std::string& key) const {
  const auto names = deviceNames();
  const auto found = names.find(key);
  return found != names.end() ? text(found->second) : text(key);
}

std::vector<ActivityViewModel::Row> ActivityViewModel::rows() const {
  const auto names = deviceNames();
  std::vector<Row> rows;
  for (const auto& entry : environment_.services.activity->entries().get()) {
    QString device = text(entry.clientIP);
    if (entry.deviceID) {
      const auto found = names.find(entry.deviceID->description());
      if (found != names.end()) device = text(found->second);
    }
    rows.push_back(
        {times_.format(entry.timestamp), device, text(entry.domain), resultBadge(entry.result, entry.category)});
  }
  return rows;
}

std::optional<ActivitySummary> ActivityViewModel::summary() const {
  const auto& activity = *environment_.services.activity;
  if (!activity.stats().get() || activity.error().get()) return std::nullopt;
  const auto names = deviceNames();
  auto summary = makeActivitySummary(
      *activity.stats().get(),
      [&names](const std::string& key) {
        const auto found = names.find(key);
        return found != names.end() ? text(found->second) : text(key);
      },
      options_.locale);
  if (const auto gap = recordingGap()) summary.caveat = gap->caveat;
  return summary;
}

ActivityViewModel::Panel ActivityViewModel::panel() const {
  const auto& activity = *environment_.services.activity;
  if (const auto& error = activity.error().get()) {
    const auto& state = environment_.helperManager->state().get();
    QString why = QStringLiteral("The helper isn't running. Install or approve it in Settings.");
    if (state.kind() == HelperState::Kind::running) {
      why = text(*error);
    } else if (const auto step = state.setUpStep()) {
      why = text(*step);
    }
    return {Panel::Kind::unavailable, QStringLiteral("Activity unavailable"),
            QStringLiteral("exclamationmark.triangle"), why};
  }
  if (activity.entries().get().empty() && !activity.isLoading().get()) {
    // An empty list is an all-clear only when every lookup the filter stopped would be in it.
    if (const auto gap = recordingGap()) {
      return {Panel::Kind::notRecording, gap->panelTitle, QStringLiteral("exclamationmark.triangle"),
              gap->panelDescription};
    }
    return {Panel::Kind::empty, QStringLiteral("Nothing here"), QStringLiteral("checkmark.shield"),
            QStringLiteral("No blocked, redirected or scheduled lookups match these filters.")};
  }
  return {};
}

ActivityViewModel::Problem ActivityViewModel::problem() const {
  const auto& state = environment_.helperManager->state().get();
  if (state.kind() == HelperState::Kind::unknown) return Problem::unknown;
  if (state.kind() != HelperState::Kind::running) return Problem::helperNotRunning;
  const auto& status = *state.status();
  if (!status.dnsServerRunning) return status.dnsEnabled == false ? Problem::filterOff : Problem::filterDown;
  if (!status.dnsServerError) return Problem::none;
  return isQueryLogGap(*status.dnsServerError) ? Problem::logGap : Problem::configuration;
}

std::optional<ActivityViewModel::RecordingGap> ActivityViewModel::recordingGap() const {
  const auto& state = environment_.helperManager->state().get();
  switch (problem()) {
    // Before the first answer nothing is known either way; a configuration problem leaves the
    // log whole.
    case Problem::none:
    case Problem::unknown:
    case Problem::configuration: return std::nullopt;
    case Problem::helperNotRunning: {
      const auto step = state.setUpStep();
      return RecordingGap{
          QStringLiteral("DNS filter not running"),
          step ? text(*step) : QStringLiteral("The helper isn't running. Install or approve it in Settings."),
          QStringLiteral("Nothing is filtered or counted while the helper isn't running.")};
    }
    case Problem::filterOff:
      return RecordingGap{
          QStringLiteral("DNS filter off"),
          QStringLiteral("Lookups aren't filtered or logged while the DNS filter is switched off in Settings."),
          QStringLiteral("Nothing is filtered or counted while the DNS filter is off.")};
    case Problem::filterDown:
      return RecordingGap{QStringLiteral("DNS filter not running"),
                          text(environment_.helperManager->filterProblem().value_or("The DNS filter isn't running.")),
                          QStringLiteral("Nothing is filtered or counted while the DNS filter is down.")};
    case Problem::logGap:
      // The daemon's words stand above the table (logNotice); here what they mean for the list.
      return RecordingGap{QStringLiteral("Activity may be incomplete"),
                          QStringLiteral("Lookups the filter stopped while the log wasn't writing aren't listed here."),
                          QStringLiteral("May be incomplete: lookups the log missed aren't counted.")};
  }
  return std::nullopt;
}

std::optional<QString> ActivityViewModel::logNotice() const {
  const auto& state = environment_.helperManager->state().get();
  if (state.kind() != HelperState::Kind::running) return std::nullopt;
  const auto& status = *state.status();
  if (!status.dnsServerRunning || !status.dnsServerError) return std::nullopt;
  return text(*status.dnsServerError);
}

bool ActivityViewModel::showsLoadOlder() const { return environment_.services.activity->hasMore().get(); }
bool ActivityViewModel::isLoading() const { return environment_.services.activity->isLoading().get(); }

std::vector<ActivityViewModel::RangeOption> ActivityViewModel::rangeOptions() {
  using Range = ActivityService::Range;
  return {{Range::hour, QStringLiteral("Last hour")},
          {Range::day, QStringLiteral("Last 24 hours")},
          {Range::week, QStringLiteral("Last 7 days")},
          {Range::month, QStringLiteral("Last 30 days")}};
}

std::vector<ActivityViewModel::ResultOption> ActivityViewModel::resultOptions() {
  // Allowed lookups are not logged, so they are not offered.
  return {{std::nullopt, QStringLiteral("All results")},
          {QueryResult::blocked, QStringLiteral("Blocked")},
          {QueryResult::rewritten, QStringLiteral("SafeSearch")},
          {QueryResult::deviceBlocked, QStringLiteral("Device blocked/paused")},
          {QueryResult::scheduled, QStringLiteral("Scheduled")}};
}

std::vector<ActivityViewModel::DeviceOption> ActivityViewModel::deviceOptions() const {
  std::vector<DeviceOption> options{{std::nullopt, QStringLiteral("All devices")}};
  for (const auto& device : storedDevices()) options.push_back({device->id(), text(device->displayName())});
  return options;
}

ActivityService::Range ActivityViewModel::range() const { return environment_.services.activity->range().get(); }
std::optional<UUID> ActivityViewModel::deviceFilter() const {
  return environment_.services.activity->deviceFilter().get();
}
std::optional<QueryResult> ActivityViewModel::resultFilter() const {
  return environment_.services.activity->resultFilter().get();
}
QString ActivityViewModel::search() const { return text(environment_.services.activity->search().get()); }

void ActivityViewModel::setRange(ActivityService::Range range) { environment_.services.activity->setRange(range); }
void ActivityViewModel::setDeviceFilter(std::optional<UUID> device) {
  environment_.services.activity->setDeviceFilter(device);
}
void ActivityViewModel::setResultFilter(std::optional<QueryResult> result) {
  environment_.services.activity->setResultFilter(result);
}
void ActivityViewModel::setSearch(const QString& text) {
  environment_.services.activity->setSearch(text.toStdString());
}

void ActivityViewModel::refresh() { environment_.services.activity->load(std::nullopt, true); }
void ActivityViewModel::loadOlder() { environment_.services.activity->loadMore(); }

QString ActivityViewModel::exportFileName() const {
  const Clock* clock = environment_.services.clock ? environment_.services.clock : &systemClock();
  return activityExportFileName(clock->now());
}

void ActivityViewModel::exportTo(const std::string& path) {
  // The names as they are now: the file shows the household as it was when the user asked.
  auto names = std::make_shared<const std::map<std::string, std::string>>(deviceNames());
  BackgroundWork* work = environment_.services.work;
  environment_.services.activity->fetchAllForExport(
      ActivityService::exportLimit,
      [self = QPointer<ActivityViewModel>(this), names, work, path](Outcome<std::vector<QueryLogEntry>> fetched) {
        if (!fetched.ok()) {
          if (self) self->setExportError(text(fetched.errorDescription()));
          return;
        }
        auto csv = std::make_shared<const std::string>(
            ActivityService::exportCSV(fetched.value(), [&names](const QueryLogEntry& entry) {
              if (entry.deviceID) {
                const auto found = names->find(entry.deviceID->description());
                if (found != names->end()) return found->second;
              }
              return entry.clientIP;
            }));
        // The write belongs to the worker: it finishes also when the screen has gone.
        work->run([csv, path] { writeFileAtomically(path, *csv, 0644); },
                  [self, path](Outcome<void> written) {
                    if (!self) return;
                    if (!written.ok()) {
                      self->setExportError(exportWriteError(path, written));
                    } else {
                      emit self->exported(QString::fromStdString(path));
                    }
                  });
      });
}

void ActivityViewModel::dismissExportError() { setExportError(std::nullopt); }

void ActivityViewModel::setExportError(std::optional<QString> error) {
  if (error == exportError_) return;
  exportError_ = std::move(error);
  emit exportErrorChanged();
}

}  // namespace hearthwall

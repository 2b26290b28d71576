#pragma once
// The activity screen's logic over the activity service: the four filters (written to the service,
// which reloads by itself), the table's rows with each entry's device named from the store (its
// client address when no stored device matches), the summary's columns and the result badges, the
// "Nothing here" and "Activity unavailable" panels, "Load Older Entries", a reload of the newest
// page every 15 s while the screen is shown, and the CSV export: its proposed file name, the fetch
// of every matching entry (the service's), the atomic write on a worker and the "Export failed"
// alert. Everything from the log (domains, addresses, error texts) is handed on as plain text.
//
// One per activity screen, on the main thread; the fetch and the write outlive the screen and
// reach it again only while it exists.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include "Hearthwall/services/ActivityService.h"
#include "Hearthwall/viewmodels/kit/PollLoop.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "Hearthwall/viewmodels/kit/ViewTint.h"
#include "platform/Calendar.h"

namespace hearthwall {

// The coloured capsule of a result.
struct ResultBadge {
  QString text;
  ViewTint tint = ViewTint::red;
  friend bool operator==(const ResultBadge&, const ResultBadge&) = default;
};
// "Allowed" green, "Blocked" or the category's title red (purple for a bypass category),
// "SafeSearch" blue, "Device blocked" red, "Scheduled" indigo. The category counts only for a block.
ResultBadge resultBadge(QueryResult result, const std::optional<BlockCategory>& category);

// The summary strip above the table.
struct ActivitySummary {
  struct Item {
    std::string key;
    QString label;
    QString count;  // with the locale's grouping
  };
  struct Column {
    QString title;
    // The first five in the daemon's order; empty shows the dash.
    std::vector<Item> items;
  };
  static constexpr const char* stoppedTitle = "Stopped";
  static constexpr const char* emptyMark = "—";
  static constexpr std::size_t shownItems = 5;

  QString total;
  // Why the counts are not the whole story (the filter down or off, the log missing lookups);
  // nothing while they are.
  std::optional<QString> caveat;
  // "Blocked: 12", one per result count, plain digits.
  QStringList resultLines;
  // "Top websites", "Devices", "Categories".
  std::vector<Column> columns;
};
// A result key's label ("rewritten" is "SafeSearch", "deviceBlocked" "Device off"); an unknown key
// as it stands.
QString resultLabel(const std::string& key);
// A category key's title; an unknown key as it stands.
QString categoryLabel(const std::string& key);
ActivitySummary makeActivitySummary(const QueryStats& stats,
                                    const std::function<QString(const std::string&)>& deviceLabel,
                                    const QLocale& locale);

// The "Time" cell: abbreviated month, day, time with seconds, no year, as the locale arranges them
// ("Dec 11, 11:30:05 PM" in US English), in the time zone (an IANA name; empty: the system's).
// Made once per screen: building the locale's pattern is the costly part of a table of 200 rows.
class ActivityTimeFormatter {
 public:
  ActivityTimeFormatter(const QLocale& locale, const QByteArray& timeZone = {});
  ~ActivityTimeFormatter();
  ActivityTimeFormatter(ActivityTimeFormatter&&) noexcept;
  ActivityTimeFormatter& operator=(ActivityTimeFormatter&&) noexcept;
  QString format(Moment moment) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};
inline QString activityTimeText(Moment moment, const QLocale& locale, const QByteArray& timeZone = {}) {
  return ActivityTimeFormatter(locale, timeZone).format(moment);
}
// "Hearthwall activity 2026-12-11.csv", dated by the UTC date at `now`, as the rows' times are
// written in the file, whatever the local date is.
QString activityExportFileName(Moment now);

class ActivityViewModel : public QObject {
  Q_OBJECT

 public:
  struct Row {
    QString time;
    QString device;
    QString domain;
    ResultBadge badge;
  };
  struct Panel {
    // notRecording: an empty list that says nothing of the network (the filter is down or off, or
    // the log is missing lookups), shown in place of the empty panel's all-clear.
    enum class Kind { none, unavailable, empty, notRecording };
    Kind kind = Kind::none;
    QString title;
    QString symbol;
    QString description;
  };
  struct DeviceOption {
    std::optional<UUID> id;  // none: all devices
    QString title;
  };
  struct ResultOption {
    std::optional<QueryResult> result;  // none: all results
    QString title;
  };
  struct RangeOption {
    ActivityService::Range range;
    QString title;
  };

  static constexpr std::chrono::seconds reloadPeriod{15};
  static constexpr const char* title = "Activity";
  static constexpr const char* searchPrompt = "Website";
  static constexpr const char* loadOlderLabel = "Load Older Entries";
  static constexpr const char* exportLabel = "Export CSV";
  static constexpr const char* exportSymbol = "square.and.arrow.up";
  static constexpr const char* exportHelp = "Export these entries as a CSV file";
  static constexpr const char* refreshLabel = "Refresh";
  static constexpr const char* refreshSymbol = "arrow.clockwise";
  static constexpr const char* exportAlertTitle = "Export failed";
  static constexpr const char* exportAlertButton = "OK";

  struct Options {
    // The calendar that dates the export's file name: the user's time zone.
    std::shared_ptr<const Calendar> calendar;
    QLocale locale;
    // The "Time" cells' zone (an IANA name); empty: the system's.
    QByteArray timeZone;
  };

  ActivityViewModel(ViewEnvironment environment, Options options, QObject* parent = nullptr);
  explicit ActivityViewModel(ViewEnvironment environment, QObject* parent = nullptr);

  // The screen is shown: a fresh page now and every 15 s after the previous load ended, until
  // the model goes.
  void start() { reload_.start(); }
  bool isReloading() const { return reload_.isRunning(); }

  std::vector<Row> rows() const;
  // The summary, only while statistics are held and no load has failed; with its caveat while the
  // log can't be whole.
  std::optional<ActivitySummary> summary() const;
  Panel panel() const;
  // What the daemon says is wrong while it keeps filtering (a full disk pausing the log, entries
  // dropped under a flood, a saved configuration it couldn't read): its own words, shown above the
  // table so that a quiet list isn't taken for a quiet network. Nothing while all is well, or while
  // the filter itself is down (the status badge says that).
  std::optional<QString> logNotice() const;

  // What stands between the list and the household's whole story, by kind. A problem of the
  // saved configuration (damaged, or not saved for a full disk) is not a gap in the log: the log
  // still records every lookup the filter stops, so only the daemon's words (logNotice) say it.
  enum class Problem {
    none,
    // Nothing answered yet.
    unknown,
    // The helper isn't running (or can't be reached from this account).
    helperNotRunning,
    // The DNS filter is switched off in the configuration.
    filterOff,
    // The DNS filter is on but its server is down.
    filterDown,
    // The daemon filters, with a problem of its configuration.
    configuration,
    // The daemon filters, and its log is paused, dropping entries or not open.
    logGap,
  };
  Problem problem() const;

  // Why the log can't show every lookup the filter stopped: the filter is down or switched off,
  // or the log is paused or dropping entries; nothing while it can.
  struct RecordingGap {
    QString panelTitle;
    QString panelDescription;
    QString caveat;
  };
  std::optional<RecordingGap> recordingGap() const;
  bool showsLoadOlder() const;
  bool isLoading() const;

  // Filters, read from and written to the service.
  static std::vector<RangeOption> rangeOptions();
  static std::vector<ResultOption> resultOptions();
  // "All devices", then every stored device oldest first.
  std::vector<DeviceOption> deviceOptions() const;
  ActivityService::Range range() const;
  std::optional<UUID> deviceFilter() const;
  std::optional<QueryResult> resultFilter() const;
  QString search() const;
  void setRange(ActivityService::Range range);
  void setDeviceFilter(std::optional<UUID> device);
  void setResultFilter(std::optional<QueryResult> result);
  void setSearch(const QString& text);

  void refresh();
  void loadOlder();

  // The device-id text (upper case) to the stored device's name, oldest device first winning.
  std::map<std::string, std::string> deviceNames() const;
  // The entry's device name, else its client address.
  QString deviceName(const QueryLogEntry& entry) const;
  // A statistics key's label: a stored device's name, else the key.
  QString deviceLabel(const std::string& key) const;

  // The export: the name proposed for the file, and the export itself to a path the user chose.
  // Completes in the background; a failure shows in exportError.
  QString exportFileName() const;
  void exportTo(const std::string& path);
  const std::optional<QString>& exportError() const { return exportError_; }
  void dismissExportError();

 signals:
  // Anything the screen shows from the service or the store changed.
  void changed();
  void exportErrorChanged();
  // An export wrote its file.
  void exported(const QString& path);

 private:
  std::vector<std::shared_ptr<Device>> storedDevices() const;
  void setExportError(std::optional<QString> error);

  ViewEnvironment environment_;
  Options options_;
  ActivityTimeFormatter times_;
  PollLoop reload_;
  std::optional<QString> exportError_;
};

}  // namespace hearthwall

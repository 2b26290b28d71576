#pragma once
// The device list's logic: one row per stored device with its name, access, person, type,
// address, vendor, connection and last sighting; the search (name, host name, address, vendor,
// person, first MAC text), the "Show Offline" switch ("devices.showOffline"), the four sort keys
// with their reversal, the two empty states, the row's context menu and the one-minute clock that
// lets access states and "Last Seen" texts move on while no record changes. The selection is the
// main window's. Main thread only.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/services/AppLock.h"
#include "Hearthwall/viewmodels/devices/AccessControlsViewModel.h"
#include "Hearthwall/viewmodels/kit/ViewClock.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "base/UUID.h"
#include "platform/SettingsSuite.h"

namespace hearthwall {

class Device;

class DevicesScreenViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view showOfflineKey = "devices.showOffline";
  static constexpr const char* searchPrompt = "Name, IP, vendor, person";
  static constexpr const char* showOfflineTitle = "Show Offline";
  static constexpr const char* showOfflineSymbol = "eye";
  static constexpr const char* showOfflineHelp = "Show devices that aren't currently online";
  static constexpr const char* thisComputerBadge = "This computer";
  static constexpr const char* emptyTitle = "No devices yet";
  static constexpr const char* emptySymbol = "antenna.radiowaves.left.and.right";
  static constexpr const char* emptyDescription = "Hearthwall is scanning your network.";
  static constexpr const char* noResultsSymbol = "magnifyingglass";
  // How often the list is judged anew while no record changes.
  static constexpr int clockSeconds = 60;

  // The sortable columns.
  enum class SortKey { name, type, ipAddress, lastSeen };
  struct SortComparator {
    SortKey key = SortKey::ipAddress;
    bool ascending = true;
    friend bool operator==(const SortComparator&, const SortComparator&) = default;
  };

  // How a cell's text is coloured.
  enum class Tone { primary, secondary, green, orange, indigo, red };
  struct Cell {
    QString text;
    Tone tone = Tone::primary;
    friend bool operator==(const Cell&, const Cell&) = default;
  };

  struct Row {
    UUID id;
    QString name;                 // the display name, plain text
    bool isOnline = false;        // the dot: green, else grey
    QString typeSymbol;           // the type's symbol
    bool isThisComputer = false;  // the "This computer" badge
    Cell access, person, type, address, vendor, connection, lastSeen;
  };

  enum class EmptyState { none, noDevices, noResults };

  // What a screen reader says of a row, whose name cell is drawn: "name, Online, person, access"
  // ("Unassigned" with no person, "Allowed" for an allowed device), then "This computer" for
  // this computer.
  static QString spokenRow(const Row& row);

  // `selection` is the main window's selected device; `defaults` holds "devices.showOffline".
  DevicesScreenViewModel(ViewEnvironment environment, Binding<std::optional<UUID>> selection,
                         std::shared_ptr<SettingsSuite> defaults, ViewClock clock = {}, QObject* parent = nullptr);
  ~DevicesScreenViewModel() override;

  const QString& search() const { return search_; }
  void setSearch(const QString& text);
  bool showOffline() const { return showOffline_; }
  void setShowOffline(bool shown);
  const std::vector<SortComparator>& sortOrder() const { return sortOrder_; }
  void setSortOrder(std::vector<SortComparator> order);
  // A click on a column's header: its key first, ascending; the same key again reverses it.
  void sortBy(SortKey key);
  // The column's sort key; nothing for the four columns that cannot be sorted.
  static std::optional<SortKey> sortKey(int column);

  // The rows shown, judged at the clock's current moment.
  std::vector<Row> rows() const;
  EmptyState emptyState() const;
  // The no-results state's title and description for the current search.
  QString noResultsTitle() const;
  static QString noResultsDescription();

  std::optional<UUID> selection() const { return selection_.get(); }
  void select(std::optional<UUID> id) { selection_.set(id); }

  // The context menu of the rows with these ids: the device's access menu for exactly one stored
  // device, else nothing.
  std::vector<AccessMenuItem> contextMenu(const std::vector<UUID>& ids) const;
  void performMenuAction(const UUID& id, AccessAction action);

  // The minute clock's tick: everything is judged anew.
  void tick();

  // The texts the search runs over, for a query already trimmed and lower-cased.
  static bool matchesSearch(const Device& device, const QString& query);
  // The search as the query: spaces and tabs trimmed at both ends (line breaks kept), lower-cased.
  static QString queryText(const QString& search);

 signals:
  void changed();

 private:
  std::vector<std::shared_ptr<Device>> visibleDevices() const;
  Row row(const Device& device, Moment now, const Calendar& calendar) const;

  ViewEnvironment environment_;
  Binding<std::optional<UUID>> selection_;
  std::shared_ptr<SettingsSuite> defaults_;
  ViewClock clock_;
  QString search_;
  bool showOffline_ = true;
  std::vector<SortComparator> sortOrder_{{SortKey::ipAddress, true}};
};

}  // namespace hearthwall

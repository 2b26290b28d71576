#pragma once
// The categories screen: the eight block categories in their fixed order, each with the people
// who block it, its built-in set and its downloadable list (the stored record, the daemon's
// report on it), and the one button that has the daemon download every list again. The sections
// (CategorySectionViewModel) switch a list's download, change or restore its source address
// (through the app lock and the repository's https check: the address decides what the daemon
// downloads) and show what the daemon last reported.
//
// Main thread only. The screen follows the daemon manager's state and every store save; a refresh
// started here runs to its end even when the screen goes.
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "Hearthwall/viewmodels/kit/Formatters.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"

namespace hearthwall {

// What the screen hands each section.
struct CategoryData {
  BlockCategory category = BlockCategory::adult;
  // The first stored list of the category (by category text), if any.
  std::shared_ptr<Blocklist> blocklist;
  // The daemon's report on the category's list, only while the daemon runs.
  std::optional<BlocklistStatus> status;
  // The names of the people who block the category, sorted by name.
  QStringList usedBy;
};

class CategorySectionViewModel : public QObject {
  Q_OBJECT

 public:
  CategorySectionViewModel(ViewEnvironment environment, CategoryData data, QObject* parent = nullptr);

  BlockCategory category() const { return data_.category; }
  QString title() const;
  QString symbol() const;
  // "Nobody", one name, or the names as the locale lists them.
  QString usedByText() const;
  // "<n> sites" for a category with a built-in set; nothing otherwise.
  std::optional<QString> builtInText() const;

  bool hasList() const { return data_.blocklist != nullptr; }
  bool downloadEnabled() const { return hasList() && data_.blocklist->enabled; }
  // Asks the lock, then stores; the toggle shows downloadEnabled() meanwhile.
  void setDownloadEnabled(bool enabled);
  // While the list is on: "Not yet", or "<count> sites · <relative time>".
  QString downloadedText() const;
  bool neverDownloaded() const { return hasList() && !data_.blocklist->lastUpdated; }
  // The daemon's last error for the list, while it runs and reports one.
  std::optional<QString> downloadError() const;

  const QString& urlText() const { return urlText_; }
  void setUrlText(const QString& text);
  bool saveEnabled() const;
  const std::optional<QString>& urlError() const { return urlError_; }
  // The section comes on screen: the field shows the stored address (typed text is lost).
  void appear();
  // Save or Return in the field: asks the lock, checks the address and stores it.
  void save();
  // Default: asks the lock, restores the category's default address, then shows the stored one.
  void resetToDefault();

  // The screen's new data for this category.
  void update(CategoryData data);

 signals:
  void changed();

 private:
  QString storedURL() const;

  ViewEnvironment environment_;
  CategoryData data_;
  QString urlText_;
  std::optional<QString> urlError_;
  RelativeDateFormatter relative_;
};

class CategoriesViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* title = "Categories";
  static constexpr const char* explanation =
      "Hearthwall's helper downloads these open lists and refreshes them every day, even when this app is "
      "closed. Turn categories on for each person in People.";
  static constexpr const char* refreshTitle = "Refresh All Lists Now";
  static constexpr const char* notRunningText =
      "The helper isn't running, so lists can't be downloaded. Install or approve it in Settings.";

  explicit CategoriesViewModel(ViewEnvironment environment, QObject* parent = nullptr);

  bool helperRunning() const;
  // Shown while the helper isn't running: notRunningText, or the step the user must take when
  // the fix isn't in Settings (joining the daemon's group, starting it by hand).
  QString notRunningNote() const;
  bool isRefreshing() const { return isRefreshing_; }
  bool refreshEnabled() const { return !isRefreshing_ && helperRunning(); }
  const std::optional<QString>& refreshError() const { return refreshError_; }
  void refreshAll();

  // The data of every category in the categories' own order, as the store and the daemon say now.
  std::vector<CategoryData> categories() const;
  // One section per category, in the same order; the screen keeps them up to date.
  const std::vector<CategorySectionViewModel*>& sections() const { return sections_; }
  // Every section comes on screen.
  void appear();

 signals:
  void changed();

 private:
  void reload();

  ViewEnvironment environment_;
  bool isRefreshing_ = false;
  std::optional<QString> refreshError_;
  std::vector<CategorySectionViewModel*> sections_;
};

}  // namespace hearthwall

#pragma once
// One person's detail: the name field and its commit (the store trims and checks; a declined
// lock puts the stored name back), the avatar choices, the filter level picker (with "Custom"
// only while the stored level is custom) and its caption, the SafeSearch and allow-list switches
// with the allow-list warning, the category switches with their list sizes, the person's devices
// in name order with their access state, Pause All and Resume All, and the delete confirmation. Every control shows the
// stored record and every edit is a guarded one (its failure reaches the window's alert), so a
// refused or failed edit leaves the controls as they were. Main thread only; follows the store's
// saves.
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include "Hearthwall/services/AppEnumerations.h"
#include "Hearthwall/viewmodels/kit/AccessState.h"
#include "Hearthwall/viewmodels/kit/ViewClock.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "base/UUID.h"
#include "core/Enumerations.h"

namespace hearthwall {

class Profile;

class ProfileDetailViewModel : public QObject {
  Q_OBJECT

 public:
  struct LevelEntry {
    FilterLevel level;
    QString title;
  };
  struct CategoryRow {
    BlockCategory category;
    QString title;
    QString symbol;
    // "12,345 sites" or "List not downloaded yet".
    QString summary;
    bool on = false;
  };
  struct DeviceRow {
    UUID id;
    QString symbol;
    QString name;
    bool online = false;
    // The access state's words and tint, unless the device is allowed.
    std::optional<QString> stateLabel;
    AccessTint stateTint = AccessTint::green;
  };
  struct PauseChoice {
    PausePreset preset;
    QString title;
  };

  static constexpr const char* avatarHelp = "Change avatar";
  static constexpr const char* nameLabel = "Name";
  static constexpr const char* levelLabel = "Filter level";
  static constexpr const char* safeSearchLabel = "Force SafeSearch and YouTube Restricted Mode";
  static constexpr const char* allowListLabel = "Only allow websites on the allowed list";
  static constexpr const char* allowListWarningText =
      "Everything not explicitly allowed below is blocked, including the background services apps and system "
      "updates rely on. Best for young children's tablets.";
  static constexpr const char* bypassFooter =
      "Stops devices from using encrypted DNS, iCloud Private Relay or VPN apps to get around Hearthwall. Apps "
      "that connect to hard-coded IP addresses can't be stopped by a DNS filter.";
  static constexpr const char* pauseAllTitle = "Pause All";
  static constexpr const char* resumeAllTitle = "Resume All";
  static constexpr const char* deleteMessage =
      "Their rules are deleted. Their devices stay on the network and fall back to the default rules.";

  // `clock` gives the moment the devices' access is judged at and the locale of the texts.
  ProfileDetailViewModel(ViewEnvironment environment, std::shared_ptr<Profile> profile, ViewClock clock,
                         QObject* parent = nullptr);

  const std::shared_ptr<Profile>& profile() const { return profile_; }
  UUID profileID() const;
  QString storedName() const;
  QString avatar() const;

  // The view came on screen: the field takes the stored name.
  void appear();
  const QString& nameText() const { return name_; }
  void setNameText(const QString& text) { name_ = text; }
  // Return or leaving the field: renames when the text differs from the stored name (exactly,
  // untrimmed). Success clears the error; a declined lock puts the stored name back; any other
  // failure shows its message under the header.
  void commitName();
  const std::optional<QString>& nameError() const { return nameError_; }

  void chooseAvatar(const QString& avatar);

  // The four presets, and "Custom" while the stored level is custom.
  std::vector<LevelEntry> levelEntries() const;
  FilterLevel level() const;
  QString levelCaption() const;
  void chooseLevel(FilterLevel level);
  bool safeSearch() const;
  void setSafeSearch(bool on);
  bool allowListMode() const;
  void setAllowListMode(bool on);
  // The warning while the stored allow-list mode is on.
  std::optional<QString> allowListWarning() const;

  // adult, gambling, social, games, unsafeSearch.
  std::vector<CategoryRow> blockCategoryRows() const;
  // doh, privateRelay, vpnProxy.
  std::vector<CategoryRow> bypassCategoryRows() const;
  // The built-in list's size plus the first enabled downloaded list's count of the category.
  QString listSummary(BlockCategory category) const;
  void setCategory(BlockCategory category, bool on);

  QString websitesFooter() const;
  void addWebsiteRule(RuleKind kind, const QString& text, std::function<void(Outcome<void>)> done);
  void deleteRule(const UUID& ruleID);

  // The person's devices by display name in code point order (stable), each with its access
  // state at this moment.
  std::vector<DeviceRow> deviceRows() const;
  QString noDevicesText() const;
  static std::vector<PauseChoice> pauseChoices();
  void pauseAll(PausePreset preset);
  void resumeAll();

  // "Delete <name>…", the confirmation's title "Delete <name>?", and its "Delete".
  QString deleteButtonTitle() const;
  QString deleteConfirmTitle() const;
  void confirmDelete();

 signals:
  // The store saved: every stored value may have changed.
  void changed();
  void nameTextChanged();
  void nameErrorChanged();

 private:
  std::vector<CategoryRow> categoryRows(std::span<const BlockCategory> categories) const;

  ViewEnvironment environment_;
  std::shared_ptr<Profile> profile_;
  ViewClock clock_;
  QString name_;
  std::optional<QString> nameError_;
};

}  // namespace hearthwall

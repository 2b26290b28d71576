#pragma once
// The "Router" section of a grouped form: the router discovery found, the blocking method, the
// OpenWrt form with its connect button (the password field masks what is typed and is never
// filled from the keyring), the DNS-only explanation and switch, the connection's status with
// Retry, the last push problem, and the password a router left behind needs for its rules to come
// off (shown only while such a removal waits for it). Built once; its rows follow the view model in place, so typing
// is never interrupted. Return in the address, user or password field connects, whatever
// surrounds the section (in the setup sheet it would otherwise press "Continue" and drop the typed
// password). Loads each time it comes into view. Main thread only.
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/viewmodels/settings/RouterSettingsViewModel.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace hearthwall {

namespace kit {
class PlainTextLabel;
class SymbolView;
}  // namespace kit

class RouterSettingsSection : public kit::FormSection {
 public:
  explicit RouterSettingsSection(ViewEnvironment environment, QWidget* parent = nullptr);

  RouterSettingsViewModel& model() { return *model_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  RouterSettingsViewModel* model_;
  bool inView_ = false;
  kit::PlainTextLabel* router_;
  kit::PlainTextLabel* firmware_;
  QWidget* firmwareRow_;
  QComboBox* method_;
  QLineEdit* host_;
  QCheckBox* https_;
  QLineEdit* username_;
  QLineEdit* password_;
  QPushButton* connect_;
  QProgressBar* connecting_;
  kit::PlainTextLabel* error_;
  QPushButton* useDNSOnly_;
  kit::SymbolView* statusSymbol_;
  kit::PlainTextLabel* statusLabel_;
  QProgressBar* checking_;
  kit::PlainTextLabel* statusMessage_;
  kit::PlainTextLabel* applyError_;
  QLineEdit* removalPassword_;
  QPushButton* removeRules_;
  QPushButton* forgetRules_;
  QWidget* forgetRow_;
  kit::PlainTextLabel* dropConfirmation_;
  QWidget* dropConfirmationRow_;
  QWidget* dropButtonsRow_;
  kit::PlainTextLabel* removalError_;
  QList<QWidget*> removalRows_;
  QWidget* removalErrorRow_;
  QList<QWidget*> openWrtRows_;
  QWidget* noteRow_;
  QWidget* errorRow_;
  QList<QWidget*> dnsOnlyRows_;
  QWidget* useDNSOnlyRow_;
  QWidget* statusRow_;
  QWidget* statusMessageRow_;
  QWidget* retryRow_;
  QWidget* applyErrorRow_;
};

}  // namespace hearthwall

#pragma once
// The settings screen, the app's only settings surface: one grouped form titled "Settings" with
// the daemon's section (state, detail, version rows, the button row), then the sections of other
// views in a fixed order: the DNS filter settings, the router, the notification settings and the
// app lock settings. The router section is built here; the others come as factories from their
// own views, and until a view hands one in, a placeholder group holds its place. The daemon's
// state is asked for every 5 s while the screen is shown. Main thread only.
#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "Hearthwall/viewmodels/kit/QtMainExecutor.h"
#include "Hearthwall/viewmodels/settings/SettingsViewModel.h"

class QPushButton;
class QProgressBar;

namespace hearthwall {

namespace kit {
class FormSection;
class GroupedForm;
class PlainTextLabel;
class SheetHost;
}  // namespace kit

class RouterSettingsSection;

// Makes one section (usually a kit::FormSection) for the settings form.
using SettingsSectionFactory = std::function<QWidget*(const ViewEnvironment& environment)>;

// The other views' sections, each group in the order its view lists them.
struct SettingsSections {
  // The DNS filter settings (resolvers, failure handling and the rest of the filter's settings).
  std::vector<SettingsSectionFactory> dnsFilter;
  std::vector<SettingsSectionFactory> notifications;
  std::vector<SettingsSectionFactory> appLock;
};

class SettingsScreen : public QWidget {
 public:
  // The sections' widest: on a wide window they stay this wide, centred.
  static constexpr int maximumFormWidth = 760;
  // The poll waits on `main`.
  SettingsScreen(ViewEnvironment environment, MainExecutor& main, SettingsSections sections = {},
                 QWidget* parent = nullptr);
  // The poll waits on an executor of the screen's own on the Qt event loop.
  explicit SettingsScreen(ViewEnvironment environment, SettingsSections sections = {}, QWidget* parent = nullptr);
  ~SettingsScreen() override;

  SettingsViewModel& model() { return *model_; }
  RouterSettingsSection& router() { return *router_; }
  // Where "Uninstall Helper" asks first (the main window's sheets). Without one nothing is
  // uninstalled: stopping the whole house's filter is never done unasked.
  void setSheets(kit::SheetHost* sheets) { sheets_ = sheets; }
  // What "Uninstall Helper" does: the question, then (confirmed) the lock and the uninstall.
  void confirmUninstall();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  SettingsScreen(std::unique_ptr<QtMainExecutor> own, ViewEnvironment environment, SettingsSections sections,
                 QWidget* parent, MainExecutor* main = nullptr);
  void buildHelperSection();
  void addSections(const std::vector<SettingsSectionFactory>& factories, const QString& placeholder,
                   const ViewEnvironment& environment);
  void refresh();

  // Declared first, so it outlives the view model whose poll waits on it.
  std::unique_ptr<QtMainExecutor> ownExecutor_;
  std::unique_ptr<SettingsViewModel> model_;
  kit::GroupedForm* form_;
  kit::FormSection* helper_ = nullptr;
  kit::PlainTextLabel* status_ = nullptr;
  kit::PlainTextLabel* detail_ = nullptr;
  QWidget* detailRow_ = nullptr;
  kit::PlainTextLabel* version_ = nullptr;
  kit::PlainTextLabel* processID_ = nullptr;
  kit::PlainTextLabel* started_ = nullptr;
  QList<QWidget*> runningRows_;
  QPushButton* first_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* uninstall_ = nullptr;
  QProgressBar* busy_ = nullptr;
  RouterSettingsSection* router_ = nullptr;
  kit::SheetHost* sheets_ = nullptr;
};

}  // namespace hearthwall

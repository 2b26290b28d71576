#pragma once
// The device inspector pane: "No Device Selected", or the form of one device: its header, the
// identity fields (name, person with "New Person…", type), the network facts, the access section
// and the filtering section with the device's own website rules. It draws the inspector's view
// models and redraws on their changes without disturbing the field being typed in. The new person
// sheet goes to the main window's sheet host. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "Hearthwall/viewmodels/devices/AccessControlsViewModel.h"
#include "Hearthwall/viewmodels/devices/DeviceFilteringViewModel.h"
#include "Hearthwall/viewmodels/devices/DeviceInspectorViewModel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedLayout;
class QVBoxLayout;

namespace hearthwall {

namespace kit {
class ElidedLabel;
class EmptyStatePanel;
class GroupedForm;
class PlainTextLabel;
class SheetHost;
class SymbolView;
template <class Parts>
class KeyedRows;
}  // namespace kit

class OnlineDot;
class WebsiteRulesEditor;

class DeviceInspector : public QWidget {
 public:
  // The sheet host the new person sheet goes to (the main window's); without one "New Person…"
  // changes nothing.
  using Sheets = std::function<kit::SheetHost*()>;

  DeviceInspector(const ViewEnvironment& environment, std::optional<UUID> deviceID, ViewClock clock = {},
                  Sheets sheets = {}, QWidget* parent = nullptr);
  ~DeviceInspector() override;

  DeviceInspectorViewModel& model() { return *model_; }
  QLineEdit* nameField() const { return name_; }
  QComboBox* personPicker() const { return person_; }
  QComboBox* typePicker() const { return type_; }
  // The form; null while the empty state shows.
  kit::GroupedForm* form() const { return form_; }
  // As low as the page shown needs: the form scrolls its own content.
  QSize minimumSizeHint() const override;

 private:
  // One network fact: its title and value, or a note alone.
  struct FactParts {
    QWidget* content = nullptr;
    kit::PlainTextLabel* title = nullptr;
    kit::PlainTextLabel* value = nullptr;
  };

  void buildForm();
  void showPage(QWidget* page);
  void refresh();
  void refreshFacts();
  void presentNewPerson();

  ViewEnvironment environment_;
  Sheets sheets_;
  DeviceInspectorViewModel* model_;
  AccessControlsViewModel* access_ = nullptr;
  DeviceFilteringViewModel* filtering_ = nullptr;
  QStackedLayout* stack_;
  kit::EmptyStatePanel* empty_;
  kit::GroupedForm* form_ = nullptr;
  kit::ElidedLabel* title_ = nullptr;
  OnlineDot* dot_ = nullptr;
  kit::PlainTextLabel* online_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* person_ = nullptr;
  QComboBox* type_ = nullptr;
  QVBoxLayout* facts_ = nullptr;
  std::unique_ptr<kit::KeyedRows<FactParts>> factRows_;
  std::vector<DeviceInspectorViewModel::PersonEntry> personEntries_;
  kit::PlainTextLabel* summary_ = nullptr;
  WebsiteRulesEditor* rules_ = nullptr;
  bool refreshing_ = false;
};

}  // namespace hearthwall

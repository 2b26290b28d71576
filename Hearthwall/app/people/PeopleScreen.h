#pragma once
// The people screen: the list of people (avatar, name, subtitle) on the left and, on the right,
// the chosen person's detail (ProfileDetailView, one grouped form: name and avatar, filter level,
// categories, schedules, websites, devices, delete) or the empty state that asks for a person.
// The new-person sheet and the website-rule editor are other views', handed in as slots; until
// they are, the screen shows what it can without them. Widgets only draw their view models and
// forward clicks. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Hearthwall/viewmodels/people/PeopleViewModel.h"
#include "Hearthwall/viewmodels/people/ProfileDetailViewModel.h"
#include "base/UUID.h"

class QBoxLayout;
class QListWidget;
class QListWidgetItem;
class QStackedLayout;

class QCheckBox;
class QComboBox;
class QPushButton;
class QLineEdit;

namespace hearthwall {

namespace kit {
class AvatarView;
class SheetHost;
class GroupedForm;
class FormSection;
class PlainTextLabel;
class SymbolView;
template <class Parts>
class KeyedRows;
}  // namespace kit

class OnlineDot;

class ProfileSchedulesSection;

struct PeopleSlots {
  // Presents the new-person sheet on `sheets`; `created` receives the new person's id.
  std::function<void(kit::SheetHost& sheets, std::function<void(const UUID&)> created)> newPerson;
  // The website rules of one person with their add row: the editor's widget, given the person's
  // detail model (its addWebsiteRule and deleteRule).
  std::function<QWidget*(ProfileDetailViewModel& detail)> websiteRules;
};

class ProfileDetailView : public QWidget {
 public:
  // `clock` judges the devices' access and writes its times.
  ProfileDetailView(ViewEnvironment environment, std::shared_ptr<Profile> profile, kit::SheetHost& sheets,
                    const PeopleSlots& viewSlots, ViewClock clock = {}, QWidget* parent = nullptr);

  ~ProfileDetailView() override;

  ProfileDetailViewModel& model() { return *model_; }
  kit::GroupedForm& form() const { return *form_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // A switch with its title (and second line) on the leading side.
  struct Toggle {
    QWidget* content = nullptr;
    QCheckBox* box = nullptr;
    kit::PlainTextLabel* subtitle = nullptr;
  };
  // One of the person's devices.
  struct DeviceParts {
    QWidget* content = nullptr;
    kit::SymbolView* symbol = nullptr;
    kit::PlainTextLabel* name = nullptr;
    kit::PlainTextLabel* state = nullptr;
    OnlineDot* dot = nullptr;
  };

  void buildHeader();
  void buildFiltering();
  void buildCategories(kit::FormSection* section, const std::vector<ProfileDetailViewModel::CategoryRow>& rows);
  void buildDevices();
  // Shows the stored values in the widgets built once (not the name field, not the website
  // editor, which follow on their own): rows come and go only with the devices.
  void refresh();
  void scheduleRefresh();
  void confirmDelete();

  ProfileDetailViewModel* model_;
  kit::SheetHost& sheets_;
  kit::GroupedForm* form_;
  kit::FormSection* header_ = nullptr;
  QWidget* errorRow_ = nullptr;
  kit::PlainTextLabel* errorLabel_ = nullptr;
  QPushButton* avatarButton_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  kit::FormSection* filtering_ = nullptr;
  QComboBox* level_ = nullptr;
  kit::PlainTextLabel* levelCaption_ = nullptr;
  Toggle safeSearch_;
  Toggle allowList_;
  QWidget* warningRow_ = nullptr;
  kit::FormSection* categories_ = nullptr;
  kit::FormSection* bypass_ = nullptr;
  std::map<BlockCategory, Toggle> categoryToggles_;
  ProfileSchedulesSection* schedules_ = nullptr;
  kit::FormSection* websites_ = nullptr;
  kit::FormSection* devices_ = nullptr;
  QWidget* noDevicesRow_ = nullptr;
  kit::PlainTextLabel* noDevices_ = nullptr;
  std::unique_ptr<kit::KeyedRows<DeviceParts>> deviceRows_;
  QWidget* pauseRow_ = nullptr;
  QPushButton* delete_ = nullptr;
  bool refreshPending_ = false;
  bool appeared_ = false;
};

class PeopleScreen : public QWidget {
 public:
  PeopleScreen(ViewEnvironment environment, kit::SheetHost& sheets, PeopleSlots viewSlots = {},
               QWidget* parent = nullptr);

  PeopleViewModel& model() { return *model_; }
  // The detail shown now; null while the empty state is shown.
  ProfileDetailView* detail() const { return detail_; }
  QListWidget* list() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static constexpr int listWidth = 240;
  // Narrower than the list and this beside it, the list stands above the form.
  static constexpr int detailMinimumWidth = 400;
  static constexpr int stackedListHeight = 150;

  // One person's row: its item and the widgets that show the person.
  struct PersonRow {
    QListWidgetItem* item = nullptr;
    kit::AvatarView* avatar = nullptr;
    kit::PlainTextLabel* name = nullptr;
    kit::PlainTextLabel* subtitle = nullptr;
  };

  // Brings the list to the people in place: a person's row stays while the person does and is
  // only refilled, and the chosen row keeps its place in the view.
  void syncList();
  // Gives `row` its widgets (a new row, or one whose widgets went with a move).
  void makeRowWidgets(PersonRow& row);
  // Marks the chosen person's row without scrolling the list.
  void markSelection();
  // The selected row's avatar, name and subtitle in the selection's text colour, readable on its fill.
  void inkRows();
  // Scrolls the list to the person just created through the sheet, once the row is there.
  void revealCreated();
  void showDetail();
  void addPerson();
  void placeColumns();

  ViewEnvironment environment_;
  kit::SheetHost& sheets_;
  PeopleSlots slots_;
  PeopleViewModel* model_;
  QListWidget* list_;
  QBoxLayout* body_ = nullptr;
  QWidget* divider_ = nullptr;
  std::map<UUID, PersonRow> rows_;
  QStackedLayout* detailArea_;
  QWidget* empty_ = nullptr;
  QPointer<ProfileDetailView> detail_;
  std::optional<UUID> detailFor_;
  bool filling_ = false;
  // The person created through the sheet, until the list has scrolled to their row.
  std::optional<UUID> reveal_;
};

}  // namespace hearthwall

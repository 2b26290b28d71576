#pragma once
// The sheet that creates a person, drawn from NewPersonViewModel: the title, the name field, the
// grid of twelve avatars (the chosen one on an accent background with an accent border), the red
// error line, Cancel (Escape) and Create (Return, off while the name is blank). Return in the name
// field creates whatever it holds. Presented inside the main window through its SheetHost. Main
// thread only.
#include <functional>
#include <memory>

#include <QWidget>

#include "Hearthwall/viewmodels/devices/NewPersonViewModel.h"

class QLineEdit;
class QPushButton;

namespace hearthwall {

namespace kit {
class PlainTextLabel;
class SheetHost;
}  // namespace kit

class NewPersonSheet : public QWidget {
 public:
  // Presents a new sheet on `host`; `onCreate` gets the created person, `onDismiss` runs when the
  // sheet ends, whichever way. Returns the sheet (the host owns it).
  static NewPersonSheet* present(kit::SheetHost& host, const ViewEnvironment& environment,
                                 std::function<void(std::shared_ptr<Profile>)> onCreate,
                                 std::function<void()> onDismiss = {});

  // A sheet not presented anywhere (for pictures); `dismiss` ends it.
  NewPersonSheet(const ViewEnvironment& environment, std::function<void(std::shared_ptr<Profile>)> onCreate,
                 std::function<void()> dismiss = {}, QWidget* parent = nullptr);

  NewPersonViewModel& model() { return *model_; }
  QLineEdit* nameField() const { return name_; }
  QPushButton* createButton() const { return create_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  std::function<void()> dismiss_;
  NewPersonViewModel* model_;
  QLineEdit* name_;
  std::vector<QWidget*> cells_;
  kit::PlainTextLabel* error_;
  QPushButton* create_;
};

}  // namespace hearthwall

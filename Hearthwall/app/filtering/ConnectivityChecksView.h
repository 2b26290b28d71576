#pragma once
// The connectivity checklist: one row per check of a tester, in its order, with the state's
// symbol (or a small progress indicator while its probe runs), the check's title and, once it has
// an outcome, the outcome's text, selectable for copying. Rows are updated in place as the states
// change; they are made anew only when the checks themselves change. Shown by the setup's test
// step and the DNS filter settings, each over a tester of its own. Main thread only.
#include <memory>
#include <vector>

#include <QWidget>

class QVBoxLayout;

namespace hearthwall {

class ConnectivityTester;

class ConnectivityChecksView : public QWidget {
 public:
  // The tester must outlive the view (its owner keeps both).
  explicit ConnectivityChecksView(std::shared_ptr<ConnectivityTester> tester, QWidget* parent = nullptr);

 private:
  struct RowWidgets;
  void update();

  std::shared_ptr<ConnectivityTester> tester_;
  QVBoxLayout* rows_;
  std::vector<std::unique_ptr<RowWidgets>> widgets_;
};

}  // namespace hearthwall

#pragma once
// The first-run setup assistant's sheet (680 × 600, smaller on a small screen or at a large scale,
// where its step scrolls up and down but never sideways): the step's title and "Step n of 7" above, the
// step's content in a scroll area, "Skip Setup" or "Back" and the default button below; Tab goes
// through the step's controls first, then those buttons, and each step opens on its first control
// (on the default button where it has none); PageUp, PageDown, Up and Down scroll the step where the
// focused control leaves them. Each step's
// content is made anew when the step is shown, over the step's model; this view only draws the
// models of Hearthwall/viewmodels and passes the parent's presses on. Main thread only.
#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;

namespace hearthwall {

class OnboardingViewModel;

class OnboardingView : public QWidget {
 public:
  // The OpenWrt router's settings, which the router step embeds; none shows a pointer to Settings.
  using RouterSection = std::function<QWidget*()>;

  explicit OnboardingView(std::unique_ptr<OnboardingViewModel> model, RouterSection routerSection = {},
                          QWidget* parent = nullptr);
  ~OnboardingView() override;

  OnboardingViewModel& model() const { return *model_; }
  static constexpr QSize preferredSize{680, 600};
  QSize sizeHint() const override { return preferredSize; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void showStep();
  QWidget* makeStep();
  void orderFocus(QWidget* step);

  std::unique_ptr<OnboardingViewModel> model_;
  RouterSection routerSection_;
  QLabel* title_;
  QLabel* counter_;
  QScrollArea* scroll_;
  QPushButton* secondary_;
  QPushButton* primary_;
  QPointer<QWidget> firstFocus_;  // the step's first control, none where it has none
};

}  // namespace hearthwall

#pragma once
// The app's main window, "main": 1200 x 780 at first (the scenes fit it to the screen's free
// area), titled "Hearthwall". It holds the window's
// content (the root view or the store-error view, which AppScenes puts in; a placeholder before),
// the sheet host, so sheets and alerts stay inside this window, and a notice strip across its top
// for news that needs no answer (the user reads it and carries on, or dismisses it). Its keys are
// the desktop's: Ctrl+F puts the cursor in the screen's search field (the line edit named
// "find"), Ctrl+W closes the window. Main thread only.
#include <QMainWindow>
#include <QSize>

#include "Hearthwall/app/kit/SheetHost.h"

namespace hearthwall {

namespace kit {
class PlainTextLabel;
}

class MainWindow : public QMainWindow {
 public:
  static constexpr QSize defaultSize{1200, 780};

  // The name a screen gives its search field for Ctrl+F.
  static constexpr const char* findFieldName = "find";

  explicit MainWindow(QWidget* parent = nullptr);

  // `wanted`, made to fit inside `room` (a screen's free area) with room for the window's frame.
  static QSize fittedSize(QSize wanted, const QRect& room);
  // Resizes the window to `wanted` as far as its screen allows and centres it there.
  void fitToScreen(QSize wanted);
  // Puts the cursor in the search field of the screen shown, all its text chosen; false when the
  // screen has none.
  bool focusFindField();

  // Shows `content` as the whole window's content; the window owns it and drops the one before.
  void setContent(QWidget* content);
  kit::SheetHost& sheets() { return sheets_; }

  // Shows the notice strip with a title and a message (plain text) above the content, until the
  // user dismisses it; a second notice takes the first one's place.
  void showNotice(const QString& title, const QString& message);
  void dismissNotice();
  // The notice shown now; empty when none is.
  QString noticeTitle() const;
  QString noticeMessage() const;

 private:
  kit::SheetHost sheets_;
  QWidget* notice_ = nullptr;
  kit::PlainTextLabel* noticeTitle_ = nullptr;
  kit::PlainTextLabel* noticeMessage_ = nullptr;
};

}  // namespace hearthwall

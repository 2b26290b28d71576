#pragma once
// The app's main window, "main": 1200 x 780 at first, titled "Hearthwall". It holds the window's
// content (the root view or the store-error view, which AppScenes puts in; a placeholder before),
// the sheet host, so sheets and alerts stay inside this window, and a notice strip across its top
// for news that needs no answer (the user reads it and carries on, or dismisses it). Main thread
// only.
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

  explicit MainWindow(QWidget* parent = nullptr);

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

/*
 * Builds the main window, sizes it to the screen, swaps its content and shows a notice above it.
 * The constructor sets up the shortcuts and a first placeholder; later calls to setContent()
 * replace the central widget, and the Find shortcut searches whatever content is there at that
 * moment. The notice strip is made on first use and from then on only hidden, shown and given new
 * text, so its visibility is what tells whether there is a notice.
 */
#include "Hearthwall/app/frame/MainWindow.h"

#include <algorithm>

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

namespace {

// The strip's ground: the grouped fill with a hairline under it, like the discovery banner.
class NoticeStrip final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), kit::color(kit::ColorRole::groupBackground));
    painter.setPen(kit::color(kit::ColorRole::separator));
    // Drawn after the fill, which would otherwise cover it. The bottom edge of rect() is the last
    // row inside the widget: at a height of 40 the line is at y = 39.
    painter.drawLine(rect().bottomLeft(), rect().bottomRight());
  }
};

}  // namespace

// As a member, `sheets_` is destroyed before the base class deletes the content, so a content
// widget must not use the sheets in its destructor.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), sheets_(this) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QStringLiteral("Hearthwall"));
  resize(defaultSize);
  // The desktop's own keys, listed on no menu of this window: the buttons' tooltips name them.
  auto* find = new QAction(QStringLiteral("Find"), this);
  find->setShortcut(QKeySequence::Find);
  connect(find, &QAction::triggered, this, [this] { focusFindField(); });
  // Being the action's parent is not enough: a shortcut works only once its action has been added
  // to a widget.
  addAction(find);
  auto* closeWindow = new QAction(QStringLiteral("Close Window"), this);
  // Ctrl+W, as GNOME and KDE applications close a window, and the platform's own key beside it.
  QList<QKeySequence> closeKeys{QKeySequence(Qt::CTRL | Qt::Key_W)};
  // The platform's list may hold Ctrl+W as well, and each key should be listed once: Ctrl+F4 and
  // Ctrl+W give Ctrl+W, Ctrl+F4.
  for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
    if (!closeKeys.contains(key)) closeKeys << key;
  }
  closeWindow->setShortcuts(closeKeys);
  connect(closeWindow, &QAction::triggered, this, &QWidget::close);
  addAction(closeWindow);
  // The frame the window's screens will fill.
  setContent(new kit::EmptyStatePanel(QStringLiteral("shield.lefthalf.filled"), QStringLiteral("Hearthwall"),
                                      QStringLiteral("The household filter's screens appear here.")));
}

QSize MainWindow::fittedSize(QSize wanted, const QRect& room) {
  // The title bar and the frame the window manager adds are outside the window's own size.
  constexpr int frameWidth = 16;
  constexpr int frameHeight = 48;
  // Without a known screen area there is nothing to fit to, so the wish stands.
  if (room.isEmpty()) return wanted;
  // Only ever shrinks: 1200 x 780 in a room of 1366 x 728 becomes 1200 x 680. The lower limit of 1
  // keeps a tiny room from giving a negative size.
  return wanted.boundedTo(QSize(std::max(1, room.width() - frameWidth), std::max(1, room.height() - frameHeight)));
}

void MainWindow::fitToScreen(QSize wanted) {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : QRect();
  resize(fittedSize(wanted, room));
  // Comes after resize(), since it reads the size the window really got, which a minimum size can
  // make larger than asked.
  if (!room.isEmpty()) move(room.center() - QPoint(width() / 2, height() / 2));
}

bool MainWindow::focusFindField() {
  QWidget* content = centralWidget();
  if (!content) return false;
  for (auto* field : content->findChildren<QLineEdit*>(QString::fromLatin1(findFieldName))) {
    // isVisible() is also false when a parent is hidden, so fields on pages not shown are passed
    // over and the first one on view wins.
    if (!field->isVisible()) continue;
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
    return true;
  }
  return false;
}

void MainWindow::setContent(QWidget* content) {
  // takeCentralWidget() gives up ownership and returns null if there is none, which delete
  // accepts. The old content dies at once, so `content` must be another widget, and the old one
  // must not be in the middle of calling this.
  delete takeCentralWidget();
  setCentralWidget(content);
}

void MainWindow::showNotice(const QString& title, const QString& message) {
  if (!notice_) {
    // In the menu widget's place: above the content, which keeps its own layout and size rules.
    notice_ = new NoticeStrip;
    notice_->setObjectName(QStringLiteral("notice"));
    auto* row = new QHBoxLayout(notice_);
    row->setContentsMargins(kit::spacingLarge - 4, 10, kit::spacing, 10);
    row->setSpacing(kit::spacing);
    auto* symbol = new kit::SymbolView(QStringLiteral("info.circle.fill"), 16);
    symbol->setColor(kit::color(kit::ColorRole::accent));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    noticeTitle_ = new kit::PlainTextLabel;
    kit::setTextStyle(noticeTitle_, kit::FontRole::headline);
    noticeMessage_ = new kit::PlainTextLabel;
    noticeMessage_->setWordWrap(true);
    noticeMessage_->setSelectable(true);
    kit::setTextStyle(noticeMessage_, kit::FontRole::callout);
    texts->addWidget(noticeTitle_);
    texts->addWidget(noticeMessage_);
    row->addLayout(texts, 1);
    auto* close = new QToolButton;
    close->setAutoRaise(true);
    close->setIcon(kit::SymbolCatalog::shared().icon(QStringLiteral("xmark")));
    close->setAccessibleName(QStringLiteral("Dismiss"));
    close->setToolTip(QStringLiteral("Dismiss"));
    row->addWidget(close, 0, Qt::AlignTop);
    connect(close, &QToolButton::clicked, this, &MainWindow::dismissNotice);
    // The window owns the strip from here on. Calling menuBar() on this window would put a menu
    // bar in its place and delete it, leaving `notice_` dangling.
    setMenuWidget(notice_);
  }
  noticeTitle_->setText(title);
  noticeMessage_->setText(message);
  notice_->show();
}

void MainWindow::dismissNotice() {
  if (notice_) notice_->hide();
}

// isHidden() and not isVisible(), so that a notice set before the window itself is shown already
// counts.
QString MainWindow::noticeTitle() const { return notice_ && !notice_->isHidden() ? noticeTitle_->text() : QString(); }
QString MainWindow::noticeMessage() const {
  return notice_ && !notice_->isHidden() ? noticeMessage_->text() : QString();
}

}  // namespace hearthwall

#include "Hearthwall/app/kit/SheetHost.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall::kit {

namespace {

constexpr char cancelProperty[] = "hearthwallSheetCancel";
constexpr char initialFocusProperty[] = "hearthwallSheetInitialFocus";
constexpr int windowMargin = 24;  // between the card and the window's edge

// A widget that hands its focus to another (a time field's inner editor hands it to the field)
// is no stop of its own: chosen as the next one, it would give the focus straight back to the
// control it came from, and Tab would never leave that control.
bool takesTabFocus(const QWidget* widget) {
  return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
}

// The button Return presses: the focused push or tool button, as in every desktop dialog (a
// destructive one too: the keyboard chose it), else the sheet's default button.
QAbstractButton* defaultButton(QWidget* sheet) {
  if (auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
      focused && (qobject_cast<QPushButton*>(focused) || qobject_cast<QToolButton*>(focused)) &&
      sheet->isAncestorOf(focused) && focused->isEnabled()) {
    return focused;
  }
  for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
    if (button->isDefault() && button->isVisible() && button->isEnabled()) return button;
  }
  return nullptr;
}

QAbstractButton* cancelButton(QWidget* sheet) {
  for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
    if (button->property(cancelProperty).toBool() && button->isVisible() && button->isEnabled()) return button;
  }
  return nullptr;
}

// The card a sheet is shown on: to a screen reader a dialog named by the sheet's title (its
// accessible name, else its window title) and described by its message (its accessible
// description), so that moving the focus into it reads the question before the first control.
class SheetCard final : public QFrame {
 public:
  explicit SheetCard(QWidget* sheet) : sheet_(sheet) { setObjectName(QStringLiteral("sheetCard")); }
  QWidget* sheet() const { return sheet_; }

 private:
  QPointer<QWidget> sheet_;
};

class SheetCardAccessible final : public QAccessibleWidget {
 public:
  explicit SheetCardAccessible(SheetCard* card) : QAccessibleWidget(card, QAccessible::Dialog) {}

  QString text(QAccessible::Text kind) const override {
    const QWidget* sheet = static_cast<SheetCard*>(widget())->sheet();
    if (sheet && kind == QAccessible::Name) {
      return sheet->accessibleName().isEmpty() ? sheet->windowTitle() : sheet->accessibleName();
    }
    if (sheet && kind == QAccessible::Description) return sheet->accessibleDescription();
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.modal = true;
    return state;
  }
};

// The size `sheet` asks for: its hint within its own minimum and maximum (a sheet of a fixed width).
QSize wantedSize(const QWidget* sheet) {
  return sheet->sizeHint()
      .expandedTo(sheet->minimumSizeHint())
      .expandedTo(sheet->minimumSize())
      .boundedTo(sheet->maximumSize());
}

// The card's scroll area: up and down only, asking for the sheet's whole size (a plain scroll area
// caps its hint at a few dozen lines), so a sheet is as large as it wants where the window has the
// room and scrolls where it has not (a large scale on a small screen).
class SheetScroll final : public QScrollArea {
 public:
  explicit SheetScroll(QWidget* sheet, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("sheetScroll"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The sheet's controls take the focus; the area around them is no Tab stop.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setWidget(sheet);
  }

  QSize sizeHint() const override { return widget() ? wantedSize(widget()) : QScrollArea::sizeHint(); }
  QSize minimumSizeHint() const override {
    // As narrow as the sheet allows, as low as a few lines: the rest scrolls.
    if (!widget()) return QScrollArea::minimumSizeHint();
    const QSize least = widget()->minimumSizeHint().expandedTo(widget()->minimumSize());
    return {least.width(), std::min(least.height(), 4 * fontMetrics().height())};
  }
};

QAccessibleInterface* sheetCardAccessible(const QString&, QObject* object) {
  if (auto* card = dynamic_cast<SheetCard*>(object)) return new SheetCardAccessible(card);
  return nullptr;
}

void installSheetAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(sheetCardAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace

// The dimmed layer over the window that holds one sheet's card.
class SheetOverlay final : public QWidget {
 public:
  SheetOverlay(SheetHost& host, QWidget* window, QWidget* sheet, SheetOptions options)
      : QWidget(window),
        host_(host),
        window_(window),
        sheet_(sheet),
        options_(std::move(options)),
        card_(new SheetCard(sheet)) {
    // The layer holds the focus only when the sheet has no control; it is no Tab stop of its own.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    // Made whole before it has a parent, so a screen reader's first look finds the dialog.
    card_->setParent(this);
    card_->setAutoFillBackground(true);
    QPalette palette = card_->palette();
    palette.setColor(QPalette::Window, color(ColorRole::windowBackground));
    card_->setPalette(palette);
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    card_->setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(card_);
    layout->setContentsMargins(spacingLarge + 4, spacingLarge + 4, spacingLarge + 4, spacingLarge);
    scroll_ = new SheetScroll(sheet_, card_);
    layout->addWidget(scroll_);
    // A control the keyboard (or a click) moves to is brought into view.
    focusFollower_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      if (now && sheet_->isAncestorOf(now)) scroll_->ensureWidgetVisible(now, 0, spacing);
    });
    window_->installEventFilter(this);
    sheet_->installEventFilter(this);
    setGeometry(window_->rect());
    placeCard();
  }

  // The focus moves while the layer's widgets are being deleted: no longer followed by then.
  ~SheetOverlay() override { disconnect(focusFollower_); }

  QWidget* sheet() const { return sheet_; }
  const SheetOptions& options() const { return options_; }
  // The host is ending the sheet: its close is no longer refused.
  void beginEnding() { ending_ = true; }

  // Focuses the sheet's first control, or the layer itself when the sheet has none.
  void focusFirst() {
    const auto named = sheet_->property(initialFocusProperty).value<QPointer<QWidget>>();
    if (named && sheet_->isAncestorOf(named) && takesTabFocus(named)) {
      named->setFocus(Qt::OtherFocusReason);
      return;
    }
    for (QWidget* widget = sheet_->nextInFocusChain(); widget && widget != sheet_;
         widget = widget->nextInFocusChain()) {
      if (sheet_->isAncestorOf(widget) && takesTabFocus(widget)) {
        widget->setFocus(Qt::OtherFocusReason);
        return;
      }
    }
    setFocus(Qt::OtherFocusReason);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), color(ColorRole::dimming));
  }

  void resizeEvent(QResizeEvent*) override { placeCard(); }

  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Escape: host_.escape(this); break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (QAbstractButton* button = defaultButton(sheet_)) button->click();
        break;
      default: break;
    }
    // Nothing under the sheet hears the keyboard while it is up.
    event->accept();
  }

  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

  // Tab and Shift-Tab cycle through the sheet's controls and never leave it.
  bool focusNextPrevChild(bool next) override {
    QWidget* start = QApplication::focusWidget();
    if (!start || !sheet_->isAncestorOf(start)) start = sheet_;
    QWidget* candidate = start;
    do {
      candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
      if (candidate != start && sheet_->isAncestorOf(candidate) && takesTabFocus(candidate)) {
        candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
      }
    } while (candidate && candidate != start);
    return true;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Resize) {
      setGeometry(window_->rect());
    } else if (watched == sheet_ && event->type() == QEvent::Close && !ending_) {
      event->ignore();
      if (options_.dismissable) host_.dismiss(sheet_);
      return true;
    } else if (watched == sheet_ && event->type() == QEvent::LayoutRequest) {
      scroll_->updateGeometry();
      placeCard();
    } else if (watched == sheet_ && event->type() == QEvent::WindowTitleChange) {
      QAccessibleEvent changed(card_, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&changed);
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  void placeCard() {
    const QSize room = size() - QSize(2 * windowMargin, 2 * windowMargin);
    // From the sheet's own hint: the card's layout may not have heard yet that the sheet changed.
    QSize wanted = wantedSize(sheet_).grownBy(card_->layout()->contentsMargins());
    // Too low for the whole sheet: it scrolls, and its scroll bar takes its place beside the sheet
    // rather than from the sheet's width.
    if (wanted.height() > room.height())
      wanted.rwidth() += scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    wanted = wanted.boundedTo(room).expandedTo(QSize(0, 0));
    card_->setGeometry(QRect(QPoint((width() - wanted.width()) / 2, (height() - wanted.height()) / 2), wanted));
  }

  SheetHost& host_;
  QWidget* window_;
  QWidget* sheet_;
  SheetOptions options_;
  SheetCard* card_;
  SheetScroll* scroll_ = nullptr;
  QMetaObject::Connection focusFollower_;
  bool ending_ = false;
};

SheetHost::SheetHost(QWidget* window) : window_(window) { installSheetAccessibility(); }

SheetHost::~SheetHost() {
  // Sheets still up go with the host (their layers refer to it); nobody is told, as the window
  // is going too.
  for (const auto& overlay : overlays_) delete overlay.data();
}

void SheetHost::present(QWidget* sheet, SheetOptions options) {
  if (!window_ || !sheet || isPresented(sheet)) return;
  if (overlays_.empty()) focusBefore_ = QApplication::focusWidget();
  auto* overlay = new SheetOverlay(*this, window_, sheet, std::move(options));
  overlays_.emplace_back(overlay);
  overlay->show();
  overlay->raise();
  overlay->focusFirst();
}

bool SheetHost::dismiss(QWidget* sheet) {
  const auto found = std::find_if(overlays_.begin(), overlays_.end(), [sheet](const QPointer<SheetOverlay>& overlay) {
    return overlay && overlay->sheet() == sheet;
  });
  if (found == overlays_.end()) return false;
  SheetOverlay* overlay = *found;
  overlays_.erase(found);
  overlay->beginEnding();
  overlay->hide();
  const auto onDismiss = overlay->options().onDismiss;
  overlay->deleteLater();
  // The focus goes to the sheet now on top, or back to where it was before the first sheet.
  if (!overlays_.empty() && overlays_.back()) {
    overlays_.back()->focusFirst();
  } else if (focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled() &&
             focusBefore_->window() == window_->window()) {
    focusBefore_->setFocus(Qt::OtherFocusReason);
  } else if (window_) {
    focusFirstControl(window_);
  }
  if (onDismiss) onDismiss();
  return true;
}

void SheetHost::escape(SheetOverlay* overlay) {
  if (!overlay->options().dismissable) return;
  if (QAbstractButton* cancel = cancelButton(overlay->sheet())) {
    cancel->click();
  } else {
    dismiss(overlay->sheet());
  }
}

bool SheetHost::isPresented(const QWidget* sheet) const {
  return std::any_of(overlays_.begin(), overlays_.end(),
                     [sheet](const QPointer<SheetOverlay>& overlay) { return overlay && overlay->sheet() == sheet; });
}

QWidget* SheetHost::topSheet() const {
  for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it) {
    if (*it) return (*it)->sheet();
  }
  return nullptr;
}

int SheetHost::count() const {
  return static_cast<int>(
      std::count_if(overlays_.begin(), overlays_.end(), [](const auto& overlay) { return !overlay.isNull(); }));
}

void SheetHost::setCancelButton(QAbstractButton* button) { button->setProperty(cancelProperty, true); }

bool SheetHost::focusFirstControl(QWidget* area) {
  // The window's chain from its start, so "first" is the Tab order's and not the area's own.
  QWidget* window = area->window();
  for (QWidget* widget = window->nextInFocusChain(); widget && widget != window; widget = widget->nextInFocusChain()) {
    if ((widget == area || area->isAncestorOf(widget)) && takesTabFocus(widget)) {
      widget->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return false;
}

void SheetHost::setInitialFocus(QWidget* sheet, QWidget* control) {
  sheet->setProperty(initialFocusProperty, QVariant::fromValue(QPointer<QWidget>(control)));
}

}  // namespace hearthwall::kit

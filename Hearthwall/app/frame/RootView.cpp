#include "Hearthwall/app/frame/RootView.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/frame/SidebarView.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/frame/Sidebar.h"

namespace hearthwall {

namespace {

QToolButton* toolButton() {
  auto* button = new QToolButton;
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setIconSize(QSize(16, 16));
  return button;
}

// The border between two panes: a hairline in the separator colour that can still be dragged.
void hairlineHandles(QSplitter* panes) {
  panes->setHandleWidth(1);
  for (int index = 1; index < panes->count(); ++index) {
    QSplitterHandle* handle = panes->handle(index);
    QPalette palette = handle->palette();
    palette.setColor(QPalette::Window, kit::color(kit::ColorRole::separator));
    handle->setPalette(palette);
    handle->setAutoFillBackground(true);
  }
}

// Replaces what a slot holds: the old widget goes, the new one (if any) takes its place.
void fill(QWidget* slot, QPointer<QWidget>& held, QWidget* widget) {
  delete held.data();
  held = widget;
  if (widget) {
    slot->layout()->addWidget(widget);
    widget->show();
  }
  slot->setVisible(widget != nullptr);
}

}  // namespace

RootView::RootView(ViewEnvironment environment, FrameSlots views, kit::SheetHost& sheets, QWidget* parent)
    : QWidget(parent),
      slots_(std::move(views)),
      sheets_(sheets),
      model_(std::make_unique<RootViewModel>(std::move(environment))) {
  setObjectName(QStringLiteral("root"));
  const ViewEnvironment& env = model_->environment();

  // The badge's details action chooses the settings screen.
  QWidget* badge = slots_.makeStatusBadge(env, [model = QPointer<RootViewModel>(model_.get())] {
    if (model) model->setSelection(SidebarItem::settings);
  });
  sidebar_ = new SidebarView(*model_, badge);

  auto* detail = new QWidget;
  auto* detailColumn = new QVBoxLayout(detail);
  detailColumn->setContentsMargins(0, 0, 0, 0);
  detailColumn->setSpacing(0);
  // The banner sits above the screen across its whole width, with no gap: the screen starts
  // below it. (Centred alone, a banner of short lines would shrink to its text.)
  bannerSlot_ = new QWidget;
  auto* bannerRow = new QHBoxLayout(bannerSlot_);
  bannerRow->setContentsMargins(0, 0, 0, 0);
  screenSlot_ = new QWidget;
  auto* screenLayout = new QVBoxLayout(screenSlot_);
  screenLayout->setContentsMargins(0, 0, 0, 0);
  detailColumn->addWidget(bannerSlot_);
  detailColumn->addWidget(screenSlot_, 1);

  inspectorPanel_ = new QWidget;
  inspectorPanel_->setObjectName(QStringLiteral("inspector"));
  inspectorPanel_->setMinimumWidth(inspectorMinimumWidth);
  inspectorPanel_->setMaximumWidth(inspectorMaximumWidth);
  auto* inspectorLayout = new QVBoxLayout(inspectorPanel_);
  inspectorLayout->setContentsMargins(0, 0, 0, 0);
  inspectorPanel_->hide();

  panes_ = new QSplitter(Qt::Horizontal);
  panes_->setChildrenCollapsible(false);
  panes_->addWidget(detail);
  panes_->addWidget(inspectorPanel_);
  panes_->setStretchFactor(0, 1);
  panes_->setStretchFactor(1, 0);
  // Dragging the inspector shut closes it, as its toggle does.
  panes_->setCollapsible(1, true);
  hairlineHandles(panes_);
  panes_->installEventFilter(this);
  connect(panes_, &QSplitter::splitterMoved, this, [this] {
    if (inspectorPanel_->isVisible() && (inspectorPanel_->width() == 0 || inspectorPanel_->height() == 0)) {
      model_->setShowInspector(false);
    }
  });

  auto* right = new QWidget;
  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(0, 0, 0, 0);
  rightColumn->setSpacing(0);
  rightColumn->addWidget(makeToolbar());
  toolbarLine_ = kit::separatorLine();
  rightColumn->addWidget(toolbarLine_);
  rightColumn->addWidget(panes_, 1);

  auto* columns = new QSplitter(Qt::Horizontal);
  columns->setChildrenCollapsible(false);
  columns->addWidget(sidebar_);
  columns->addWidget(right);
  columns->setStretchFactor(0, 0);
  columns->setStretchFactor(1, 1);
  columns->setSizes({Sidebar::idealWidth, 10000});
  hairlineHandles(columns);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(columns);

  connect(model_.get(), &RootViewModel::selectionChanged, this, [this] { showScreen(); });
  connect(model_.get(), &RootViewModel::inspectorChanged, this, [this] { showInspector(); });
  connect(model_.get(), &RootViewModel::selectedDeviceChanged, this, [this] { rebuildInspector(); });
  connect(model_.get(), &RootViewModel::lockChanged, this, [this] { showLock(); });
  connect(model_.get(), &RootViewModel::onboardingChanged, this, [this] { showOnboarding(); });
  connect(model_.get(), &RootViewModel::alertChanged, this, [this] { showAlert(); });
  connect(model_.get(), &RootViewModel::lockNoticeChanged, this, [this] { showLockNotice(); });

  rebuildInspector();
  showScreen();
  showLock();
  showAlert();
}

RootView::~RootView() {
  // The views go before their view model: a screen may still refer to it while it goes.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
}

QWidget* RootView::makeToolbar() {
  auto* toolbar = new QWidget;
  toolbar->setObjectName(QStringLiteral("toolbar"));
  auto* row = new QHBoxLayout(toolbar);
  row->setContentsMargins(kit::spacingLarge - 4, kit::spacing - 2, kit::spacing, kit::spacing - 2);
  row->setSpacing(kit::spacing);

  scanSlot_ = new QWidget;
  auto* scanRow = new QHBoxLayout(scanSlot_);
  scanRow->setContentsMargins(0, 0, 0, 0);
  // Cut with "…" rather than widening the window past a small screen (a large scale).
  title_ = new kit::ElidedLabel;
  kit::setTextStyle(title_, kit::FontRole::headline);

  inspectorToggle_ = toolButton();
  inspectorToggle_->setText(QString::fromUtf8(RootViewModel::inspectorToggleLabel));
  inspectorToggle_->setIcon(kit::SymbolCatalog::shared().icon(QString::fromUtf8(RootViewModel::inspectorToggleSymbol)));
  inspectorToggle_->setToolTip(kit::toolTipText(QString::fromUtf8(RootViewModel::inspectorToggleHelp)));
  connect(inspectorToggle_, &QToolButton::clicked, this, [this] {
    // What the window shows decides what a press does: an inspector the panes squeezed shut (open
    // to the model, 0 points wide on screen) opens, as a closed one does.
    if (model_->inspectorVisible() && !inspectorOnScreen()) {
      showInspector();
    } else {
      model_->toggleInspector();
    }
  });

  lockButton_ = toolButton();
  lockButton_->setObjectName(QStringLiteral("lock"));
  connect(lockButton_, &QToolButton::clicked, this, [this] { model_->pressLock(); });

  row->addWidget(scanSlot_);
  row->addWidget(title_);
  row->addStretch(1);
  row->addWidget(inspectorToggle_);
  row->addWidget(lockButton_);
  // The bar keeps one height whichever items it holds.
  toolbar->setMinimumHeight(40);
  toolbar_ = toolbar;
  toolbar->installEventFilter(this);
  return toolbar;
}

void RootView::showToolbar() {
  const bool holds = (scanItem_ && !scanItem_.isNull()) || !title_->isHidden() || !inspectorToggle_->isHidden() ||
                     !lockButton_->isHidden();
  toolbar_->setVisible(holds);
  toolbarLine_->setVisible(holds);
}

void RootView::fitToolbar() {
  // The width the bar asks for with every button's words beside its symbol: measured the same way
  // whichever way the buttons show now, so a switch never undoes itself.
  int wanted = toolbar_->layout()->sizeHint().width();
  for (QToolButton* button : {inspectorToggle_, lockButton_}) {
    if (button->isVisibleTo(toolbar_) && button->toolButtonStyle() == Qt::ToolButtonIconOnly)
      wanted += button->fontMetrics().horizontalAdvance(button->text()) + kit::spacing;
  }
  const Qt::ToolButtonStyle style = toolbar_->width() < wanted ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon;
  // The words stay the button's name to a screen reader (a tool button is named by its text
  // whether it shows it or not).
  for (QToolButton* button : {inspectorToggle_, lockButton_}) {
    if (button->toolButtonStyle() != style) button->setToolButtonStyle(style);
  }
}

void RootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  model_->appear();
}

void RootView::showScreen() {
  const SidebarItem item = model_->detailItem();
  if (shownItem_ == item) return;
  shownItem_ = item;
  const ViewEnvironment& env = model_->environment();
  const bool deviceScreen = model_->showsDeviceAdditions();

  // The additions first go with the old screen, then come anew with the new one.
  fill(bannerSlot_, banner_, deviceScreen ? slots_.makeDiscoveryBanner(env) : nullptr);
  fill(scanSlot_, scanItem_, deviceScreen ? slots_.makeScanToolbarItem(env) : nullptr);
  // Tab goes through the toolbar as it reads: the scan button (made after the toolbar's own
  // buttons) first, then the inspector's toggle and the lock.
  if (auto* scan = scanItem_ ? scanItem_->findChild<QPushButton*>() : nullptr) {
    QWidget::setTabOrder(scan, inspectorToggle_);
    QWidget::setTabOrder(inspectorToggle_, lockButton_);
  }
  inspectorToggle_->setVisible(deviceScreen);

  delete screen_.data();
  screen_ = slots_.makeScreen(item, ScreenContext{env, *model_, sheets_});
  // A screen with a title of its own (people, settings) has it shown in the toolbar instead: under
  // a toolbar holding only the lock, it stood below an empty band.
  std::optional<QString> title = model_->navigationTitle();
  if (auto* own = screen_ ? screen_->findChild<QLabel*>(QStringLiteral("screenTitle")) : nullptr; own && !title) {
    title = own->text();
    own->hide();
  }
  title_->setText(title.value_or(QString()));
  title_->setVisible(title.has_value());
  showToolbar();
  screenSlot_->layout()->addWidget(screen_);
  screen_->show();
  showInspector();
  placeInspector();
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
  // The panes' room changes with the window (what the screen needs changes with the screen
  // shown: showScreen places them too). Not on their layout requests: placing them requests
  // another layout.
  if (watched == panes_ && event->type() == QEvent::Resize) placeInspector();
  if (watched == toolbar_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) fitToolbar();
  return QWidget::eventFilter(watched, event);
}

void RootView::placeInspector() {
  // Beside the screen while there is room for both, else under it (a large scale on a small
  // screen): the window then fits a screen narrower than the sidebar, the screen and the
  // inspector side by side, without cutting any of them.
  QWidget* detail = panes_->widget(0);
  const int screenMinimum = detail ? detail->minimumSizeHint().width() : 0;
  const int besideMinimum = screenMinimum + panes_->handleWidth() + inspectorMinimumWidth;
  const Qt::Orientation wanted = inspectorPanel_->isVisible() && panes_->width() < besideMinimum ? Qt::Vertical
                                                                                                 : Qt::Horizontal;
  // The panes may be as narrow as the wider of the two when they can stand one under the other.
  panes_->setMinimumWidth(std::max(screenMinimum, inspectorMinimumWidth));
  if (panes_->orientation() == wanted) return;
  panes_->setOrientation(wanted);
  inspectorPanel_->setMaximumWidth(wanted == Qt::Horizontal ? inspectorMaximumWidth : QWIDGETSIZE_MAX);
  const QList<int> sizes = panes_->sizes();
  const int total = sizes.value(0) + sizes.value(1);
  if (wanted == Qt::Vertical) {
    // The list above keeps the larger share, room for several of its rows; the inspector under
    // it scrolls its own content.
    const int screenShare = total * 3 / 5;
    panes_->setSizes({screenShare, total - screenShare});
  } else if (total > inspectorIdealWidth) {
    panes_->setSizes({total - inspectorIdealWidth, inspectorIdealWidth});
  }
}

bool RootView::inspectorOnScreen() const { return inspectorPanel_->isVisible() && inspectorPanel_->width() > 0; }

void RootView::showInspector() {
  const bool visible = model_->inspectorVisible();
  inspectorPanel_->setVisible(visible);
  if (visible && panes_->orientation() == Qt::Horizontal) {
    // Opened, or open but squeezed below its minimum: it gets its ideal width back. One the user
    // has widened keeps its width.
    const QList<int> sizes = panes_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (sizes.value(1) < inspectorMinimumWidth && total > inspectorIdealWidth) {
      panes_->setSizes({total - inspectorIdealWidth, inspectorIdealWidth});
    }
  }
  placeInspector();
}

void RootView::rebuildInspector() {
  // A new device is a new inspector: its state starts afresh.
  delete inspector_.data();
  inspector_ = slots_.makeInspector(ScreenContext{model_->environment(), *model_, sheets_}, model_->selectedDeviceID());
  inspectorPanel_->layout()->addWidget(inspector_);
  inspector_->show();
  // A device chosen while the inspector counts as open comes into view too.
  if (model_->selectedDeviceID()) showInspector();
}

void RootView::showLock() {
  lockButton_->setVisible(model_->lockItemShown());
  showToolbar();
  const RootViewModel::LockItem item = model_->lockItem();
  lockButton_->setText(item.label);
  lockButton_->setIcon(kit::SymbolCatalog::shared().icon(item.symbol));
  lockButton_->setToolTip(kit::toolTipText(item.help));
}

void RootView::showOnboarding() {
  if (model_->showOnboarding() && !onboardingSheet_) {
    QPointer<RootView> self(this);
    QWidget* sheet = slots_.makeOnboarding(model_->environment(), [self] {
      if (self && self->onboardingSheet_) self->sheets_.dismiss(self->onboardingSheet_);
    });
    onboardingSheet_ = sheet;
    kit::SheetOptions options;
    options.dismissable = false;
    options.onDismiss = [self] {
      if (!self) return;
      self->onboardingSheet_ = nullptr;
      self->model_->onboardingDismissed();
      // The setup is over: the keyboard goes on in the screen it opens on.
      if (QWidget* screen = self->screen()) kit::SheetHost::focusFirstControl(screen);
    };
    sheets_.present(sheet, std::move(options));
  } else if (!model_->showOnboarding() && onboardingSheet_) {
    sheets_.dismiss(onboardingSheet_);
  }
}

void RootView::showLockNotice() {
  const auto message = model_->lockNotice();
  auto* window = dynamic_cast<MainWindow*>(this->window());
  if (!message || !window) return;
  window->showNotice(QString::fromUtf8(RootViewModel::lockNoticeTitle), *message);
  model_->lockNoticeShown();
}

void RootView::showAlert() {
  const auto message = model_->alertMessage();
  if (message && alert_) {
    alert_->setMessage(*message);
  } else if (message) {
    auto* alert = new kit::AlertSheet(QString::fromUtf8(RootViewModel::alertTitle), *message);
    alert->addButton(QString::fromUtf8(RootViewModel::alertButton), kit::ButtonRole::cancel);
    alert_ = alert;
    QPointer<RootView> self(this);
    alert->present(sheets_, [self] {
      if (!self) return;
      self->alert_ = nullptr;
      self->model_->dismissAlert();
    });
  } else if (alert_) {
    sheets_.dismiss(alert_);
  }
}

}  // namespace hearthwall

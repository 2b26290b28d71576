#include "Hearthwall/app/frame/FrameSlots.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/frame/Sidebar.h"
#include "Hearthwall/viewmodels/kit/ObservedValue.h"

namespace hearthwall {

namespace {

const QString notYet = QStringLiteral("Not available in this version yet.");

// The daemon's state in words, following it; what the status badge will show in full.
kit::PlainTextLabel* helperStateLabel(const ViewEnvironment& environment) {
  // The text is set from the current state first, so the label reads right without waiting for a
  // change. The callback below holds the label as a bare pointer, which is why follow() is also
  // given the label: the callback must not run once the label is gone.
  auto* label = new kit::PlainTextLabel(QString::fromStdString(environment.helperManager->state().get().title()));
  follow(environment.helperManager->state(), label,
         [label](const HelperState& state) { label->setText(QString::fromStdString(state.title())); });
  return label;
}

// The button has no text of its own: the symbol and the label sit in a layout inside it, so the
// label can follow the daemon's state by itself.
QWidget* placeholderBadge(const ViewEnvironment& environment, std::function<void()> showDetails) {
  auto* button = new QPushButton;
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(kit::spacing, kit::spacingSmall, kit::spacing, kit::spacingSmall);
  auto* symbol = new kit::SymbolView(QStringLiteral("circle.dashed"), 16);
  symbol->setColor(kit::color(kit::ColorRole::secondaryText));
  auto* title = helperStateLabel(environment);
  kit::setTextStyle(title, kit::FontRole::callout);
  // The label lets clicks through to the button.
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(symbol);
  row->addWidget(title, 1);
  // A QPushButton works out its size from its own text and icon and takes no account of a layout
  // inside it. With no text set, the height has to be given here to leave room for the 16-pixel
  // symbol.
  button->setMinimumHeight(28);
  // `showDetails` must hold a function, as calling an empty std::function throws.
  QObject::connect(button, &QPushButton::clicked, button, [showDetails = std::move(showDetails)] { showDetails(); });
  return button;
}

QWidget* placeholderOnboarding(const ViewEnvironment& environment, std::function<void()> dismiss) {
  auto* sheet = new QWidget;
  sheet->setMinimumWidth(420);
  auto* column = new QVBoxLayout(sheet);
  column->setSpacing(kit::spacing);
  auto* symbol = new kit::SymbolView(QStringLiteral("shield.lefthalf.filled"), 48);
  symbol->setColor(kit::color(kit::ColorRole::accent));
  column->addWidget(symbol, 0, Qt::AlignHCenter);
  auto* title = new kit::PlainTextLabel(QStringLiteral("Welcome to Hearthwall"));
  kit::setTextStyle(title, kit::FontRole::title2);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  auto* text = new kit::PlainTextLabel(
      QStringLiteral("The guided setup is not available in this version yet. "
                     "Skip it to go to the network map."));
  kit::setTextStyle(text, kit::FontRole::body, kit::color(kit::ColorRole::secondaryText));
  text->setAlignment(Qt::AlignHCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addSpacing(kit::spacing);
  auto* skip = new QPushButton(QStringLiteral("Skip Setup"));
  skip->setDefault(true);
  // The click comes long after this function has returned, so the lambda takes a pointer to the
  // settings and not the `environment` reference. The settings must outlive the sheet.
  FilterSettings* settings = &environment.settings();
  QObject::connect(skip, &QPushButton::clicked, sheet, [settings, dismiss = std::move(dismiss)] {
    // Stored before dismiss(), which ends the sheet this connection belongs to; nothing may follow
    // that call.
    settings->setOnboardingCompleted(true);
    dismiss();
  });
  column->addWidget(skip, 0, Qt::AlignRight);
  return sheet;
}

QWidget* placeholderTrayWindow(const TrayWindowContext& context) {
  auto* window = new QWidget;
  // The width is fixed and only the height follows the content: 330 less the two margins of 14
  // leaves 302 for the rows, and the wrapped note grows downwards.
  window->setFixedWidth(330);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* logo = new kit::SymbolView(QStringLiteral("shield.lefthalf.filled"), 34);
  logo->setColor(kit::color(kit::ColorRole::accent));
  header->addWidget(logo);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* name = new kit::PlainTextLabel(QStringLiteral("Hearthwall"));
  kit::setTextStyle(name, kit::FontRole::headline);
  auto* status = helperStateLabel(context.environment);
  kit::setTextStyle(status, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
  titles->addWidget(name);
  titles->addWidget(status);
  header->addLayout(titles, 1);
  column->addLayout(header);

  auto* note = new kit::PlainTextLabel(QStringLiteral("People and devices appear here in a later version."));
  kit::setTextStyle(note, kit::FontRole::callout, kit::color(kit::ColorRole::secondaryText));
  note->setWordWrap(true);
  column->addWidget(note);
  column->addWidget(kit::separatorLine());

  auto* footer = new QHBoxLayout;
  auto* open = new QPushButton(QStringLiteral("Open Hearthwall"));
  auto* quit = new QPushButton(QStringLiteral("Quit Hearthwall"));
  // Both actions are copied into their lambdas, because `context` is valid only during this call
  // while the buttons live on.
  QObject::connect(open, &QPushButton::clicked, window, [action = context.openMainWindow] { action(); });
  QObject::connect(quit, &QPushButton::clicked, window, [action = context.quit] { action(); });
  footer->addWidget(open);
  footer->addStretch(1);
  footer->addWidget(quit);
  column->addLayout(footer);
  return window;
}

}  // namespace

QWidget* FrameSlots::makeScreen(SidebarItem item, const ScreenContext& context) const {
  // An item can be in the map with an empty function, for instance after `screens[item]` was
  // merely read, and calling that would throw; so both the entry and its function are checked.
  if (const auto found = screens.find(item); found != screens.end() && found->second) return found->second(context);
  // Symbol and title come from the sidebar's own row, so the placeholder matches the entry that
  // was chosen.
  const SidebarRow row = Sidebar::row(item);
  return new kit::EmptyStatePanel(row.symbol, row.title, notYet);
}

// A registered factory is also called when `deviceID` is empty and has to cope with that itself;
// only the placeholder tells the two cases apart here.
QWidget* FrameSlots::makeInspector(const ScreenContext& context, std::optional<UUID> deviceID) const {
  if (deviceInspector) return deviceInspector(context, deviceID);
  return new kit::EmptyStatePanel(QStringLiteral("sidebar.trailing"), QStringLiteral("Device Details"),
                                  deviceID ? notYet : QStringLiteral("No device selected."));
}

// Null means there is nothing to show, so the caller must check before adding the result to a
// layout.
QWidget* FrameSlots::makeDiscoveryBanner(const ViewEnvironment& environment) const {
  return discoveryBanner ? discoveryBanner(environment) : nullptr;
}

QWidget* FrameSlots::makeScanToolbarItem(const ViewEnvironment& environment) const {
  return scanToolbarItem ? scanToolbarItem(environment) : nullptr;
}

QWidget* FrameSlots::makeStatusBadge(const ViewEnvironment& environment, std::function<void()> showDetails) const {
  if (statusBadge) return statusBadge(environment, std::move(showDetails));
  return placeholderBadge(environment, std::move(showDetails));
}

// Nothing here records that the setup is done. The view has to do so before it calls `dismiss`, as
// the placeholder's Skip button does.
QWidget* FrameSlots::makeOnboarding(const ViewEnvironment& environment, std::function<void()> dismiss) const {
  if (onboarding) return onboarding(environment, std::move(dismiss));
  return placeholderOnboarding(environment, std::move(dismiss));
}

QWidget* FrameSlots::makeTrayWindow(const TrayWindowContext& context) const {
  if (trayWindow) return trayWindow(context);
  return placeholderTrayWindow(context);
}

}  // namespace hearthwall

/*
 * Assembles the settings screen: a title, the helper section built here, the router section, and
 * the sections that the passed-in factories make. The screen's own view model drives only the
 * helper section; the others receive the environment. Button clicks go to the model, and its
 * changed signal calls refresh, which redraws the helper rows. Showing and hiding the screen tells
 * the model to appear and disappear, and an uninstall first passes through a confirmation sheet.
 */
#include "Hearthwall/app/settings/SettingsScreen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/settings/RouterSettingsSection.h"
#include "Hearthwall/viewmodels/kit/Formatters.h"

namespace hearthwall {

// Creates an executor that the screen owns. The overload below borrows the caller's instead, which
// then has to outlive the screen because the model is built on it.
SettingsScreen::SettingsScreen(ViewEnvironment environment, SettingsSections sections, QWidget* parent)
    : SettingsScreen(std::make_unique<QtMainExecutor>(), std::move(environment), std::move(sections), parent) {}

SettingsScreen::SettingsScreen(ViewEnvironment environment, MainExecutor& main, SettingsSections sections,
                               QWidget* parent)
    : SettingsScreen(nullptr, std::move(environment), std::move(sections), parent, &main) {}

SettingsScreen::~SettingsScreen() = default;

// Both public constructors end here, and exactly one of own and main is set. The model is built
// from *ownExecutor_, so that member must be declared before model_: it is then initialised first
// and destroyed last. environment is not moved into the model because the sections below still
// need it.
SettingsScreen::SettingsScreen(std::unique_ptr<QtMainExecutor> own, ViewEnvironment environment,
                               SettingsSections sections, QWidget* parent, MainExecutor* main)
    : QWidget(parent),
      ownExecutor_(std::move(own)),
      model_(std::make_unique<SettingsViewModel>(environment, main ? *main : *ownExecutor_, appLocale())),
      form_(new kit::GroupedForm) {
  setWindowTitle(QString::fromLatin1(SettingsViewModel::title));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QString::fromLatin1(SettingsViewModel::title));
  title->setFont(kit::font(kit::FontRole::title2));
  title->setContentsMargins(kit::spacingLarge, kit::spacing, kit::spacingLarge, 0);
  // The main window shows it in its toolbar.
  title->setObjectName(QStringLiteral("screenTitle"));
  layout->addWidget(title);
  layout->addWidget(form_, 1);
  // On a wide screen the labels and their values stay within reading distance.
  form_->setMaximumColumnWidth(maximumFormWidth);

  // Must run before refresh, which uses the labels, rows and buttons made in it without checking
  // them.
  buildHelperSection();
  addSections(sections.dnsFilter, QStringLiteral("DNS filter"), environment);
  router_ = new RouterSettingsSection(environment);
  form_->addWidget(router_);
  addSections(sections.notifications, QStringLiteral("Notifications"), environment);
  addSections(sections.appLock, QStringLiteral("App lock"), environment);

  connect(model_.get(), &SettingsViewModel::changed, this, &SettingsScreen::refresh);
  // Fills the rows at once, as the model may not signal a change until later.
  refresh();
}

void SettingsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Pairs with disappear() in hideEvent. Qt can also send these events when the window is
  // minimised and restored, so the pair may run many times in the life of one screen.
  model_->appear();
}

void SettingsScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->disappear();
}

void SettingsScreen::buildHelperSection() {
  helper_ = form_->addSection(QString::fromLatin1(SettingsViewModel::header));
  status_ = new kit::PlainTextLabel;
  helper_->addRow(QStringLiteral("Status"), status_);
  // The daemon's own words (a failure's reason) among them: plain text.
  detail_ = new kit::PlainTextLabel;
  detail_->setWordWrap(true);
  detail_->setSelectable(true);
  kit::setTextStyle(detail_, kit::FontRole::callout, kit::color(kit::ColorRole::secondaryText));
  detailRow_ = helper_->addRow(detail_);
  version_ = new kit::PlainTextLabel;
  processID_ = new kit::PlainTextLabel;
  started_ = new kit::PlainTextLabel;
  // These three rows are shown or hidden as a group, depending on whether the model has values for
  // a running daemon.
  runningRows_ << helper_->addRow(QStringLiteral("Version"), version_)
               << helper_->addRow(QStringLiteral("Process ID"), processID_)
               << helper_->addRow(QStringLiteral("Started"), started_);

  first_ = new QPushButton;
  refresh_ = new QPushButton(QString::fromLatin1(SettingsViewModel::refreshTitle));
  uninstall_ = new QPushButton(QString::fromLatin1(SettingsViewModel::uninstallTitle));
  // Starts from a copy of the button's own palette, so only the text colour changes and the rest
  // keeps the look of its neighbours.
  QPalette destructive = uninstall_->palette();
  destructive.setColor(QPalette::ButtonText, kit::color(kit::NamedColor::red));
  uninstall_->setPalette(destructive);
  busy_ = new QProgressBar;
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setFixedSize(48, 8);
  // All the buttons and the busy bar share one row; refresh hides single widgets in it rather than
  // the row.
  helper_->addRow(kit::leadingRow({first_, refresh_, uninstall_, busy_}));

  // One button serves several actions, so the handler asks the model at the moment of the click
  // instead of remembering what was last drawn. If the model no longer offers an action, the click
  // does nothing.
  connect(first_, &QPushButton::clicked, model_.get(), [this] {
    const auto button = model_->firstButton();
    if (!button) return;
    // Copying needs the clipboard, so it is handled here and never reaches perform(), which takes
    // the other actions.
    if (button->action == SettingsViewModel::Action::copyUnmaskCommand) {
      QGuiApplication::clipboard()->setText(SettingsViewModel::unmaskCommand());
      return;
    }
    model_->perform(button->action);
  });
  connect(refresh_, &QPushButton::clicked, model_.get(), &SettingsViewModel::refresh);
  connect(uninstall_, &QPushButton::clicked, this, &SettingsScreen::confirmUninstall);
}

// Opens the sheet only when there is a place to present it and the model still allows an
// uninstall. The state is asked again here because it may have changed since the button was last
// drawn. Nothing is uninstalled until the destructive button is pressed.
void SettingsScreen::confirmUninstall() {
  if (!sheets_ || !model_->showsUninstall() || !model_->buttonsEnabled()) return;
  auto* alert = new kit::AlertSheet(QString::fromUtf8(SettingsViewModel::uninstallConfirmTitle),
                                    QString::fromUtf8(SettingsViewModel::uninstallConfirmMessage));
  // Cancel is the default: Return never stops the filter.
  alert->addButton(QStringLiteral("Cancel"), kit::ButtonRole::cancel);
  // The uninstall belongs to the daemon's manager; the screen may be gone when it is confirmed.
  QPointer<SettingsViewModel> model(model_.get());
  // The lambda holds its own QPointer, which turns null when the model is destroyed, so a late
  // confirmation is ignored instead of reaching a deleted object.
  alert->addButton(QString::fromUtf8(SettingsViewModel::uninstallConfirmButton), kit::ButtonRole::destructive, [model] {
    if (model) model->uninstall();
  });
  alert->present(*sheets_);
}

// Adds one widget per factory, in the order of the list. The placeholder serves only as the
// heading for an empty list: without app lock factories, for example, a section headed "App lock"
// appears with a single note in it.
void SettingsScreen::addSections(const std::vector<SettingsSectionFactory>& factories, const QString& placeholder,
                                 const ViewEnvironment& environment) {
  if (factories.empty()) {
    auto* section = form_->addSection(placeholder);
    auto* note = new QLabel(QStringLiteral("These settings are not available in this build yet."));
    kit::setTextStyle(note, kit::FontRole::callout, kit::color(kit::ColorRole::secondaryText));
    section->addRow(note);
    return;
  }
  for (const auto& factory : factories) form_->addWidget(factory(environment));
}

// Redraws the helper section from the model's current state and can be called at any time. Where
// an optional value is missing, its row or button is hidden.
void SettingsScreen::refresh() {
  const SettingsViewModel& model = *model_;
  status_->setText(model.statusText());
  const auto detail = model.detail();
  detail_->setText(detail.value_or(QString()));
  helper_->setRowVisible(detailRow_, detail.has_value());
  const auto running = model.runningRows();
  for (QWidget* row : runningRows_) helper_->setRowVisible(row, running.has_value());
  // The texts are written only when there are values to read. Otherwise the labels keep their old
  // texts, which nobody sees because the rows were hidden just above.
  if (running) {
    version_->setText(running->version);
    processID_->setText(running->processID);
    started_->setText(running->started);
  }
  const auto first = model.firstButton();
  first_->setVisible(first.has_value());
  if (first) first_->setText(first->title);
  uninstall_->setVisible(model.showsUninstall());
  // The whole row waits while an install or uninstall runs, so none can overlap.
  for (QPushButton* button : {first_, refresh_, uninstall_}) button->setEnabled(model.buttonsEnabled());
  busy_->setVisible(model.isBusy());
}

}  // namespace hearthwall

/*
 * Lays out the router form once in the constructor and from then on only changes texts, enabled
 * states and row visibility. Input travels from a widget's signal to the view model; the model's
 * changed signal then calls refresh, which reads the whole state back and redraws from it. No
 * widget decides by itself what is shown: the method, the connection status and an owed removal,
 * as the model reports them, pick the visible rows. Show and hide events reload the model when the
 * section comes into view, and an event filter handles Return in the connection fields.
 */
#include "Hearthwall/app/settings/RouterSettingsSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

namespace {

// A range of 0 to 0 puts a QProgressBar into its busy state, which moves without showing a
// percentage. Callers only show or hide it.
QProgressBar* spinner() {
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(48, 8);
  return bar;
}

kit::PlainTextLabel* message(const QColor& color, kit::FontRole role = kit::FontRole::callout) {
  auto* label = new kit::PlainTextLabel;
  label->setWordWrap(true);
  label->setSelectable(true);
  kit::setTextStyle(label, role, color);
  return label;
}

// Sets a field's text only when it differs, so the cursor stays where the user left it.
void follow(QLineEdit* field, const QString& text) {
  if (field->text() != text) field->setText(text);
}

}  // namespace

// The model is a child of this widget and is deleted with it. refresh touches the widgets and rows
// made below without checking them, so all of them must exist before the load and refresh at the
// end.
RouterSettingsSection::RouterSettingsSection(ViewEnvironment environment, QWidget* parent)
    : kit::FormSection(QString::fromLatin1(RouterSettingsViewModel::header), {}, parent),
      model_(new RouterSettingsViewModel(std::move(environment), this)) {
  const QColor secondary = kit::color(kit::ColorRole::secondaryText);
  router_ = new kit::PlainTextLabel;
  addRow(QStringLiteral("Router"), router_);
  firmware_ = new kit::PlainTextLabel;
  firmwareRow_ = addRow(QStringLiteral("Firmware"), firmware_);

  method_ = new QComboBox;
  // The enum value travels as item data, so the handler and refresh look a method up by value and
  // the order of the entries can change freely.
  method_->addItem(QString::fromLatin1(RouterSettingsViewModel::dnsOnlyChoice),
                   static_cast<int>(RouterAdapterType::dnsOnly));
  method_->addItem(QString::fromLatin1(RouterSettingsViewModel::openWrtChoice),
                   static_cast<int>(RouterAdapterType::openWrt));
  addRow(QString::fromLatin1(RouterSettingsViewModel::methodLabel), method_);
  // activated fires only for a choice made by the user, not for the setCurrentIndex call in
  // refresh, so a redraw never sets the method again.
  connect(method_, &QComboBox::activated, model_,
          [this](int index) { model_->setMethod(static_cast<RouterAdapterType>(method_->itemData(index).toInt())); });

  host_ = new QLineEdit;
  host_->setPlaceholderText(QString::fromLatin1(RouterSettingsViewModel::hostPlaceholder));
  host_->setMinimumWidth(220);
  https_ = new QCheckBox;
  username_ = new QLineEdit;
  username_->setMinimumWidth(220);
  password_ = new QLineEdit;
  password_->setEchoMode(QLineEdit::Password);
  password_->setMinimumWidth(220);
  // Rows that depend on the method alone are collected in this list so refresh can switch them
  // together. Rows with a further condition, such as the note and the error, are kept in their own
  // members.
  openWrtRows_ << addRow(QString::fromLatin1(RouterSettingsViewModel::hostLabel), host_)
               << addRow(QString::fromLatin1(RouterSettingsViewModel::httpsLabel), https_)
               << addRow(QString::fromLatin1(RouterSettingsViewModel::usernameLabel), username_)
               << addRow(QString::fromLatin1(RouterSettingsViewModel::passwordLabel), password_);
  for (QLineEdit* field : {host_, username_, password_}) field->installEventFilter(this);
  // textEdited reports typing but not setText, so text that refresh writes into a field does not
  // come back to the model as input.
  connect(host_, &QLineEdit::textEdited, model_, &RouterSettingsViewModel::setHost);
  // Unlike textEdited, toggled also fires when refresh changes the box through setChecked; the
  // setter is then handed the value the model already reported.
  connect(https_, &QCheckBox::toggled, model_, &RouterSettingsViewModel::setUseHTTPS);
  connect(username_, &QLineEdit::textEdited, model_, &RouterSettingsViewModel::setUsername);
  connect(password_, &QLineEdit::textEdited, model_, &RouterSettingsViewModel::setPassword);

  auto* note = message(secondary, kit::FontRole::caption);
  note->setText(QString::fromLatin1(RouterSettingsViewModel::plainHTTPNote));
  noteRow_ = addRow(note);
  connect_ = new QPushButton;
  connecting_ = spinner();
  // The button and its spinner share one row. The row follows the method, while refresh shows the
  // spinner inside it only during a connection attempt.
  openWrtRows_ << addRow(kit::leadingRow({connect_, connecting_}));
  connect(connect_, &QPushButton::clicked, model_, &RouterSettingsViewModel::connectRouter);
  error_ = message(kit::color(kit::NamedColor::red));
  errorRow_ = addRow(error_);

  auto* explanation = message(secondary);
  explanation->setText(QString::fromLatin1(RouterSettingsViewModel::dnsOnlyExplanation));
  dnsOnlyRows_ << addRow(explanation);
  useDNSOnly_ = new QPushButton(QString::fromLatin1(RouterSettingsViewModel::useDNSOnlyTitle));
  // Not part of dnsOnlyRows_, because this row needs showsUseDNSOnly as well as the DNS-only
  // method.
  useDNSOnlyRow_ = addRow(kit::leadingRow({useDNSOnly_}));
  connect(useDNSOnly_, &QPushButton::clicked, model_, &RouterSettingsViewModel::useDNSOnly);

  auto* status = new QWidget;
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusSymbol_ = new kit::SymbolView({}, 16);
  statusLabel_ = new kit::PlainTextLabel;
  checking_ = spinner();
  statusLayout->addWidget(statusSymbol_);
  statusLayout->addWidget(statusLabel_);
  statusLayout->addWidget(checking_);
  statusRow_ = addRow(QStringLiteral("Status"), status);
  statusMessage_ = message(kit::color(kit::NamedColor::red));
  statusMessageRow_ = addRow(statusMessage_);
  auto* retry = new QPushButton(QString::fromLatin1(RouterSettingsViewModel::retryTitle));
  retryRow_ = addRow(kit::leadingRow({retry}));
  connect(retry, &QPushButton::clicked, model_, &RouterSettingsViewModel::retry);
  applyError_ = message(kit::color(kit::NamedColor::orange));
  applyErrorRow_ = addRow(applyError_);

  removalPassword_ = new QLineEdit;
  removalPassword_->setEchoMode(QLineEdit::Password);
  removalPassword_->setMinimumWidth(220);
  removeRules_ = new QPushButton(QString::fromLatin1(RouterSettingsViewModel::removeRulesTitle));
  removalRows_ << addRow(QString::fromLatin1(RouterSettingsViewModel::removalPasswordLabel), removalPassword_)
               << addRow(kit::leadingRow({removeRules_}));
  connect(removalPassword_, &QLineEdit::textEdited, model_, &RouterSettingsViewModel::setRemovalPassword);
  connect(removeRules_, &QPushButton::clicked, model_, &RouterSettingsViewModel::removeRules);
  removalError_ = message(kit::color(kit::NamedColor::red));
  removalErrorRow_ = addRow(removalError_);

  // Dropping an owed removal is confirmed in place: the rules may stay on that router.
  forgetRules_ = new QPushButton(QString::fromUtf8(RouterSettingsViewModel::forgetRulesTitle));
  forgetRow_ = addRow(kit::leadingRow({forgetRules_}));
  connect(forgetRules_, &QPushButton::clicked, model_, &RouterSettingsViewModel::askToDrop);
  dropConfirmation_ = message(kit::color(kit::ColorRole::secondaryText));
  dropConfirmationRow_ = addRow(dropConfirmation_);
  auto* cancelDrop = new QPushButton(QString::fromLatin1(RouterSettingsViewModel::cancelTitle));
  auto* confirmDrop = new QPushButton(QString::fromLatin1(RouterSettingsViewModel::confirmForgetTitle));
  dropButtonsRow_ = addRow(kit::leadingRow({cancelDrop, confirmDrop}));
  connect(cancelDrop, &QPushButton::clicked, model_, &RouterSettingsViewModel::cancelDrop);
  connect(confirmDrop, &QPushButton::clicked, model_, &RouterSettingsViewModel::confirmDrop);

  // Connected before the load so that a change signalled by it reaches refresh. The direct refresh
  // afterwards fills the rows even if the load signals nothing.
  connect(model_, &RouterSettingsViewModel::changed, this, &RouterSettingsSection::refresh);
  model_->load();
  refresh();
}

void RouterSettingsSection::showEvent(QShowEvent* event) {
  kit::FormSection::showEvent(event);
  // A show event can arrive while the section still counts as in view, for instance when a
  // minimised window is restored. The flag limits the reload to a real return.
  if (inView_) return;
  inView_ = true;
  model_->load();
}

void RouterSettingsSection::hideEvent(QHideEvent* event) {
  kit::FormSection::hideEvent(event);
  // Qt also sends a hide event when the window is minimised, yet isVisible() stays true then. Only
  // a real hide, such as a switch to another screen, clears the flag and so lets the next show
  // event load again.
  if (!isVisible()) inView_ = false;
}

// Sees the events of the three connection fields before they do. Return and the keypad's Enter are
// consumed even when the connect button is disabled: the press then does nothing here and still
// does not reach a surrounding default button. Other keys pass on to the base class, so typing
// works as usual.
bool RouterSettingsSection::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == host_ || watched == username_ || watched == password_)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // The form's own default: taken here, so no dialog or sheet around it sees the key.
      if (connect_->isEnabled()) model_->connectRouter();
      return true;
    }
  }
  return kit::FormSection::eventFilter(watched, event);
}

// Redraws everything from the model and keeps no state of its own, so it can run at any time and
// any number of times. Optional values become an empty text plus a hidden row, so an old error
// does not linger in a label.
void RouterSettingsSection::refresh() {
  const RouterSettingsViewModel& model = *model_;
  router_->setText(model.routerName());
  const auto firmware = model.firmware();
  firmware_->setText(firmware.value_or(QString()));
  setRowVisible(firmwareRow_, firmware.has_value());
  // findData turns the enum value back into an index. It returns -1 for a method that has no
  // entry, which leaves the box without a selection.
  method_->setCurrentIndex(method_->findData(static_cast<int>(model.method())));

  const bool openWrt = model.method() == RouterAdapterType::openWrt;
  for (QWidget* row : openWrtRows_) setRowVisible(row, openWrt);
  follow(host_, model.host());
  https_->setChecked(model.useHTTPS());
  follow(username_, model.username());
  // Normally the field and the model agree while the user types. When the model drops its
  // password, the two differ and the field is emptied here.
  follow(password_, model.password());
  password_->setPlaceholderText(model.passwordPlaceholder());
  // The note and the error below also require the OpenWrt method, so switching to DNS only hides
  // them even while the model still reports them.
  setRowVisible(noteRow_, openWrt && model.showsPlainHTTPNote());
  connect_->setText(model.connectTitle());
  connect_->setEnabled(!model.connectDisabled());
  connecting_->setVisible(model.isConnecting());
  error_->setText(model.error().value_or(QString()));
  setRowVisible(errorRow_, openWrt && model.error().has_value());

  for (QWidget* row : dnsOnlyRows_) setRowVisible(row, !openWrt);
  setRowVisible(useDNSOnlyRow_, !openWrt && model.showsUseDNSOnly());

  using Kind = RouterSettingsViewModel::Status::Kind;
  const auto status = model.status();
  setRowVisible(statusRow_, status.kind != Kind::none);
  // The symbol stands for a settled result. While checking, the spinner takes its place in the
  // same row, and for none the whole row is hidden.
  statusSymbol_->setVisible(status.kind == Kind::connected || status.kind == Kind::failed);
  statusSymbol_->setName(status.symbol);
  const QColor tone = status.kind == Kind::connected ? kit::color(kit::NamedColor::green)
                                                     : kit::color(kit::NamedColor::red);
  statusSymbol_->setColor(tone);
  statusLabel_->setText(status.label);
  kit::setTextStyle(statusLabel_, kit::FontRole::body, tone);
  statusLabel_->setVisible(!status.label.isEmpty());
  checking_->setVisible(status.kind == Kind::checking);
  statusMessage_->setText(status.message);
  setRowVisible(statusMessageRow_, status.kind == Kind::failed);
  setRowVisible(retryRow_, status.kind == Kind::failed);

  const auto applyError = model.applyError();
  applyError_->setText(applyError.value_or(QString()));
  setRowVisible(applyErrorRow_, applyError.has_value());

  const auto removalHost = model.removalHost();
  for (QWidget* row : removalRows_) setRowVisible(row, removalHost.has_value());
  // The host is put into the accessible name so a screen reader tells which router's password is
  // wanted. Without a host the name ends early, but the row is hidden then.
  removalPassword_->setAccessibleName(QStringLiteral("Password of the router at ") + removalHost.value_or(QString()));
  follow(removalPassword_, model.removalPassword());
  removeRules_->setEnabled(!model.removeRulesDisabled());
  removalError_->setText(model.removalError().value_or(QString()));
  setRowVisible(removalErrorRow_, removalHost.has_value() && model.removalError().has_value());
  const auto droppable = model.droppableHost();
  // The forget button and the confirmation rows take turns. With a droppable host and no
  // confirmation running, only the button shows; once isConfirmingDrop() is true, the button row
  // goes and the question with its two buttons appears.
  setRowVisible(forgetRow_, droppable.has_value() && !model.isConfirmingDrop());
  forgetRules_->setAccessibleName(QStringLiteral("Forget Hearthwall's rules on the router at ") +
                                  droppable.value_or(QString()));
  dropConfirmation_->setText(model.dropConfirmation());
  setRowVisible(dropConfirmationRow_, model.isConfirmingDrop());
  setRowVisible(dropButtonsRow_, model.isConfirmingDrop());
}

}  // namespace hearthwall

/*
 * Builds four settings sections into a column and binds them to two view models. Both section
 * functions work the same way: create the widgets, define a render closure that copies the model's
 * state into them, connect user signals to model calls and changed to render, then render once.
 * The domain tester section has its own model and closure, so it redraws apart from the other
 * three. Signals that drawing would set off in the pickers are blocked, because they would
 * otherwise reach the model as the user's choices.
 */
#include "Hearthwall/app/filtering/DNSFilterSettingsSections.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "Hearthwall/app/filtering/ConnectivityChecksView.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/StatusDot.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/kit/ViewParts.h"

namespace hearthwall {

using namespace sectionrows;

namespace {

// A row's value that may be a sentence: on one line beside its title while the row has room for
// it, wrapped in the room there is when not, so a long state never widens the settings column.
// (A wrapping label on its own asks for a narrow column of short lines even with room to spare.)
class SentenceLabel final : public kit::PlainTextLabel {
 public:
  // Word wrap lets the text fold into more lines when the layout gives the label less than the
  // width it hints at.
  SentenceLabel() { setWordWrap(true); }
  QSize sizeHint() const override {
    const QMargins margins = contentsMargins();
    // The hint is the width of the whole text on one line: an advance of 200 with margins of 4 on
    // each side gives 209. The height is then asked for at that width.
    const int line = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 1;
    return {line, heightForWidth(line)};
  }
};

// A symbol and a text in one tint.
QWidget* tintedLabel(kit::SymbolView*& symbol, kit::PlainTextLabel*& label) {
  // Both widgets start empty and go back through the reference parameters, so the caller's render
  // can set symbol, text and tint later.
  symbol = new kit::SymbolView({}, 14);
  label = new kit::PlainTextLabel;
  return hbox({symbol, label}, false);
}

}  // namespace

// Usable alone or as the last of the four sections, since it shares no widget or state with the
// others. The device and domain go into the tester as they are entered, and runTest() works from
// what the tester holds.
void addDomainTesterSection(SectionColumn& form, DomainTesterViewModel* tester) {
  auto* section = form.addSection(QStringLiteral("Test a domain"));
  // The section becomes the tester's QObject parent, so the tester is deleted with it.
  tester->setParent(section);
  auto* devices = new QComboBox;
  section->addRow(QStringLiteral("Device"), devices);
  auto* field = new QLineEdit;
  field->setPlaceholderText(QString::fromLatin1(DomainTesterViewModel::domainPrompt));
  field->setMinimumWidth(160);
  auto* test = new QPushButton(QStringLiteral("Test"));
  section->addRow(QStringLiteral("Domain"), new FieldWithButtons(field, {test}, 260));
  auto* result = text({}, kit::FontRole::callout, kit::color(kit::ColorRole::primaryText));
  result->setSelectable(true);
  auto* resultRow = section->addRow(result);
  auto render = [=] {
    // Filling the picker and setting its index can emit currentIndexChanged, which would overwrite
    // the tester's device in the middle of a redraw.
    const QSignalBlocker blocker(devices);
    // Filled anew only when the devices changed: the daemon's polls leave an open list open.
    const auto options = tester->deviceOptions();
    std::vector<PickerEntry> entries;
    // The first entry is the fallback when no option carries the tester's device id.
    int current = 0;
    for (const auto& option : options) {
      // Taken before the push, the size is the index this option is about to get: a match on the
      // third option gives 2. An option without an id never counts as a match, so with no device
      // set the index stays 0.
      if (option.id && option.id == tester->deviceID()) current = static_cast<int>(entries.size());
      // The id travels as text in the item's data, with an empty string for the option that has
      // none; the handler below turns it back.
      entries.push_back({option.label, option.id ? QString::fromStdString(option.id->description()) : QString()});
    }
    fillPicker(*devices, entries);
    devices->setCurrentIndex(current);
    // Written only when different, because setText would throw the cursor to the end while the
    // user types.
    if (field->text() != tester->domain()) field->setText(tester->domain());
    test->setEnabled(tester->testEnabled());
    section->setRowVisible(resultRow, tester->result().has_value());
    result->setText(tester->result().value_or(QString()));
  };
  // Reads the id from the item rather than from the position, so it holds whatever order the
  // options come in. Empty data, which an index of -1 gives too, becomes no device.
  QObject::connect(devices, &QComboBox::currentIndexChanged, tester, [=](int index) {
    const auto id = devices->itemData(index).toString();
    tester->setDeviceID(id.isEmpty() ? std::nullopt : UUID::parse(id.toStdString()));
  });
  QObject::connect(field, &QLineEdit::textEdited, tester, [=](const QString& typed) { tester->setDomain(typed); });
  QObject::connect(field, &QLineEdit::returnPressed, tester, [=] { tester->runTest(); });
  QObject::connect(test, &QPushButton::clicked, tester, [=] { tester->runTest(); });
  // The result label is the connection's context, so render is no longer called once that label is
  // gone.
  QObject::connect(tester, &DomainTesterViewModel::changed, result, render);
  render();
}

// Builds three sections here and leaves the fourth to addDomainTesterSection. The single render
// closure below covers those three, so a row added to one of them needs its visibility and text
// set there.
void addDNSFilterSettingsSections(SectionColumn& form, DNSFilterSettingsViewModel* model,
                                  DomainTesterViewModel* tester) {
  // "DNS Filter".
  auto* filter = form.addSection(QStringLiteral("DNS Filter"));
  // The first section becomes the parent of a model that the resolver and address sections use as
  // well, so these sections have to live and die together with the column.
  model->setParent(filter);
  auto* dns = toggle(QStringLiteral("Run the DNS filter"));
  filter->addRow(dns);
  kit::SymbolView* statusSymbol = nullptr;
  kit::PlainTextLabel* statusText = nullptr;
  // Fills in the two pointers declared above. This has to happen before the render closure is
  // defined, since it copies them by value.
  filter->addRow(QStringLiteral("Status"), tintedLabel(statusSymbol, statusText));
  // The daemon's own words when its server failed: selectable, so they can be copied.
  auto* statusNote = text({}, kit::FontRole::callout, secondary());
  statusNote->setSelectable(true);
  auto* statusNoteRow = filter->addRow(statusNote);
  auto* answered = new kit::PlainTextLabel;
  auto* answeredRow = filter->addRow(QStringLiteral("Lookups answered"), answered);
  auto* filtered = new kit::PlainTextLabel;
  auto* filteredRow = filter->addRow(QStringLiteral("Blocked or rewritten"), filtered);
  auto* legacy = new QPushButton;
  auto* legacyRow = filter->addRow(hbox({legacy}));
  auto* safeSearch = toggle(QStringLiteral("SafeSearch for devices without a person"));
  filter->addRow(safeSearch);
  auto* awake = toggle(QStringLiteral("Keep this computer awake while filtering"));
  filter->addRow(awake);
  filter->addRow(text(DNSFilterSettingsViewModel::keepAwakeExplanation(), kit::FontRole::caption, secondary()));
  // Some states take a sentence ("…this account can't reach it").
  auto* rules = new SentenceLabel;
  rules->setSelectable(true);
  auto* rulesSpinner = smallSpinner();
  auto* rulesRow = filter->addRow(QStringLiteral("Rules"), hbox({rulesSpinner, rules}, false));

  // "Resolvers and failures".
  auto* resolvers = form.addSection(
      QStringLiteral("Resolvers and failures"),
      QStringLiteral("Hearthwall forwards allowed lookups to the upstream resolver and tries the backup if it doesn't "
                     "answer. Both are filtered by Hearthwall."));
  auto* presets = new QComboBox;
  // The items go in before any signal is connected: the first one added becomes current, which
  // would otherwise reach the model as a choice. Each item keeps its enum value as data, so the
  // list's order carries no meaning.
  for (const auto preset : allCases<UpstreamPreset>()) {
    const auto label = UpstreamPresets::label(preset);
    presets->addItem(QString::fromUtf8(label.data(), qsizetype(label.size())), int(preset));
  }
  resolvers->addRow(QStringLiteral("Upstream resolver"), presets);
  auto* primary = new QLineEdit;
  primary->setPlaceholderText(QStringLiteral("1.1.1.1"));
  auto* primaryRow = resolvers->addRow(QStringLiteral("Primary"), primary);
  auto* backup = new QLineEdit;
  backup->setPlaceholderText(QStringLiteral("1.0.0.1"));
  auto* backupRow = resolvers->addRow(QStringLiteral("Backup (optional)"), backup);
  auto* saveResolvers = new QPushButton(QStringLiteral("Save Resolvers"));
  auto* saveRow = resolvers->addRow(hbox({saveResolvers}));
  auto* addresses = new kit::PlainTextLabel;
  auto* addressesRow = resolvers->addRow(QStringLiteral("Addresses"), addresses);
  auto* resolverError = errorText(kit::FontRole::caption);
  auto* resolverErrorRow = resolvers->addRow(resolverError);
  // Filled before its signal is connected, for the same reason as the presets.
  auto* failMode = new QComboBox;
  failMode->addItem(QStringLiteral("Block it (fail-closed)"), int(FailMode::closed));
  failMode->addItem(QStringLiteral("Allow it (fail-open)"), int(FailMode::open));
  resolvers->addRow(QStringLiteral("If Hearthwall can't check a lookup"), failMode);
  auto* failModeText = text({}, kit::FontRole::caption, secondary());
  resolvers->addRow(failModeText);

  // "Point devices at this computer".
  auto* point = form.addSection(QStringLiteral("Point devices at this computer"));
  auto* address = new kit::PlainTextLabel;
  address->setSelectable(true);
  QFont digits = kit::font(kit::FontRole::body);
  digits.setFamily(QStringLiteral("monospace"));
  address->setFont(digits);
  auto* copy = new QToolButton;
  copy->setAutoRaise(true);
  copy->setIcon(kit::SymbolCatalog::shared().icon(QStringLiteral("doc.on.doc")));
  copy->setToolTip(QStringLiteral("Copy"));
  copy->setAccessibleName(QStringLiteral("Copy the DNS server address"));
  copy->setObjectName(QStringLiteral("copyAddress"));
  auto* addressRow = point->addRow(QStringLiteral("DNS server address"), hbox({address, copy}, false));
  // One of the two shows; the address row comes first so a hidden one leaves no hairline on top.
  auto* noNetwork = text(QStringLiteral("This computer isn't on a network."), kit::FontRole::body, secondary());
  auto* noNetworkRow = point->addRow(noNetwork);
  point->addRow(text(QStringLiteral("Set each filtered device's DNS server to this address. Settings → Run Setup Again "
                                    "has step-by-step instructions per device."),
                     kit::FontRole::callout, secondary()));
  // The setup's checklist view, over this section's own tester.
  auto* checksRow = point->addRow(new ConnectivityChecksView(model->tester()));
  auto* runTest = new QPushButton;
  point->addRow(hbox({runTest}));

  // "Test a domain".
  addDomainTesterSection(form, tester);

  // Captures the widget and row pointers by value, because they are locals and the closure
  // outlives this call. It redraws everything on each change, so it must be harmless to run again
  // with nothing new.
  auto render = [=] {
    sync(dns, model->dnsEnabled());
    sync(safeSearch, model->safeSearchForUnassigned());
    sync(awake, model->preventSleep());
    const auto group = model->statusGroup();
    using Group = DNSFilterSettingsViewModel::StatusGroup::Kind;
    const QColor tint = kit::tintColor(group.tint);
    // An empty name hides the symbol altogether.
    statusSymbol->setVisible(!group.symbol.isEmpty());
    statusSymbol->setName(group.symbol);
    statusSymbol->setColor(tint);
    statusText->setText(group.text);
    // The text takes the symbol's tint, except in the off state, where it is drawn in the ordinary
    // text colour.
    kit::setTextStyle(statusText, kit::FontRole::body,
                      group.kind == Group::off ? kit::color(kit::ColorRole::primaryText) : tint);
    // An optional value drives both the row and its text: with none, the row is hidden and the
    // text emptied, so nothing old is left behind. The rows below follow the same pattern.
    filter->setRowVisible(statusNoteRow, group.note.has_value());
    statusNote->setText(group.note.value_or(QString()));
    // Set on every render because the note's colour depends on the state: red when not running,
    // secondary for every other kind.
    kit::setTextStyle(statusNote, kit::FontRole::callout,
                      group.kind == Group::notRunning ? named(kit::NamedColor::red) : secondary());
    filter->setRowVisible(answeredRow, group.answered.has_value());
    answered->setText(group.answered.value_or(QString()));
    filter->setRowVisible(filteredRow, group.filtered.has_value());
    filtered->setText(group.filtered.value_or(QString()));
    filter->setRowVisible(legacyRow, group.legacyButton.has_value());
    legacy->setText(group.legacyButton.value_or(QString()));
    const auto rulesState = model->rulesRow();
    filter->setRowVisible(rulesRow, rulesState.has_value());
    // Without a state the row is already hidden, so its spinner, text and colour are left alone
    // until there is one again.
    if (rulesState) {
      using Rules = DNSFilterSettingsViewModel::RulesRow::Kind;
      rulesSpinner->setVisible(rulesState->kind == Rules::syncing);
      rules->setText(rulesState->text);
      kit::setTextStyle(
          rules, kit::FontRole::body,
          rulesState->kind == Rules::failed ? named(kit::NamedColor::red) : kit::color(kit::ColorRole::primaryText));
    }

    const bool custom = model->preset() == UpstreamPreset::custom;
    {
      // Setting the index would emit currentIndexChanged and call choosePreset from within a
      // redraw. The braces end the block right after the one call that needs it.
      const QSignalBlocker blocker(presets);
      // Looks the entry up by its stored enum value, not by position. A value that is not in the
      // list gives -1, which leaves the picker without a selection.
      presets->setCurrentIndex(presets->findData(int(model->preset())));
    }
    // The custom preset shows the two fields and the save button; every other preset shows the
    // read-only addresses row in their place.
    for (auto* row : {primaryRow, backupRow, saveRow}) resolvers->setRowVisible(row, custom);
    resolvers->setRowVisible(addressesRow, !custom);
    // Both fields are written only when they differ from the model, so a redraw during typing
    // leaves the cursor where it is.
    if (primary->text() != model->customPrimary()) primary->setText(model->customPrimary());
    if (backup->text() != model->customFallback()) backup->setText(model->customFallback());
    addresses->setText(model->addressesText());
    resolvers->setRowVisible(resolverErrorRow, model->resolverError().has_value());
    resolverError->setText(model->resolverError().value_or(QString()));
    {
      // Blocked like the presets, so drawing the stored mode does not call setFailMode.
      const QSignalBlocker blocker(failMode);
      failMode->setCurrentIndex(failMode->findData(int(model->failMode())));
    }
    failModeText->setText(model->failModeText());

    point->setRowVisible(noNetworkRow, !model->address());
    point->setRowVisible(addressRow, model->address().has_value());
    address->setText(model->address().value_or(QString()));
    // With no checks the whole row goes, not just its content, so no empty row is left between the
    // instructions and the button.
    point->setRowVisible(checksRow, !model->checks().empty());
    runTest->setText(model->testButtonTitle());
    runTest->setEnabled(model->testEnabled());
  };
  // The first section is the context: the connection ends when that section is destroyed.
  QObject::connect(model, &DNSFilterSettingsViewModel::changed, filter, render);
  QObject::connect(dns, &QCheckBox::toggled, model, [=](bool on) { model->setDnsEnabled(on); });
  QObject::connect(safeSearch, &QCheckBox::toggled, model, [=](bool on) { model->setSafeSearchForUnassigned(on); });
  QObject::connect(awake, &QCheckBox::toggled, model, [=](bool on) { model->setPreventSleep(on); });
  QObject::connect(legacy, &QPushButton::clicked, model, [=] { model->openLegacyApp(); });
  // The item's data is cast back to the enum it was stored from, so it must stay the int of an
  // UpstreamPreset.
  QObject::connect(presets, &QComboBox::currentIndexChanged, model,
                   [=](int index) { model->choosePreset(UpstreamPreset(presets->itemData(index).toInt())); });
  // textEdited leaves out setText, so the model hears of typing but not of render's own writes.
  // The typed addresses go to the model at once, while saveResolvers() waits for the button.
  QObject::connect(primary, &QLineEdit::textEdited, model,
                   [=](const QString& typed) { model->setCustomPrimary(typed); });
  QObject::connect(backup, &QLineEdit::textEdited, model,
                   [=](const QString& typed) { model->setCustomFallback(typed); });
  QObject::connect(saveResolvers, &QPushButton::clicked, model, [=] { model->saveResolvers(); });
  QObject::connect(failMode, &QComboBox::currentIndexChanged, model,
                   [=](int index) { model->setFailMode(FailMode(failMode->itemData(index).toInt())); });
  // Exactly the address, as plain text, in place of whatever the clipboard held.
  QObject::connect(copy, &QToolButton::clicked, model, [=] {
    // With no address there is nothing to copy, and returning before clear() keeps what the
    // clipboard already holds.
    if (!model->address()) return;
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*model->address());
  });
  QObject::connect(runTest, &QPushButton::clicked, model, [=] { model->runConnectivityTest(); });
  // The first render shows the state the model has now; appear() follows once everything is
  // connected, so changes it causes are drawn as well.
  render();
  model->appear();
}

// Both models are created without a parent and get one inside the section functions, so nothing
// has to be deleted here. The column is returned without a parent, and the caller has to give it
// an owner.
QWidget* makeDNSFilterSettings(const ViewEnvironment& environment) {
  auto* column = new SectionColumn;
  addDNSFilterSettingsSections(*column, new DNSFilterSettingsViewModel(environment),
                               new DomainTesterViewModel(environment));
  return column;
}

}  // namespace hearthwall

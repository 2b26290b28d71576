/*
 * Shows one step of the setup at a time between a fixed header and a footer with two buttons.
 * showStep asks the view model for the current step, has makeStep build its widgets anew and puts
 * them in the scroll area in place of the old ones. A press on a footer button goes only to the
 * view model; the view follows when stepChanged comes back. Steps drawn from a step model copy its
 * state into their widgets through a local `update`, run once when built and again on `changed`.
 * The step models are reached through the view model, so the step's widgets have to be deleted
 * before it.
 */
#include "Hearthwall/app/onboarding/OnboardingView.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QFrame>
#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Hearthwall/app/filtering/ConnectivityChecksView.h"
#include "Hearthwall/app/kit/AppLogo.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/kit/ViewParts.h"
#include "Hearthwall/viewmodels/onboarding/OnboardingSteps.h"
#include "Hearthwall/viewmodels/onboarding/OnboardingViewModel.h"

namespace hearthwall {

namespace {

// Vertical gap in pixels between a step's blocks; the welcome step also uses it between the logo
// and the names.
constexpr int itemSpacing = 14;

// A wrapping label in the given role. With no colour the shorter setTextStyle is called, which
// leaves the choice of colour to the kit.
QLabel* paragraph(const QString& text, QWidget* parent, kit::FontRole role = kit::FontRole::body,
                  std::optional<QColor> colour = std::nullopt) {
  auto* label = new kit::PlainTextLabel(text, parent);
  label->setWordWrap(true);
  if (colour) {
    kit::setTextStyle(label, role, *colour);
  } else {
    kit::setTextStyle(label, role);
  }
  return label;
}

// A symbol before a wrapped text, in one colour when given.
QWidget* symbolLabel(const QString& symbol, const QString& text, QWidget* parent,
                     kit::FontRole role = kit::FontRole::body, std::optional<QColor> colour = std::nullopt) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kit::spacing);
  auto* icon = new kit::SymbolView(symbol, 18, row);
  icon->setColor(colour);
  // Aligned to the top so that the symbol stays beside the first line when the text wraps; the
  // text's stretch of 1 gives it the rest of the width.
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addWidget(paragraph(text, row, role, colour), 1);
  return row;
}

// A numbered list of instructions: "1.", "2.", ... in the secondary colour, each text selectable.
QWidget* stepList(const QStringList& steps, QWidget* parent) {
  auto* list = new QWidget(parent);
  auto* grid = new QGridLayout(list);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  // Digits of equal width keep the numbers in line. The style hint only matters where no family
  // called "monospace" is found: it steers the font that is taken instead.
  QFont digits = kit::font(kit::FontRole::body);
  digits.setStyleHint(QFont::Monospace);
  digits.setFamily(QStringLiteral("monospace"));
  for (int index = 0; index < steps.size(); ++index) {
    auto* number = new QLabel(QStringLiteral("%1.").arg(index + 1), list);
    number->setFont(digits);
    QPalette palette = number->palette();
    palette.setColor(QPalette::WindowText, secondaryColor());
    number->setPalette(palette);
    auto* text = new kit::PlainTextLabel(steps[index], list);
    text->setWordWrap(true);
    text->setSelectable(true);
    // Right-aligned so that the dots of "9." and "10." stand under each other, and at the top so
    // that a number stays beside the first line of a wrapped text.
    grid->addWidget(number, index, 0, Qt::AlignTop | Qt::AlignRight);
    grid->addWidget(text, index, 1, Qt::AlignTop);
  }
  // The texts take the spare width; the number column stays as wide as its widest number.
  grid->setColumnStretch(1, 1);
  return list;
}

// Keeps the order and reads each string as UTF-8, as fromStdString does; no texts give an empty
// list.
QStringList toList(const std::vector<std::string>& texts) {
  QStringList list;
  for (const auto& text : texts) list << QString::fromStdString(text);
  return list;
}

// Gives `widget` the vertical layout the steps share. The widget must not have a layout yet, as Qt
// refuses a second one. The top alignment keeps the blocks together at the top where there is
// height to spare.
QVBoxLayout* column(QWidget* widget) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(itemSpacing);
  layout->setAlignment(Qt::AlignTop);
  return layout;
}

// An equal minimum and maximum of 0 turn the bar into Qt's busy indicator, which moves without
// showing a share done; hence no percentage text either.
QProgressBar* smallProgress(QWidget* parent) {
  auto* progress = new QProgressBar(parent);
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(48, 6);
  return progress;
}

// Step buttons leave Return to the assistant's default button.
QPushButton* stepButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  return button;
}

// Fixed text with no model behind it, so nothing here is connected or refreshed. As with the other
// steps, the widget is returned without a parent and showStep's layout adopts it.
QWidget* welcomeStep() {
  using namespace OnboardingTexts;
  auto* step = new QWidget;
  auto* layout = column(step);
  auto* header = new QHBoxLayout;
  header->setSpacing(itemSpacing);
  header->addWidget(new AppLogo(72, step));
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  auto* name = new QLabel(QString::fromUtf8(welcomeName), step);
  QFont titleFont = kit::font(kit::FontRole::title);
  titleFont.setWeight(QFont::DemiBold);
  name->setFont(titleFont);
  names->addWidget(name);
  names->addWidget(paragraph(QString::fromUtf8(welcomeTagline), step, kit::FontRole::body, secondaryColor()));
  header->addLayout(names, 1);
  layout->addLayout(header);
  layout->addSpacing(6);
  layout->addWidget(paragraph(QString::fromUtf8(welcomeIntro), step));
  for (const auto& item : welcomeItems) {
    layout->addWidget(symbolLabel(QString::fromUtf8(item.symbol), QString::fromUtf8(item.text), step));
  }
  layout->addWidget(paragraph(QString::fromUtf8(welcomeFootnote), step, kit::FontRole::body, secondaryColor()));
  return step;
}

// Fixed text like the welcome step: one symbol row per tip, in the order of `doneTips`, then the
// footnote.
QWidget* doneStep() {
  using namespace OnboardingTexts;
  auto* step = new QWidget;
  auto* layout = column(step);
  for (const auto& tip : doneTips) {
    layout->addWidget(symbolLabel(QString::fromUtf8(tip.symbol), QString::fromUtf8(tip.text), step));
  }
  layout->addWidget(paragraph(QString::fromUtf8(doneFootnote), step, kit::FontRole::body, secondaryColor()));
  return step;
}

// The status symbol, title, detail, button and instruction are made blank here and get their
// content in `update`, so one set of widgets serves every state of the helper.
QWidget* helperStep(HelperStepModel* model) {
  auto* step = new QWidget;
  auto* layout = column(step);
  layout->addWidget(paragraph(QString::fromUtf8(HelperStepModel::intro), step));
  auto* status = new QHBoxLayout;
  status->setSpacing(kit::spacing);
  auto* symbol = new kit::SymbolView(QString(), 20, step);
  auto* title = new QLabel(step);
  title->setFont(kit::font(kit::FontRole::headline));
  status->addWidget(symbol);
  status->addWidget(title, 1);
  layout->addLayout(status);
  auto* detail = paragraph(QString(), step, kit::FontRole::body, secondaryColor());
  // Copied with the mouse; no Tab stop on the way to the step's button.
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(detail);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(kit::spacing);
  auto* button = stepButton(QString(), step);
  auto* progress = smallProgress(step);
  actions->addWidget(button);
  actions->addWidget(progress);
  actions->addStretch();
  layout->addLayout(actions);
  auto* instruction = paragraph(QString(), step, kit::FontRole::callout, secondaryColor());
  instruction->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(instruction);

  // The connections below end with `step`, their context object, so the captured widgets are alive
  // whenever a lambda runs. The model is not covered by that, which is why it is held by a
  // QPointer and tested before use.
  const QPointer<HelperStepModel> guarded(model);
  const auto update = [=] {
    if (!guarded) return;
    symbol->setName(guarded->symbol());
    symbol->setColor(tintColor(guarded->tint()));
    title->setText(guarded->title());
    // A missing text hides its label instead of leaving it blank, because a hidden widget takes
    // neither height nor spacing in the column.
    const auto text = guarded->detail();
    detail->setText(text.value_or(QString()));
    detail->setVisible(text.has_value());
    button->setText(guarded->actionLabel());
    button->setVisible(guarded->action() != HelperStepModel::Action::none);
    button->setEnabled(guarded->actionEnabled());
    progress->setVisible(guarded->showsProgress());
    const auto approval = guarded->approvalInstruction();
    instruction->setText(approval.value_or(QString()));
    instruction->setVisible(approval.has_value());
  };
  // The action is read at the moment of the click, so this one connection stays right while the
  // button's meaning changes. For `approve` the click only puts the command on the clipboard;
  // performAction is not called.
  QObject::connect(button, &QPushButton::clicked, step, [guarded] {
    if (!guarded) return;
    if (guarded->action() == HelperStepModel::Action::approve) {
      QGuiApplication::clipboard()->setText(HelperStepModel::approvalCommand());
    } else {
      guarded->performAction();
    }
  });
  QObject::connect(model, &HelperStepModel::changed, step, update);
  // Fills the blank widgets now; otherwise they would stay blank until the model next reports a
  // change.
  update();
  return step;
}

// `makeSection` supplies the router's settings, which appear only while the model asks for them.
// An empty function and one that returns null are treated alike: a line of text takes the
// section's place.
QWidget* routerStep(RouterStepModel* model, const OnboardingView::RouterSection& makeSection) {
  auto* step = new QWidget;
  auto* layout = column(step);
  auto* detecting = new QWidget(step);
  auto* detectingLayout = new QHBoxLayout(detecting);
  detectingLayout->setContentsMargins(0, 0, 0, 0);
  detectingLayout->addWidget(smallProgress(detecting));
  detectingLayout->addWidget(new QLabel(QString::fromUtf8(RouterStepModel::progressText), detecting), 1);
  layout->addWidget(detecting);
  auto* headlineRow = new QWidget(step);
  auto* headlineLayout = new QHBoxLayout(headlineRow);
  headlineLayout->setContentsMargins(0, 0, 0, 0);
  headlineLayout->setSpacing(kit::spacing);
  headlineLayout->addWidget(new kit::SymbolView(QStringLiteral("wifi.router"), 20, headlineRow));
  auto* headline = new kit::PlainTextLabel(QString(), headlineRow);
  headline->setFont(kit::font(kit::FontRole::headline));
  headlineLayout->addWidget(headline, 1);
  layout->addWidget(headlineRow);
  auto* body = paragraph(QString(), step);
  layout->addWidget(body);
  auto* note = paragraph(QString(), step, kit::FontRole::body, secondaryColor());
  layout->addWidget(note);
  QWidget* section = nullptr;
  // Called whenever this step is built, because the section becomes a child of the step and is
  // deleted with it; the function has to return a new widget each time.
  if (makeSection) section = makeSection();
  if (!section) {
    section = paragraph(QStringLiteral("Connect it in Settings → Router once setup is done."), step,
                        kit::FontRole::body, secondaryColor());
  } else {
    // A grouped form of its own, at least 320 high: the section keeps its natural layout at the
    // top and the form's ground fills what is left, rather than the section spreading its rows.
    auto* form = new QWidget(step);
    form->setObjectName(QStringLiteral("routerForm"));
    form->setAutoFillBackground(true);
    QPalette ground = form->palette();
    ground.setColor(QPalette::Window, kit::color(kit::ColorRole::groupedBackground));
    form->setPalette(ground);
    form->setMinimumHeight(320);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(kit::spacingLarge, kit::spacingLarge, kit::spacingLarge, kit::spacingLarge);
    section->setParent(form);
    formLayout->addWidget(section);
    formLayout->addStretch(1);
    section = form;
  }
  section->setParent(step);
  layout->addWidget(section);

  const QPointer<RouterStepModel> guarded(model);
  const auto update = [=] {
    if (!guarded) return;
    detecting->setVisible(guarded->detecting());
    // The whole row is hidden without a headline, or the router symbol would stand there alone.
    const auto title = guarded->headline();
    headline->setText(title.value_or(QString()));
    headlineRow->setVisible(title.has_value());
    body->setText(guarded->body().value_or(QString()));
    body->setVisible(guarded->body().has_value());
    note->setText(guarded->note().value_or(QString()));
    note->setVisible(guarded->note().has_value());
    // By now `section` is either the line of text or the form around the caller's widget, so
    // hiding it takes the form's coloured ground and its minimum height of 320 away too.
    section->setVisible(guarded->showsRouterSettings());
  };
  QObject::connect(model, &RouterStepModel::changed, step, update);
  update();
  return step;
}

// Reads the address and the instructions once, while the step is built. There is no connection to
// the model, so they are read again only when the step is next built.
QWidget* fixedIPStep(const OnboardingViewModel& model) {
  using namespace OnboardingTexts;
  auto* step = new QWidget;
  auto* layout = column(step);
  layout->addWidget(paragraph(QString::fromUtf8(fixedIPIntro), step));
  // Without a known address the row is left out and the heading follows the introduction directly.
  if (const auto address = model.macIP()) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QString::fromUtf8(fixedIPAddressLabel), step));
    row->addStretch();
    auto* value = new kit::PlainTextLabel(QString::fromStdString(*address), step);
    value->setSelectable(true);
    QFont font = kit::font(kit::FontRole::title3);
    font.setStyleHint(QFont::Monospace);
    value->setFont(font);
    row->addWidget(value);
    layout->addLayout(row);
  }
  auto* heading = new QLabel(QString::fromUtf8(fixedIPHeading), step);
  heading->setFont(kit::font(kit::FontRole::headline));
  layout->addWidget(heading);
  layout->addWidget(stepList(toList(model.fixedAddressSteps()), step));
  return step;
}

// A device of the devices step that already uses the filter: its row and its name.
struct FoundDevice {
  // Plain pointers that own nothing: `content` is a child of the step's list, and `name` lies
  // inside `content` and dies with it.
  QWidget* content = nullptr;
  QLabel* name = nullptr;
};

// Two parts that change separately: the instructions of the chosen guide, replaced when the guide
// changes, and the rows of devices already using the filter, brought up to date on every change of
// the model.
QWidget* devicesStep(DevicesStepModel* model) {
  auto* step = new QWidget;
  auto* layout = column(step);
  layout->addWidget(paragraph(model->paragraph(), step));
  auto* picker = new QWidget(step);
  picker->setAccessibleName(QString::fromUtf8(DevicesStepModel::pickerLabel));
  // The segments wrap onto a second row where the sheet is narrow (a large scale, a small screen).
  auto* pickerLayout = new WrappingRow(picker, Qt::AlignLeft);
  pickerLayout->setSpacing(0);
  // A button group is exclusive by default, so checking one guide unchecks the one before.
  auto* group = new QButtonGroup(picker);
  for (const auto guide : allCases<DNSSetupGuide>()) {
    // "&" would be read as a mnemonic marker ("iPhone & iPad").
    const QString title = DevicesStepModel::guideTitle(guide);
    auto* option = stepButton(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")), picker);
    // Room on both sides of the label: the style's own margin lets a long label touch the edges.
    option->setMinimumWidth(option->fontMetrics().horizontalAdvance(title) + 2 * kit::spacingLarge);
    option->setCheckable(true);
    option->setChecked(guide == model->guide());
    // The guide's enum value serves as the button's id; the click handler below casts it back.
    group->addButton(option, static_cast<int>(guide));
    pickerLayout->addWidget(option);
  }
  layout->addWidget(picker);
  auto* instructions = new QWidget(step);
  auto* instructionsLayout = new QVBoxLayout(instructions);
  instructionsLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(instructions);
  const QColor orange = kit::color(kit::NamedColor::orange);
  layout->addWidget(symbolLabel(QString::fromUtf8(DevicesStepModel::warningSymbol),
                                QString::fromUtf8(DevicesStepModel::warning), step, kit::FontRole::callout, orange));
  layout->addWidget(kit::separatorLine());
  auto* heading = new QLabel(QString::fromUtf8(DevicesStepModel::heading), step);
  heading->setFont(kit::font(kit::FontRole::headline));
  layout->addWidget(heading);
  auto* list = new QWidget(step);
  auto* listLayout = new QVBoxLayout(list);
  listLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list);
  auto* waiting = new QWidget(list);
  auto* waitingLayout = new QHBoxLayout(waiting);
  waitingLayout->setContentsMargins(0, 0, 0, 0);
  waitingLayout->addWidget(smallProgress(waiting));
  waitingLayout->addWidget(
      paragraph(QString::fromUtf8(DevicesStepModel::waiting), waiting, kit::FontRole::body, secondaryColor()), 1);
  // This row keeps index 0 of the list for the life of the step; it is hidden, not removed, while
  // there are devices to show.
  listLayout->addWidget(waiting);
  // The devices found so far keep their rows through the 3 s polls: a list made anew each time
  // would shrink the sheet for a moment and throw a reader scrolled down to it back up.
  auto rows = std::make_shared<kit::KeyedRows<FoundDevice>>(*listLayout);

  const QPointer<DevicesStepModel> guarded(model);
  // Shared because `update` is copied into the connection: the copy has to see the guide that the
  // first direct call recorded. It starts empty, which equals no guide, so the first call builds
  // the instructions.
  auto shownGuide = std::make_shared<std::optional<DNSSetupGuide>>();
  const auto update = [=] {
    if (!guarded) return;
    if (*shownGuide != guarded->guide()) {
      *shownGuide = guarded->guide();
      // Only direct children: the full list would also hold their labels, which die with their
      // parent and would then be deleted a second time. A deleted widget leaves the layout by
      // itself.
      qDeleteAll(instructions->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
      instructionsLayout->addWidget(stepList(guarded->instructions(), instructions));
    }
    const auto found = guarded->devicesUsingFilter();
    waiting->setVisible(found.empty());
    std::vector<QString> keys;
    // Keys stand in the order of `found`, so an index names the same device in both. They are made
    // from the id, not the name, so a renamed device keeps its key.
    for (const auto& row : found) keys.push_back(QString::fromStdString(row.id.description()));
    const QColor green = kit::color(kit::NamedColor::green);
    rows->sync(
        1, keys,
        [list, green](const QString&) {
          FoundDevice parts;
          parts.content = symbolLabel(QString::fromUtf8(DevicesStepModel::rowSymbol), QString(), list,
                                      kit::FontRole::body, green);
          // symbolLabel hands back only the row, so the text label is looked up inside it. This
          // relies on the text being the first QLabel found there.
          parts.name = parts.content->findChild<QLabel*>();
          return parts;
        },
        [&found](FoundDevice& parts, std::size_t index) {
          // `found` is a local captured by reference, so this callback may run only during the
          // sync call. The row was built with a blank text; its name comes from here.
          if (parts.name) parts.name->setText(found[index].name);
        });
  };
  // idClicked comes from clicks, not from setChecked, so marking the initial guide does not call
  // setGuide. The instructions change once the model reports the new guide.
  QObject::connect(group, &QButtonGroup::idClicked, step, [guarded](int id) {
    if (guarded) guarded->setGuide(static_cast<DNSSetupGuide>(id));
  });
  QObject::connect(model, &DevicesStepModel::changed, step, update);
  update();
  return step;
}

// ConnectivityChecksView works on the model's tester directly, which leaves `update` nothing to
// keep but whether the checks may be run again.
QWidget* testStep(TestStepModel* model) {
  auto* step = new QWidget;
  auto* layout = column(step);
  layout->addWidget(new ConnectivityChecksView(model->tester(), step));
  auto* again = stepButton(QString::fromUtf8(TestStepModel::runAgainLabel), step);
  auto* row = new QHBoxLayout;
  row->addWidget(again);
  row->addStretch();
  layout->addLayout(row);
  const QPointer<TestStepModel> guarded(model);
  const auto update = [=] {
    if (guarded) again->setEnabled(guarded->runAgainEnabled());
  };
  QObject::connect(again, &QPushButton::clicked, step, [guarded] {
    if (guarded) guarded->runAgain();
  });
  QObject::connect(model, &TestStepModel::changed, step, update);
  update();
  return step;
}

}  // namespace

// Builds the frame that stays for the life of the view. The header labels, scroll area and footer
// buttons must all exist before the closing showStep call, which writes to them.
OnboardingView::OnboardingView(std::unique_ptr<OnboardingViewModel> model, RouterSection routerSection, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), routerSection_(std::move(routerSection)) {
  // Its size where the window has the room; the sheet's host gives it less on a small screen.
  resize(preferredSize);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(24, 16, 24, 16);
  title_ = new QLabel(header);
  QFont titleFont = kit::font(kit::FontRole::title2);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  counter_ = new QLabel(header);
  kit::setTextStyle(counter_, kit::FontRole::callout, secondaryColor());
  headerLayout->addWidget(title_);
  headerLayout->addStretch();
  headerLayout->addWidget(counter_);
  layout->addWidget(header);
  layout->addWidget(kit::separatorLine());

  scroll_ = new QScrollArea(this);
  // Makes the step as wide as the viewport, so its texts wrap to it. With the horizontal bar off,
  // anything wider would be cut off.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The step's controls take the focus; the scroll area around them is no Tab stop.
  scroll_->setFocusPolicy(Qt::NoFocus);
  // The only stretch in the column: spare height goes to the step, while header and footer keep
  // theirs.
  layout->addWidget(scroll_, 1);
  layout->addWidget(kit::separatorLine());

  auto* footer = new QWidget(this);
  auto* footerLayout = new QHBoxLayout(footer);
  footerLayout->setContentsMargins(16, 16, 16, 16);
  secondary_ = new QPushButton(footer);
  secondary_->setAutoDefault(false);
  primary_ = new QPushButton(footer);
  primary_->setDefault(true);
  footerLayout->addWidget(secondary_);
  footerLayout->addStretch();
  footerLayout->addWidget(primary_);
  layout->addWidget(footer);

  // The footer is not rebuilt with the step, so the pressed button survives the change of step
  // that its own click sets off.
  connect(primary_, &QPushButton::clicked, this, [this] { model_->pressPrimary(); });
  connect(secondary_, &QPushButton::clicked, this, [this] { model_->pressSecondary(); });
  connect(model_.get(), &OnboardingViewModel::stepChanged, this, [this] { showStep(); });
  showStep();
}

// Members are destroyed before the QWidget base deletes its child widgets, so without this the
// step would outlive `model_`. takeWidget passes ownership to the caller, hence the delete.
OnboardingView::~OnboardingView() {
  // The step's widgets go before the models they draw.
  delete scroll_->takeWidget();
}

// Qt sends a show event every time the view is shown, also when its window is restored, so
// appear() can be called more than once.
void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->appear();
}

// Brings the whole view to the model's current step: header, footer texts, content and focus. It
// keeps nothing of the old step, so whatever its widgets held that is not in a model is lost.
void OnboardingView::showStep() {
  title_->setText(model_->title());
  counter_->setText(model_->counter());
  // The sheet is read as a dialog named by its step.
  setWindowTitle(model_->title() + QStringLiteral(", ") + model_->counter());
  const auto secondaryText = model_->secondaryButton();
  secondary_->setText(secondaryText.value_or(QString()));
  secondary_->setVisible(secondaryText.has_value());
  primary_->setText(model_->primaryButton());
  QWidget* content = makeStep();
  auto* padded = new QWidget;
  auto* paddedLayout = new QVBoxLayout(padded);
  paddedLayout->setContentsMargins(24, 24, 24, 24);
  paddedLayout->addWidget(content);
  // Takes the spare height below a short step, so that its content is not spread out.
  paddedLayout->addStretch();
  // Has to be read before the old step is deleted, since deleting the focused widget clears the
  // focus. Focus nowhere counts as the view's own; focus in a widget outside the view is left
  // there. During construction the view is not visible, so no focus is moved.
  const bool hadFocus = isVisible() && (!QApplication::focusWidget() || isAncestorOf(QApplication::focusWidget()));
  // On the first call there is no old step: takeWidget returns null, and deleting null does
  // nothing.
  delete scroll_->takeWidget();
  scroll_->setWidget(padded);
  // Only after setWidget: Qt's tab order links widgets of one window, and `padded` was a window of
  // its own until the scroll area took it in.
  orderFocus(padded);
  padded->installEventFilter(this);
  if (hadFocus && isVisible()) {
    (firstFocus_ ? firstFocus_.data() : primary_)->setFocus(Qt::OtherFocusReason);
  }
}

void OnboardingView::orderFocus(QWidget* step) {
  // The step is made after the footer, so its controls would come after Back and Continue: Tab
  // follows the reading order instead, the step's controls first, then the footer's buttons.
  QWidget* first = nullptr;
  QWidget* last = nullptr;
  // The focus chain is a ring through all widgets of the window, so the walk ends when it is back
  // at `step`. It also passes the header, the footer and whatever else the window holds, which the
  // ancestor test skips.
  for (QWidget* widget = step->nextInFocusChain(); widget && widget != step; widget = widget->nextInFocusChain()) {
    if (!step->isAncestorOf(widget) || !(widget->focusPolicy() & Qt::TabFocus)) continue;
    // `last` also counts hidden and disabled controls, so one that becomes usable later is already
    // in front of the footer. `first` takes only a usable one. With the helper step's button
    // hidden, `last` is that button and `first` stays null. isVisibleTo is asked because this also
    // runs before the view is shown.
    last = widget;
    if (!first && widget->isVisibleTo(this) && widget->isEnabled()) first = widget;
  }
  // A step without any Tab stop has nothing to link; only the order of the two footer buttons is
  // set then.
  if (last) QWidget::setTabOrder(last, secondary_);
  QWidget::setTabOrder(secondary_, primary_);
  // The step opens on its first control; a step with none yet (the router still being looked
  // for, the checks still running) on the way on, never on Skip Setup or Back.
  firstFocus_ = first;
  kit::SheetHost::setInitialFocus(this, first ? first : primary_);
}

// The scroll bar keeps its value within its range, so a key pressed at either end moves nothing.
void OnboardingView::keyPressEvent(QKeyEvent* event) {
  // The step's text is no Tab stop, so the keys that read on scroll it: at a large scale on a
  // small screen only a few lines show, and the rest would be out of the keyboard's reach. They
  // arrive here only when the focused control has no use for them.
  QScrollBar* bar = scroll_->verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_Down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_Up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    default: QWidget::keyPressEvent(event); return;
  }
  // Accepted even when the bar could not move, so these keys do not travel on to the parent. Other
  // keys left through `default` and are handled by the base class.
  event->accept();
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
  // A control the step makes later (a row that arrives) joins the end of the focus chain, after the
  // footer: put the footer back after the step's last one.
  if (event->type() == QEvent::LayoutRequest && scroll_ && watched == scroll_->widget()) {
    // This also chooses the first control anew, for example the helper step's button once an
    // action has made it visible. Comparing with the scroll area's present widget keeps out events
    // of any other object.
    orderFocus(scroll_->widget());
  }
  // The event is only observed: the base class returns false, so `padded` still receives it and
  // lays itself out.
  return QWidget::eventFilter(watched, event);
}

// Builds the widgets of the current step and leaves them to the caller, without a parent. Each
// call builds new ones; what lasts from one visit of a step to the next lives in the models.
QWidget* OnboardingView::makeStep() {
  switch (model_->step()) {
    case OnboardingStep::welcome: return welcomeStep();
    case OnboardingStep::helper: return helperStep(model_->helperStep());
    case OnboardingStep::router: return routerStep(model_->routerStep(), routerSection_);
    case OnboardingStep::fixedIP: return fixedIPStep(*model_);
    case OnboardingStep::devices: return devicesStep(model_->devicesStep());
    case OnboardingStep::test: return testStep(model_->testStep());
    case OnboardingStep::done: return doneStep();
  }
  // Reached only for a value outside the listed steps; an empty widget spares showStep a null
  // check.
  return new QWidget;
}

}  // namespace hearthwall

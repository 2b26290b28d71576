/*
 * Builds a form once and then keeps its widgets in step with their view models. Each section has a
 * render closure that rewrites texts, enabled states and row visibility when its model emits
 * changed, and that also runs once by hand so the first picture is complete. User input travels
 * the other way, from widget signals into model calls, and shows up again through the same
 * closure. The top section and the category sections have separate closures over separate models,
 * so a change in one category redraws that category alone.
 */
#include "Hearthwall/app/filtering/CategoriesScreen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/kit/ViewParts.h"

namespace hearthwall {

namespace {

// One category's section: built once, redrawn from its view model.
void addCategorySection(kit::GroupedForm& form, CategorySectionViewModel* model) {
  // The category's symbol and title head the section's box (a form header is text alone).
  auto* section = form.addSection();
  auto* symbol = new kit::SymbolView(model->symbol(), 16);
  auto* title = new kit::PlainTextLabel(model->title());
  kit::setTextStyle(title, kit::FontRole::headline);
  section->addRow(hbox({symbol, title}));

  auto* usedBy = new kit::PlainTextLabel;
  section->addRow(QStringLiteral("Used by"), usedBy);
  // Read once while building: unlike the used-by text, the built-in text is not touched by the
  // render closures below.
  if (const auto builtIn = model->builtInText())
    section->addRow(QStringLiteral("Built in"), new kit::PlainTextLabel(*builtIn));
  // A category without a list ends here. Its used-by text is the one thing that can change, so it
  // gets a small render of its own and none of the list rows are made.
  if (!model->hasList()) {
    auto render = [model, usedBy] { usedBy->setText(model->usedByText()); };
    QObject::connect(model, &CategorySectionViewModel::changed, usedBy, render);
    render();
    return;
  }
  auto* toggle = new QCheckBox;
  section->addRow(QStringLiteral("Download list"), toggle);
  auto* downloaded = new kit::PlainTextLabel;
  auto* downloadedRow = section->addRow(QStringLiteral("Downloaded"), downloaded);
  auto* errorSymbol = new kit::SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14);
  errorSymbol->setColor(kit::color(kit::NamedColor::orange));
  // The list server's and the store's words: selectable, so they can be copied.
  auto* errorText = wrappedText({}, kit::FontRole::callout, kit::color(kit::NamedColor::orange));
  errorText->setSelectable(true);
  auto* errorRow = section->addRow(hbox({errorSymbol, errorText}, false));
  auto* field = new QLineEdit;
  field->setPlaceholderText(QStringLiteral("Source"));
  field->setAccessibleName(QStringLiteral("%1 list source").arg(model->title()));
  field->setFont(QFont(QStringLiteral("monospace"), kit::font(kit::FontRole::caption).pointSize()));
  // Room for a list's address where there is, the buttons under it where there is not.
  field->setMinimumWidth(160);
  auto* save = new QPushButton(QStringLiteral("Save"));
  auto* reset = new QPushButton(QStringLiteral("Default"));
  auto* sourceRow = section->addRow(new FieldWithButtons(field, {save, reset}, 360));
  auto* urlError = wrappedText({}, kit::FontRole::caption, kit::color(kit::NamedColor::red));
  urlError->setSelectable(true);
  auto* urlErrorRow = section->addRow(urlError);

  // Everything is captured by value: these pointers are locals of a function that has returned by
  // the time changed calls the closure, so references would dangle.
  auto render = [=] {
    usedBy->setText(model->usedByText());
    // setChecked emits toggled when the value differs, which would send the drawn value back into
    // setDownloadEnabled as if the user had clicked. The blocker holds until the closure ends.
    const QSignalBlocker blocker(toggle);
    toggle->setChecked(model->downloadEnabled());
    const bool on = model->downloadEnabled();
    section->setRowVisible(downloadedRow, on);
    downloaded->setText(model->downloadedText());
    kit::setTextStyle(
        downloaded, kit::FontRole::body,
        kit::color(model->neverDownloaded() ? kit::ColorRole::secondaryText : kit::ColorRole::primaryText));
    const auto error = model->downloadError();
    // Both conditions count: an error the model still holds while the list is switched off stays
    // hidden with the other list rows.
    section->setRowVisible(errorRow, on && error);
    errorText->setText(error.value_or(QString()));
    section->setRowVisible(sourceRow, on);
    // setText moves the cursor to the end, so the field is written only when it differs. Text just
    // typed is already equal to the model's and keeps its cursor.
    if (field->text() != model->urlText()) field->setText(model->urlText());
    save->setEnabled(model->saveEnabled());
    section->setRowVisible(urlErrorRow, on && model->urlError());
    urlError->setText(model->urlError().value_or(QString()));
  };
  QObject::connect(model, &CategorySectionViewModel::changed, toggle, render);
  QObject::connect(toggle, &QCheckBox::toggled, model, [model](bool on) { model->setDownloadEnabled(on); });
  // textEdited reports the user's edits but not setText, so render can write the field without a
  // blocker.
  QObject::connect(field, &QLineEdit::textEdited, model, [model](const QString& text) { model->setUrlText(text); });
  QObject::connect(field, &QLineEdit::returnPressed, model, [model] { model->save(); });
  QObject::connect(save, &QPushButton::clicked, model, [model] { model->save(); });
  QObject::connect(reset, &QPushButton::clicked, model, [model] { model->resetToDefault(); });
  render();
}

}  // namespace

CategoriesScreen::CategoriesScreen(CategoriesViewModel* model, QWidget* parent)
    : kit::GroupedForm(parent), model_(model) {
  // The screen becomes the model's QObject parent, so the model is deleted with it and the raw
  // pointer stays good for the screen's life.
  model_->setParent(this);
  setWindowTitle(QString::fromLatin1(CategoriesViewModel::title));
  // The screen titles itself (the frame titles only the device screens): the first section's header.
  auto* top = addSection(QString::fromLatin1(CategoriesViewModel::title));
  top->addRow(wrappedText(QString::fromUtf8(CategoriesViewModel::explanation), kit::FontRole::callout,
                          kit::color(kit::ColorRole::secondaryText)));
  auto* refresh = new QPushButton(QString::fromUtf8(CategoriesViewModel::refreshTitle));
  auto* progress = smallSpinner();
  top->addRow(hbox({refresh, progress}));
  auto* notRunning = wrappedText(model_->notRunningNote(), kit::FontRole::callout, kit::color(kit::NamedColor::orange));
  auto* notRunningRow = top->addRow(notRunning);
  auto* failure = wrappedText({}, kit::FontRole::callout, kit::color(kit::NamedColor::red));
  failure->setSelectable(true);
  auto* failureRow = top->addRow(failure);
  // The list of sections is read once, here; a later change of the model redraws the top section
  // but adds or removes no category.
  for (auto* section : model_->sections()) addCategorySection(*this, section);

  auto render = [=, this] {
    refresh->setEnabled(model_->refreshEnabled());
    progress->setVisible(model_->isRefreshing());
    top->setRowVisible(notRunningRow, !model_->helperRunning());
    notRunning->setText(model_->notRunningNote());
    top->setRowVisible(failureRow, model_->refreshError().has_value());
    failure->setText(model_->refreshError().value_or(QString()));
  };
  connect(refresh, &QPushButton::clicked, model_, [this] { model_->refreshAll(); });
  connect(model_, &CategoriesViewModel::changed, this, render);
  render();
  // Comes last, so a change it sets off finds the connection made and the rows in place.
  model_->appear();
}

}  // namespace hearthwall

#pragma once
// Small pieces the views share: the theme's colour for each tint a view model asks for, and the
// secondary text colour (the setup and activity views); a wrapping plain-text label in a font
// role and colour, a horizontal row of widgets, and the small indeterminate progress indicator
// (the filtering and status views), and a picker filled only when its entries change. Main
// thread only.
#include <initializer_list>
#include <vector>

#include <QColor>
#include <QLayout>
#include <QString>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/kit/ViewTint.h"

class QComboBox;
class QGridLayout;
class QProgressBar;
class QResizeEvent;
class QWidget;

namespace hearthwall {

inline QColor tintColor(ViewTint tint) {
  switch (tint) {
    case ViewTint::primary: return kit::color(kit::ColorRole::primaryText);
    case ViewTint::secondary: return kit::color(kit::ColorRole::secondaryText);
    case ViewTint::green: return kit::color(kit::NamedColor::green);
    case ViewTint::orange: return kit::color(kit::NamedColor::orange);
    case ViewTint::red: return kit::color(kit::NamedColor::red);
    case ViewTint::blue: return kit::color(kit::NamedColor::blue);
    case ViewTint::purple: return kit::color(kit::NamedColor::purple);
    case ViewTint::indigo: return kit::color(kit::NamedColor::indigo);
  }
  return kit::color(kit::ColorRole::primaryText);
}

inline QColor secondaryColor() { return kit::color(kit::ColorRole::secondaryText); }

kit::PlainTextLabel* wrappedText(const QString& text, kit::FontRole role, const QColor& colour);
// The widgets side by side, the kit's spacing apart, then a stretch unless `stretch` is false.
QWidget* hbox(std::initializer_list<QWidget*> widgets, bool stretch = true);
QProgressBar* smallSpinner();

// One entry of a picker: its text and its data (an id's text; empty for "all" or "none").
struct PickerEntry {
  QString title;
  QString data;
};
// Puts `entries` in the picker only when they differ from what it holds: a refresh of the same
// entries leaves an open list open and the choice where it is.
void fillPicker(QComboBox& picker, const std::vector<PickerEntry>& entries);

// A field and the buttons that act on it (Save and Default beside a list's address, Test beside a
// domain): side by side where the field keeps `fieldRoom` beside the buttons, else the buttons
// under the field, flush right (a narrow window, a large scale), so the row never asks for more
// width than the field's minimum or the buttons'. Tab goes from the field to the buttons either way.
class FieldWithButtons final : public QWidget {
 public:
  FieldWithButtons(QWidget* field, std::initializer_list<QWidget*> buttons, int fieldRoom, QWidget* parent = nullptr);
  bool buttonsUnder() const { return buttonsUnder_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeButtons(bool under);

  QGridLayout* grid_;
  QWidget* buttons_ = nullptr;
  int fieldRoom_;
  bool buttonsUnder_ = false;
};

// Widgets in a row, flush right (or left), that wraps onto further rows where the width is too small for
// all of them (a screen's bar of pickers and buttons at a large scale): as narrow as its widest
// widget, as tall as its rows at the width it gets.
class WrappingRow final : public QLayout {
 public:
  // `side`: Qt::AlignLeft lines the rows up at the leading edge instead (a picker of segments).
  explicit WrappingRow(QWidget* parent = nullptr, Qt::Alignment side = Qt::AlignRight);
  ~WrappingRow() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Lays the widgets out in `rect` (placing them when `place`); the height they take.
  int arrange(const QRect& rect, bool place) const;

  std::vector<QLayoutItem*> items_;
  Qt::Alignment side_;
};

}  // namespace hearthwall

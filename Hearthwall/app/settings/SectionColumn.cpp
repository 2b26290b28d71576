/*
 * Supplies the column that stacks form sections and the small helpers that make and redraw their
 * rows. Its main piece is a check box that wraps its title: it measures the text for a given
 * width, reports the matching height to the layout, and paints indicator and words itself from the
 * same measurements. Changes to the measuring and to the painting have to be made together, or
 * titles get clipped.
 */
#include "Hearthwall/app/settings/SectionColumn.h"

#include <algorithm>

#include <QCheckBox>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/ViewParts.h"

namespace hearthwall {

SectionColumn::SectionColumn(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kit::spacingLarge + 4);
}

// Adding the section to the layout makes this column its parent, so the returned pointer is for
// filling the section, not for deleting it.
kit::FormSection* SectionColumn::addSection(const QString& header, const QString& footer) {
  auto* section = new kit::FormSection(header, footer);
  layout()->addWidget(section);
  return section;
}

namespace {

// A switch whose title wraps under itself where the column is narrow (large text, a small
// window), so a long title never makes the settings scroll sideways; drawn as the style draws a
// check box, with the kit's focus ring.
class WrappingToggle final : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

  // Asks for the full title on one line; the layout may give less, and heightForWidth then answers
  // for the wrapped text.
  QSize sizeHint() const override { return sizeFor(textWidth(QWIDGETSIZE_MAX)); }
  QSize minimumSizeHint() const override {
    // Room for the box and a few words; the rest wraps.
    return {indicator().width() + gap() + fontMetrics().averageCharWidth() * 12, sizeFor(0).height()};
  }
  bool hasHeightForWidth() const override { return true; }
  // Takes the indicator and the gap off the width before measuring. With a width of 200, an
  // indicator of 16 and a gap of 6, the title wraps within 178 pixels.
  int heightForWidth(int width) const override {
    return sizeFor(std::max(1, width - indicator().width() - gap())).height();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Centres the indicator on the first text line rather than on the whole widget, so it stays
    // beside the first words of a wrapped title. With a line height of 20 and an indicator of 16,
    // it starts at (20 - 16) / 2 + 1 = 3.
    option.rect = QRect(QPoint(0, (std::min(height(), fontMetrics().height()) - indicator().height()) / 2 + 1),
                        indicator());
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
    const QRect words(indicator().width() + gap(), 0, width() - indicator().width() - gap(), height());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(words, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
    if (hasFocus()) kit::drawFocusRing(&painter, rect(), kit::color(kit::ColorRole::accent));
  }
  // Makes the whole widget clickable, including the wrapped lines that the style's one-line click
  // area would not cover.
  bool hitButton(const QPoint& position) const override { return rect().contains(position); }

 private:
  QSize indicator() const {
    return {style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this),
            style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this)};
  }
  int gap() const { return style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this); }
  int textWidth(int room) const { return std::min(room, fontMetrics().horizontalAdvance(text()) + 1); }
  QSize sizeFor(int room) const {
    // The very tall rectangle leaves only the width as a limit. A room of 0 is raised to 1, which
    // breaks the title wherever wrapping allows.
    const QRect words = fontMetrics().boundingRect(QRect(0, 0, std::max(1, room), 100000), Qt::TextWordWrap, text());
    return {indicator().width() + gap() + words.width() + 2, std::max(indicator().height(), words.height()) + 2};
  }
};

}  // namespace

namespace sectionrows {

kit::PlainTextLabel* text(const QString& content, kit::FontRole role, const QColor& colour) {
  return wrappedText(content, role, colour);
}
QColor secondary() { return kit::color(kit::ColorRole::secondaryText); }
QColor named(kit::NamedColor colour) { return kit::color(colour); }

QCheckBox* toggle(const QString& title) {
  auto* box = new WrappingToggle(title);
  // A QCheckBox normally refuses to become narrower than its size hint, and then the title would
  // never wrap. Preferred lets it shrink in width and grow in height.
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return box;
}

void sync(QCheckBox* box, bool on) {
  // Keeps setChecked from emitting toggled, so showing a stored value is not taken for a flip by
  // the user. The box still repaints, and the blocker restores the signals on return.
  const QSignalBlocker blocker(box);
  box->setChecked(on);
}

kit::PlainTextLabel* errorText(kit::FontRole role) {
  auto* label = text({}, role, named(kit::NamedColor::red));
  label->setSelectable(true);
  return label;
}

}  // namespace sectionrows

}  // namespace hearthwall

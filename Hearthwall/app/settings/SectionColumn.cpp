#include "Hearthwall/app/settings/SectionColumn.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/ViewParts.h"

namespace hearthwall {

SectionColumn::SectionColumn(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kit::spacingLarge + 4);
}

kit::FormSection* SectionColumn::addSection(const QString& header, const QString& footer) {
  auto* section = new kit::FormSection(header, footer);
  layout()->addWidget(section);
  return section;
}

namespace sectionrows {

kit::PlainTextLabel* text(const QString& content, kit::FontRole role, const QColor& colour) {
  return wrappedText(content, role, colour);
}
QColor secondary() { return kit::color(kit::ColorRole::secondaryText); }
QColor named(kit::NamedColor colour) { return kit::color(colour); }

QCheckBox* toggle(const QString& title) {
  auto* box = new QCheckBox(title);
  return box;
}

void sync(QCheckBox* box, bool on) {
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

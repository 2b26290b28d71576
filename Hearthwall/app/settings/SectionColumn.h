#pragma once
// What the settings screen's sections are built on: the column a settings factory hands the
// settings screen, and the rows those sections share (wrapped texts, toggles drawn from the
// stored value again at once, so a refused change snaps back, and errors in red). Main thread.
#include <QColor>
#include <QString>
#include <QWidget>

#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Theme.h"

class QCheckBox;

namespace hearthwall {

// A column of form sections, spaced as the grouped form spaces its own: what a settings factory
// hands the settings screen, which places it in its form.
class SectionColumn : public QWidget {
 public:
  explicit SectionColumn(QWidget* parent = nullptr);
  kit::FormSection* addSection(const QString& header = {}, const QString& footer = {});
};

// The rows the settings sections share.
namespace sectionrows {

kit::PlainTextLabel* text(const QString& content, kit::FontRole role, const QColor& colour);
QColor secondary();
QColor named(kit::NamedColor colour);
// A toggle that shows `get` and hands a flip to `set`; redrawn by `render`.
QCheckBox* toggle(const QString& title);
void sync(QCheckBox* box, bool on);
// An error's own words, in red: selectable, so they can be copied into a search or a report.
kit::PlainTextLabel* errorText(kit::FontRole role);

}  // namespace sectionrows

}  // namespace hearthwall

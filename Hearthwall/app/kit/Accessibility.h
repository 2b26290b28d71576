#pragma once
// What screen readers hear of the app beyond each widget's own name. Qt offers a widget's tooltip
// to them as its description when it has none of its own, markup and all ("<p>Zoom out</p>"),
// because the kit writes tooltips as escaped rich text (PlainText.h). Installed once on the
// application, this gives every widget whose tooltip is set or changed the tooltip's plain text
// as its accessible description instead; a description a view sets itself is left alone. It also
// makes Return and Enter press the focused push or tool button outside sheets and dialogs (Qt's
// own buttons answer only Space there), as on every desktop. Main thread only.
#include <QString>

class QApplication;

namespace hearthwall::kit {

void installAccessibility(QApplication& application);

// The text a reader hears of a tooltip: rich text read back to its plain words, plain text as it is.
QString plainToolTip(const QString& toolTip);

}  // namespace hearthwall::kit

#pragma once
// What a screen reader would find wanting in a window, asked in-process through QAccessible (the
// same interfaces Qt's AT-SPI bridge hands the desktop): every control the user can reach or act
// on or land on has a name, containers included (a text field's name may come from its label's buddy), every row and
// cell of a list or table has a name, and no description is markup. One line per finding, naming where it is; hidden
// widgets are skipped. Header only: the views' tests include it.
#include <string>
#include <vector>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace hearthwall::testsupport {

namespace audit {

inline bool mustBeNamed(QAccessible::Role role) {
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::ListItem:
    case QAccessible::TreeItem:
    case QAccessible::Cell:
    case QAccessible::Row:
    case QAccessible::Dialog: return true;
    default: return false;
  }
}

inline QString describe(QAccessibleInterface* node) {
  QString where;
  for (QAccessibleInterface* at = node; at; at = at->parent()) {
    QString part;
    if (QObject* object = at->object()) {
      part = QString::fromLatin1(object->metaObject()->className());
      if (!object->objectName().isEmpty()) part += QLatin1Char('#') + object->objectName();
    } else {
      part = QStringLiteral("role %1").arg(int(at->role()));
    }
    const QString name = at->text(QAccessible::Name);
    if (!name.isEmpty() && at != node) part += QStringLiteral("(\"%1\")").arg(name.left(30));
    where = where.isEmpty() ? part : part + QStringLiteral(" > ") + where;
    if (at->object() && at->object()->isWidgetType() && static_cast<QWidget*>(at->object())->isWindow()) break;
  }
  return where;
}

inline void walk(QAccessibleInterface* node, std::vector<std::string>& findings, int depth) {
  if (!node || !node->isValid() || depth > 60) return;
  const QAccessible::State state = node->state();
  if (state.invisible) return;
  const QAccessible::Role role = node->role();
  const QString name = node->text(QAccessible::Name).trimmed();
  // Whatever the keyboard can land on is counted, containers too: a nameless scroll area or page
  // that takes a Tab stop is read as nothing at all.
  const bool interactive = mustBeNamed(role) || state.focusable;
  if (interactive && name.isEmpty() && !state.disabled) {
    findings.push_back(("unnamed (role " + std::to_string(int(role)) + "): ") + describe(node).toStdString());
  }
  const QString description = node->text(QAccessible::Description);
  if (Qt::mightBeRichText(description) || description.contains(QLatin1Char('<'))) {
    findings.push_back("markup in the description \"" + description.toStdString() +
                       "\": " + describe(node).toStdString());
  }
  // A button's name must not be an internal symbol name ("figure.child"): words a person reads.
  const bool button = role == QAccessible::PushButton || role == QAccessible::RadioButton ||
                      role == QAccessible::CheckBox;
  if (button && name.contains(QLatin1Char('.')) && !name.contains(QLatin1Char(' ')) && name == name.toLower() &&
      !name.contains(QLatin1Char('@'))) {
    findings.push_back("symbol name \"" + name.toStdString() + "\" as a name: " + describe(node).toStdString());
  }
  const int count = node->childCount();
  for (int index = 0; index < count; ++index) walk(node->child(index), findings, depth + 1);
}

}  // namespace audit

// The findings in `window` and everything under it that is shown.
inline std::vector<std::string> accessibilityFindings(QWidget& window) {
  std::vector<std::string> findings;
  audit::walk(QAccessible::queryAccessibleInterface(&window), findings, 0);
  return findings;
}

}  // namespace hearthwall::testsupport

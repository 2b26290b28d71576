#include "Hearthwall/app/kit/Accessibility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>
#include <QTextDocumentFragment>
#include <QWidget>

namespace hearthwall::kit {

namespace {

// Marks a description this filter wrote, so a tooltip's later change may replace it while one a
// view set itself stays.
constexpr const char* describedProperty = "hearthwall.toolTipDescription";

class ToolTipDescriptions final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTipChange && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      const QString written = widget->property(describedProperty).toString();
      const QString current = widget->accessibleDescription();
      if (current.isEmpty() || current == written) {
        const QString plain = plainToolTip(widget->toolTip());
        widget->setAccessibleDescription(plain);
        widget->setProperty(describedProperty, plain);
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// Return and Enter press the focused button, as on every desktop; Qt does so only inside a
// QDialog. A sheet keeps its own rule (Return presses its default button), so buttons on a sheet
// are left to it.
class ReturnPressesButtons final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || watched != QApplication::focusWidget()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat() ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      return false;
    }
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->isEnabled() ||
        !(qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button))) {
      return false;
    }
    for (QWidget* above = button->parentWidget(); above; above = above->parentWidget()) {
      if (above->objectName() == QLatin1String("sheetCard") || qobject_cast<QDialog*>(above)) return false;
    }
    button->click();
    return true;
  }
};

}  // namespace

QString plainToolTip(const QString& toolTip) {
  if (!Qt::mightBeRichText(toolTip)) return toolTip;
  return QTextDocumentFragment::fromHtml(toolTip).toPlainText().trimmed();
}

void installAccessibility(QApplication& application) {
  static ToolTipDescriptions* installed = nullptr;
  if (installed) return;
  installed = new ToolTipDescriptions(&application);
  application.installEventFilter(installed);
  application.installEventFilter(new ReturnPressesButtons(&application));
}

}  // namespace hearthwall::kit

#include "Hearthwall/app/kit/Accessibility.h"

#include <QApplication>
#include <QEvent>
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
}

}  // namespace hearthwall::kit

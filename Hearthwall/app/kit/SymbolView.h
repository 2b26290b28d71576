#pragma once
// One symbol of the catalog as a widget of a fixed square size: in a colour of its own, or in the
// widget's foreground colour when none is given (so it follows a row's text). A colour of its own
// follows the theme from light to dark and back like a text colour. Main thread only.
#include <optional>

#include <QColor>
#include <QString>
#include <QWidget>

namespace hearthwall::kit {

class SymbolView : public QWidget {
 public:
  // `size` in device-independent pixels.
  explicit SymbolView(const QString& name, int size = 18, QWidget* parent = nullptr);

  void setName(const QString& name);
  QString name() const { return name_; }
  void setColor(std::optional<QColor> color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  bool color_ = false;  // a colour of its own, held in the palette
};

}  // namespace hearthwall::kit

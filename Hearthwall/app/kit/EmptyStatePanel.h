#pragma once
// The panel a screen shows when it has nothing to show, or cannot: a large symbol, a title, a
// description under it and a row of actions, centred in the space it gets. The description is
// plain text (it often carries an error's own message) and can be made selectable for copying.
// The panel draws on the window's own opaque ground, so shown over anything (a table of old rows,
// the map) it is read alone. Main thread only.
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QPushButton;

namespace hearthwall::kit {

class PlainTextLabel;

class EmptyStatePanel : public QWidget {
 public:
  EmptyStatePanel(const QString& symbol, const QString& title, const QString& description = {},
                  QWidget* parent = nullptr);

  void setDescription(const QString& description);
  QString title() const;
  QString description() const;
  PlainTextLabel* descriptionLabel() const { return description_; }
  // The symbol name drawn over the title.
  QString symbol() const { return symbol_; }

  // Appends a button to the actions row; the panel owns it.
  QPushButton* addAction(const QString& text);

 private:
  QString symbol_;
  PlainTextLabel* title_;
  PlainTextLabel* description_;
  QWidget* actions_;
  QHBoxLayout* actionsLayout_;
};

}  // namespace hearthwall::kit

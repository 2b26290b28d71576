#pragma once
// The grouped form of the settings and detail screens: a scrolling column of sections, each an
// optional header, a rounded box of rows divided by hairlines, and an optional footer of
// explanation in the secondary colour. A row is a title (with an optional symbol) on the leading
// side and its control on the trailing side, or one widget across the whole width. Header,
// footer and titles are plain text. Main thread only.
#include <initializer_list>

#include <QFrame>
#include <QScrollArea>
#include <QString>

class QVBoxLayout;

namespace hearthwall::kit {

class PlainTextLabel;

class FormSection : public QWidget {
 public:
  explicit FormSection(const QString& header = {}, const QString& footer = {}, QWidget* parent = nullptr);

  // A row: `title` leading, `control` trailing (the section takes it); `symbol` names a catalog
  // symbol drawn before the title. Returns the row.
  QWidget* addRow(const QString& title, QWidget* control, const QString& symbol = {});
  // A row holding `content` across the whole width (the section takes it). Returns the row.
  QWidget* addRow(QWidget* content);
  int rowCount() const;
  // Shows or hides a row of this section; the hairlines follow, so no two meet and none hangs at
  // either end.
  void setRowVisible(QWidget* row, bool visible);

  void setHeader(const QString& header);
  void setFooter(const QString& footer);
  QString header() const;
  QString footer() const;

 private:
  QWidget* appendRow(QWidget* row);
  void updateDividers();

  PlainTextLabel* header_;
  PlainTextLabel* footer_;
  QFrame* box_;
  QVBoxLayout* rows_;
};

// A row's content of controls side by side from the leading edge (buttons, a progress
// indicator), for FormSection::addRow(QWidget*).
QWidget* leadingRow(std::initializer_list<QWidget*> widgets);

class GroupedForm : public QScrollArea {
 public:
  explicit GroupedForm(QWidget* parent = nullptr);

  // Appends a section; the form owns it.
  FormSection* addSection(const QString& header = {}, const QString& footer = {});
  // A new empty section in the place of `old`, which is deleted: for sections whose rows come and
  // go with the data they show.
  FormSection* replaceSection(FormSection* old, const QString& header = {}, const QString& footer = {});
  // Places a widget of the caller's (a section built elsewhere) after the sections so far.
  void addWidget(QWidget* widget);
  // The sections in the order shown.
  QList<FormSection*> sections() const;

 private:
  QWidget* column_;
  QVBoxLayout* layout_;
};

}  // namespace hearthwall::kit

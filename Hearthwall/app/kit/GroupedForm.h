#pragma once
// The grouped form of the settings and detail screens: a scrolling column of sections, each an
// optional header, a rounded box of rows divided by hairlines, and an optional footer of
// explanation in the secondary colour. A row is a title (with an optional symbol) on the leading
// side and its control on the trailing side, or one widget across the whole width. Header,
// footer and titles are plain text.
//
// Forms change in place: a row is shown, hidden, inserted, moved or removed on its own, and rows
// that follow a keyed list (KeyedRows) keep their widgets while their item stays. Nothing is
// rebuilt while the user works in it, so the scroll position and the focus stay where they were;
// and when rows come or go above or around the focused control while it is in view, the form
// scrolls just enough to keep it (and the row of controls it sits in) in view. Main thread only.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <vector>

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QPointer>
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
  // The same row placed at `index` among the rows (at the end when out of range).
  QWidget* insertRow(int index, QWidget* content);
  // Takes `row` out and deletes it. Focus inside it is dropped first: handed on, it would make the
  // form scroll to wherever it landed.
  void removeRow(QWidget* row);
  // Moves `row` to `index` among the rows; its widgets, state and focus go with it.
  void moveRow(QWidget* row, int index);
  // The position of `row` among the rows; -1 when it is none of them.
  int rowIndex(QWidget* row) const;
  int rowCount() const;
  // Shows or hides a row of this section; the hairlines follow, so no two meet and none hangs at
  // either end.
  void setRowVisible(QWidget* row, bool visible);

  void setHeader(const QString& header);
  void setFooter(const QString& footer);
  QString header() const;
  QString footer() const;

 private:
  // The rows in the order shown (the hairlines between them left out).
  QList<QWidget*> rows() const;
  QWidget* makeRow(QWidget* content);
  QWidget* placeRow(QWidget* row, int index);
  // The layout position of the row at `index` (the end when out of range).
  int layoutPosition(int index) const;
  // One hairline between each two rows, then shown only between two shown rows.
  void rebuildDividers();
  void updateDividers();

  PlainTextLabel* header_;
  PlainTextLabel* footer_;
  QFrame* box_;
  QVBoxLayout* rows_;
};

// A row's content of controls side by side from the leading edge (buttons, a progress
// indicator), for FormSection::addRow(QWidget*).
QWidget* leadingRow(std::initializer_list<QWidget*> widgets);

// The plain column's part of KeyedRows: a widget placed at a layout index and shown at once, taken
// out (dropping focus inside it first, as FormSection::removeRow does), moved without hiding.
QWidget* insertInto(QBoxLayout& column, int index, QWidget* content);
void removeFrom(QBoxLayout& column, QWidget* row);
void moveWithin(QBoxLayout& column, QWidget* row, int index);

// The controls of `row` that Tab stops at, in the order Tab visits them.
QList<QWidget*> tabStopsOf(QWidget* row);
// Puts `row`'s Tab stops just before `next` in the window's Tab order: a row made while the window
// is up would else join the end of it, after every other control of the window.
void placeTabStopsBefore(QWidget* row, QWidget* next);

// A run of rows that follows a list of keyed items (a person's devices, schedules, website rules),
// in a form section or in a plain column: the row of an item that stays keeps its widgets and is
// only refilled, an item that comes gets a row in its place, the row of an item that goes is
// removed, and rows move only when the order changes. `Parts` is the caller's handles to one
// row's widgets; its `content` is what the row shows.
template <class Parts>
class KeyedRows {
 public:
  // Rows of `section` (hairlines between them).
  explicit KeyedRows(FormSection& section)
      : insert_([&section](int index, QWidget* content) { return section.insertRow(index, content); }),
        remove_([&section](QWidget* row) { section.removeRow(row); }),
        move_([&section](QWidget* row, int index) { section.moveRow(row, index); }),
        indexOf_([&section](QWidget* row) { return section.rowIndex(row); }) {}
  // Widgets of `column`, each row its content itself.
  explicit KeyedRows(QBoxLayout& column)
      : insert_([&column](int index, QWidget* content) { return insertInto(column, index, content); }),
        remove_([&column](QWidget* row) { removeFrom(column, row); }),
        move_([&column](QWidget* row, int index) { moveWithin(column, row, index); }),
        indexOf_([&column](QWidget* row) { return column.indexOf(row); }) {}

  // Brings the run, starting at row `first`, to `keys` in order. `make(key)` builds a new row's
  // parts; `fill(parts, index)` then shows item `index` in its row, for every key. A new row takes
  // its place in the Tab order (before the next row, or before the control set with
  // setFollowing()); when the row holding the focus goes (its remove button was pressed), the focus
  // moves to the same control of the row that takes its place, else to the control that follows the
  // run, else to the row before, so the keyboard stays where the user was working.
  void sync(int first, const std::vector<QString>& keys, const std::function<Parts(const QString&)>& make,
            const std::function<void(Parts&, std::size_t)>& fill) {
    std::map<QString, Row> kept;
    for (const QString& key : keys) {
      if (auto found = rows_.find(key); found != rows_.end()) kept.insert(rows_.extract(found));
    }
    int focusPosition = -1;
    qsizetype focusStop = 0;
    QWidget* focused = QApplication::focusWidget();
    for (auto& gone : rows_) {
      if (focused && gone.second.row->isAncestorOf(focused)) {
        focusPosition = indexOf_(gone.second.row) - first;
        focusStop = std::max<qsizetype>(0, tabStopsOf(gone.second.row).indexOf(focused));
      }
      remove_(gone.second.row);
    }
    rows_ = std::move(kept);
    std::vector<QWidget*> order(keys.size(), nullptr);
    std::vector<bool> made(keys.size(), false);
    for (std::size_t index = 0; index < keys.size(); ++index) {
      const int position = first + static_cast<int>(index);
      auto found = rows_.find(keys[index]);
      if (found == rows_.end()) {
        Parts parts = make(keys[index]);
        QWidget* row = insert_(position, parts.content);
        found = rows_.emplace(keys[index], Row{row, std::move(parts)}).first;
        made[index] = true;
      } else if (indexOf_(found->second.row) != position) {
        move_(found->second.row, position);
      }
      order[index] = found->second.row;
      fill(found->second.parts, index);
    }
    // From the last row up, so the row after a new one already stands where it belongs.
    for (std::size_t index = keys.size(); index-- > 0;) {
      if (!made[index]) continue;
      QWidget* next = following_;
      if (index + 1 < keys.size()) {
        if (const auto stops = tabStopsOf(order[index + 1]); !stops.isEmpty()) next = stops.front();
      }
      if (next) placeTabStopsBefore(order[index], next);
    }
    if (focusPosition >= 0 && !QApplication::focusWidget()) {
      QWidget* target = nullptr;
      if (std::size_t(focusPosition) < order.size()) {
        const auto stops = tabStopsOf(order[std::size_t(focusPosition)]);
        if (!stops.isEmpty()) target = stops.value(std::min(focusStop, stops.size() - 1));
      }
      if (!target && following_ && following_->isEnabled() && following_->isVisibleTo(following_->window()))
        target = following_;
      if (!target && focusPosition > 0 && std::size_t(focusPosition) <= order.size()) {
        const auto stops = tabStopsOf(order[std::size_t(focusPosition) - 1]);
        if (!stops.isEmpty()) target = stops.value(std::min(focusStop, stops.size() - 1));
      }
      if (target) target->setFocus(Qt::OtherFocusReason);
    }
  }
  // The control after the run (the add row's first control): new rows come before it in the Tab
  // order, and the focus goes to it when the last row goes while it held the focus.
  void setFollowing(QWidget* control) { following_ = control; }
  std::size_t size() const { return rows_.size(); }
  // The parts of a key's row; null when it has none.
  Parts* find(const QString& key) {
    const auto found = rows_.find(key);
    return found == rows_.end() ? nullptr : &found->second.parts;
  }

 private:
  struct Row {
    QWidget* row;
    Parts parts;
  };

  std::function<QWidget*(int, QWidget*)> insert_;
  std::function<void(QWidget*)> remove_;
  std::function<void(QWidget*, int)> move_;
  std::function<int(QWidget*)> indexOf_;
  std::map<QString, Row> rows_;
  QPointer<QWidget> following_;
};

class GroupedForm : public QScrollArea {
 public:
  explicit GroupedForm(QWidget* parent = nullptr);
  ~GroupedForm() override;

  // Appends a section; the form owns it.
  FormSection* addSection(const QString& header = {}, const QString& footer = {});
  // Places a widget of the caller's (a section built elsewhere) after the sections so far.
  void addWidget(QWidget* widget);
  // The sections in the order shown.
  QList<FormSection*> sections() const;
  // The sections are at most `width` wide, centred in a wider form (0: as wide as the form).
  void setMaximumColumnWidth(int width);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The focused control inside the form, and what must stay in view with it: the row of controls
  // it sits in when that is small, else the control alone.
  QWidget* focusedControl() const;
  static QWidget* keptInView(QWidget* focused);
  // Whether `widget` lies wholly inside the visible part of the form now.
  bool isInView(QWidget* widget) const;
  // Notes the focused control while it is in view (at each scroll and focus change).
  void noteFocus();
  void fitColumnWidth();

  QWidget* column_;
  QVBoxLayout* layout_;
  QPointer<QWidget> keptInView_;
  QMetaObject::Connection focusChanges_;
  int maximumColumnWidth_ = 0;
};

}  // namespace hearthwall::kit

// The small widgets: outside text shown literally, tooltips escaped, avatars, forms and the
// empty-state panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/AvatarView.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "support/KitTestSupport.h"

namespace hearthwall::kit {
namespace {

// Texts a device, a router or the daemon could hand us that markup would change.
const QString hostileTexts[] = {
    QStringLiteral("<b>Kid's iPad</b>"),
    QStringLiteral("<img src=\"http://192.0.2.1/x.png\">camera"),
    QStringLiteral("<a href=\"file:///etc/passwd\">printer</a>"),
    QStringLiteral("Tom &amp; Jerry's &lt;TV&gt;"),
    QStringLiteral("line one\nline <i>two</i>"),
    QStringLiteral("plain-host.local"),
};

TEST(PlainTextLabel, ShowsOutsideTextLiterallyAndCanLetItBeCopied) {
  for (const QString& text : hostileTexts) {
    PlainTextLabel label(text);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), text);
    EXPECT_FALSE(label.openExternalLinks());
  }
  PlainTextLabel label(QStringLiteral("database disk image is malformed"));
  EXPECT_FALSE(label.isSelectable());
  label.setSelectable(true);
  EXPECT_TRUE(label.isSelectable());
  // Selectable by the mouse, but no Tab stop between the controls around it.
  EXPECT_TRUE(label.textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_FALSE(label.focusPolicy() & Qt::TabFocus);
  label.setSelection(0, 8);
  EXPECT_EQ(label.selectedText(), QStringLiteral("database"));
}

// A long name never widens what holds it: cut with "…" to its width, whole when there is room,
// and its text stays whole for a copy or a screen reader.
TEST(ElidedLabel, CutsToItsWidthAndKeepsItsTextWhole) {
  const QString name = QStringLiteral("Grandma's living room streaming stick by the big window seat");
  ElidedLabel label(name);
  EXPECT_LT(label.minimumSizeHint().width(), 40) << "its row may be narrower than the text";
  label.resize(label.sizeHint().width() + 10, label.sizeHint().height());
  EXPECT_EQ(label.shownText(), name);
  label.resize(120, label.sizeHint().height());
  EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
  EXPECT_LE(label.fontMetrics().horizontalAdvance(label.shownText()), 120);
  EXPECT_EQ(label.text(), name);
}

TEST(PlainToolTip, ReadsBackAsTheTextItWasGiven) {
  for (const QString& text : hostileTexts) {
    const QString tip = toolTipText(text);
    EXPECT_TRUE(Qt::mightBeRichText(tip)) << "Qt must not guess: " << tip.toStdString();
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText().replace(QChar::LineSeparator, '\n'), text);
    EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("<a "))) << tip.toStdString();
  }
  EXPECT_TRUE(toolTipText({}).isEmpty()) << "no text, no tooltip";
  QWidget widget;
  setPlainToolTip(&widget, QStringLiteral("<b>x</b>"));
  EXPECT_EQ(widget.toolTip(), toolTipText(QStringLiteral("<b>x</b>")));
}

QImage render(QWidget& widget) {
  widget.resize(widget.sizeHint());
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(AvatarView, DrawsKnownSymbolsSmallerAndAnythingElseAsText) {
  EXPECT_TRUE(AvatarView::isSymbol(QStringLiteral("person.fill")));
  EXPECT_FALSE(AvatarView::isSymbol(QStringLiteral("\U0001F9D2")));
  EXPECT_FALSE(AvatarView::isSymbol(QStringLiteral("person.unknown"))) << "an unknown name is shown as its text";

  AvatarView symbol(QStringLiteral("person.fill"), 30);
  EXPECT_EQ(symbol.sizeHint(), QSize(30, 30));
  const QImage drawn = render(symbol);
  // The symbol takes 0.8 of the size, centred: the outer rows stay empty.
  for (int x = 0; x < drawn.width(); ++x) EXPECT_EQ(qAlpha(drawn.pixel(x, 0)), 0);

  AvatarView emoji(QStringLiteral("\U0001F467"), 30);
  EXPECT_GE(emoji.sizeHint().height(), 30);
  symbol.setAvatar(QStringLiteral("\U0001F467"));
  EXPECT_EQ(symbol.avatar(), QStringLiteral("\U0001F467"));
}

TEST(GroupedForm, SectionsHoldRowsInOrderWithPlainHeaders) {
  GroupedForm form;
  FormSection* filtering = form.addSection(QStringLiteral("<b>Filtering</b>"),
                                           QStringLiteral("Applies to every device."));
  auto* field = new QLineEdit;
  filtering->addRow(QStringLiteral("Name"), field, QStringLiteral("person.fill"));
  filtering->addRow(new QPushButton(QStringLiteral("Add Rule")));
  FormSection* empty = form.addSection();
  EXPECT_EQ(form.sections(), (QList<FormSection*>{filtering, empty}));
  EXPECT_EQ(filtering->rowCount(), 2);
  EXPECT_EQ(empty->rowCount(), 0);
  EXPECT_EQ(filtering->header(), QStringLiteral("<b>Filtering</b>"));
  filtering->setFooter({});
  EXPECT_TRUE(filtering->footer().isEmpty());
  EXPECT_TRUE(filtering->isAncestorOf(field));
}

// The hairlines shown in a section: the box's children that are not rows.
int shownDividers(QWidget* box) {
  int count = 0;
  for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->property("formRow").toBool() && !child->isHidden()) ++count;
  }
  return count;
}

TEST(GroupedForm, HiddenRowsTakeTheirHairlines) {
  GroupedForm form;
  FormSection* first = form.addSection(QStringLiteral("First"));
  QList<QWidget*> rows;
  for (int i = 0; i < 4; ++i) rows << first->addRow(QStringLiteral("Row %1").arg(i), nullptr);
  QWidget* box = rows[0]->parentWidget();
  EXPECT_EQ(shownDividers(box), 3);
  first->setRowVisible(rows[0], false);
  EXPECT_EQ(shownDividers(box), 2) << "none above the first shown row";
  first->setRowVisible(rows[2], false);
  EXPECT_EQ(shownDividers(box), 1);
  first->setRowVisible(rows[0], true);
  EXPECT_EQ(shownDividers(box), 2);
}

// The rows of a keyed list keep their widgets while their item stays: only the rows of new items
// are made, only those of gone items go, and a shown form keeps its scroll position and focus.
TEST(GroupedForm, KeyedRowsKeepTheirWidgetsAndTheFormItsPlace) {
  struct Parts {
    QWidget* content = nullptr;
    QLineEdit* field = nullptr;
  };
  GroupedForm form;
  FormSection* section = form.addSection(QStringLiteral("Devices"));
  QWidget* fixed = section->addRow(new QPushButton(QStringLiteral("Pause All")));
  KeyedRows<Parts> rows(*section);
  int made = 0;
  const auto make = [&made](const QString& key) {
    ++made;
    Parts parts;
    parts.field = new QLineEdit(key);
    parts.content = parts.field;
    return parts;
  };
  std::vector<QString> filled;
  const auto fill = [&filled](Parts& parts, std::size_t) { filled.push_back(parts.field->text()); };
  for (int i = 0; i < 40; ++i) form.addSection(QStringLiteral("Filler %1").arg(i))->addRow(new QLineEdit);
  rows.sync(0, {"a", "b", "c"}, make, fill);
  EXPECT_EQ(made, 3);
  EXPECT_EQ(section->rowIndex(fixed), 3) << "the list's rows come before the fixed one";

  form.resize(400, 300);
  form.show();
  QApplication::processEvents();
  QLineEdit* b = rows.find("b")->field;
  b->setFocus();
  form.verticalScrollBar()->setValue(form.verticalScrollBar()->maximum() / 2);
  const int scrolled = form.verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);

  rows.sync(0, {"d", "b", "a"}, make, fill);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  EXPECT_EQ(made, 4) << "only d is new";
  EXPECT_EQ(rows.find("b")->field, b) << "b keeps its row";
  EXPECT_EQ(rows.find("c"), nullptr);
  EXPECT_EQ(section->rowIndex(rows.find("d")->content->parentWidget()), 0);
  EXPECT_EQ(section->rowIndex(b->parentWidget()), 1);
  EXPECT_EQ(section->rowIndex(rows.find("a")->content->parentWidget()), 2);
  EXPECT_EQ(section->rowIndex(fixed), 3);
  EXPECT_EQ(section->rowCount(), 4);
  EXPECT_EQ(shownDividers(fixed->parentWidget()), 3);
  EXPECT_EQ(QApplication::focusWidget(), b) << "focus stays in the row that stayed";
  EXPECT_EQ(form.verticalScrollBar()->value(), scrolled);

  // A row that goes with the focus in it hands it to the row that takes its place, without
  // scrolling the form.
  rows.sync(0, {"d", "a"}, make, fill);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), rows.find("a")->field);
  EXPECT_EQ(form.verticalScrollBar()->value(), scrolled);
}

// Removing a row from the keyboard (its remove button, then the store's answer) leaves the focus
// on the next row's remove button, or on the control after the rows ("Add") when it was the last;
// a row that comes while the window is up takes its place in the Tab order instead of the end.
TEST(GroupedForm, KeyedRowsKeepTheKeyboardInTheirRunAsRowsComeAndGo) {
  struct Parts {
    QWidget* content = nullptr;
    QCheckBox* box = nullptr;
    QToolButton* remove = nullptr;
  };
  auto window = makeActiveWindow();
  auto* layout = new QVBoxLayout(window.get());
  auto* before = new QPushButton(QStringLiteral("Before"));
  layout->addWidget(before);
  auto* column = new QVBoxLayout;
  layout->addLayout(column);
  auto* add = new QPushButton(QStringLiteral("Add"));
  layout->addWidget(add);
  auto* after = new QPushButton(QStringLiteral("After"));
  layout->addWidget(after);
  KeyedRows<Parts> rows(*column);
  rows.setFollowing(add);
  const auto make = [](const QString& key) {
    Parts parts;
    parts.content = new QWidget;
    auto* row = new QHBoxLayout(parts.content);
    parts.box = new QCheckBox(key);
    parts.remove = new QToolButton;
    parts.remove->setText(QStringLiteral("Remove ") + key);
    parts.remove->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(parts.box);
    row->addWidget(parts.remove);
    return parts;
  };
  const auto fill = [](Parts&, std::size_t) {};
  const auto settle = [] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  };
  const auto tabOrder = [&] {
    QStringList names;
    before->setFocus();
    for (int i = 0; i < 12 && QApplication::focusWidget() != after; ++i) {
      pressKey(Qt::Key_Tab);
      auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
      names << (button ? button->text() : QStringLiteral("?"));
    }
    return names.join(QLatin1Char(','));
  };

  // Rows made after the window's own controls still come before "Add", in their order, and a row
  // made later between two others goes between them.
  rows.sync(0, {"a", "c"}, make, fill);
  settle();
  EXPECT_EQ(tabOrder(), QStringLiteral("a,Remove a,c,Remove c,Add,After"));
  rows.sync(0, {"a", "b", "c", "d"}, make, fill);
  settle();
  EXPECT_EQ(tabOrder(), QStringLiteral("a,Remove a,b,Remove b,c,Remove c,d,Remove d,Add,After"));

  const struct {
    std::vector<QString> keys;
    QString focusedKey;
    QString expected;  // the focused control's text after the row went
  } removals[] = {
      {{"a", "c", "d"}, "b", "Remove c"},  // the next row's remove button
      {{"a", "c"}, "d", "Add"},            // the last row: the control after the run
      {{"c"}, "a", "Remove c"},            // the first row
      {{}, "c", "Add"},                    // the only row
  };
  for (const auto& removal : removals) {
    rows.find(removal.focusedKey)->remove->setFocus();
    rows.sync(0, removal.keys, make, fill);
    settle();
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    EXPECT_EQ(button ? button->text() : QStringLiteral("none"), removal.expected) << removal.focusedKey.toStdString();
  }
}

// Rows that come or go above the focused field while it is in view leave it, and the button
// beside it, in view (a new rule row pushed the field and its Allow button below the edge, and the
// next aimed click landed on the new row); a field the user has scrolled away from stays put.
TEST(GroupedForm, TheFocusedControlStaysInViewWhenRowsComeAndGoAboveIt) {
  GroupedForm form;
  FormSection* section = form.addSection(QStringLiteral("Websites"));
  for (int i = 0; i < 12; ++i) section->addRow(new QLabel(QStringLiteral("rule%1.example").arg(i)));
  auto* field = new QLineEdit;
  auto* allow = new QPushButton(QStringLiteral("Allow"));
  section->addRow(leadingRow({field, allow}));
  for (int i = 0; i < 20; ++i) form.addSection(QStringLiteral("Filler %1").arg(i))->addRow(new QLineEdit);
  form.resize(400, 300);
  form.show();
  QApplication::setActiveWindow(&form);
  QApplication::processEvents();
  QScrollBar& scroll = *form.verticalScrollBar();
  const auto settleForm = [] {
    for (int round = 0; round < 4; ++round) QApplication::processEvents();
  };
  const auto inView = [&](QWidget* widget) {
    return form.viewport()->rect().contains(QRect(widget->mapTo(form.viewport(), QPoint(0, 0)), widget->size()));
  };

  // The field's row just above the bottom edge, as after scrolling to it.
  form.ensureWidgetVisible(allow, 0, 4);
  settleForm();
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);
  ASSERT_TRUE(inView(field) && inView(allow));
  const int before = scroll.value();
  std::vector<QWidget*> added;
  for (int i = 0; i < 3; ++i)
    added.push_back(section->insertRow(2, new QLabel(QStringLiteral("new%1.example").arg(i))));
  settleForm();
  EXPECT_TRUE(inView(field)) << "rows came above it";
  EXPECT_TRUE(inView(allow));
  EXPECT_GT(scroll.value(), before) << "the form moved just enough";
  EXPECT_EQ(QApplication::focusWidget(), field);

  // The field's row just under the top edge, then rows above it go.
  scroll.setValue(QRect(field->mapTo(form.widget(), QPoint(0, 0)), field->size()).top() - 4);
  settleForm();
  ASSERT_TRUE(inView(field));
  for (QWidget* row : added) section->removeRow(row);
  settleForm();
  EXPECT_TRUE(inView(field)) << "rows went above it";
  EXPECT_TRUE(inView(allow));

  // Scrolled away from the field: a row that comes moves nothing.
  scroll.setValue(scroll.maximum());
  settleForm();
  ASSERT_FALSE(inView(field));
  const int away = scroll.value();
  section->insertRow(0, new QLabel(QStringLiteral("later.example")));
  settleForm();
  EXPECT_EQ(scroll.value(), away);
  EXPECT_EQ(QApplication::focusWidget(), field);
}

// A wrapping text whose minimum height is the one at its narrowest, every word on a line of its
// own, as a wrapping check box's is.
class NarrowestText final : public QLabel {
 public:
  explicit NarrowestText(const QString& text) : QLabel(text) { setWordWrap(true); }
  QSize minimumSizeHint() const override { return {40, heightForWidth(40)}; }
};

// Scrolled to its end, the form shows its last section's bottom edge and its margin, at any
// width: it never runs on into blank page (held to the height of every text wrapped at its
// narrowest, it ran hundreds of points on). And a row that needs more than the column for a
// while widens it only for that while: one column width before and after.
TEST(GroupedForm, ScrollsToItsLastSectionAndKeepsOneColumnWidth) {
  GroupedForm form;
  form.setMaximumColumnWidth(500);
  const QString sentence = QStringLiteral(
      "Devices that use this computer lose their internet while it sleeps, so it is kept awake while filtering.");
  FormSection* last = nullptr;
  for (int i = 0; i < 6; ++i) {
    last = form.addSection(QStringLiteral("Section %1").arg(i), sentence);
    last->addRow(new NarrowestText(sentence + QLatin1Char(' ') + sentence));
    last->addRow(QStringLiteral("Name"), new QLineEdit);
  }
  auto* status = new QLabel(QStringLiteral("Running"));
  QWidget* statusRow = form.sections().front()->addRow(QStringLiteral("Status"), status);
  form.show();
  const auto settleForm = [] {
    for (int round = 0; round < 6; ++round) QApplication::processEvents();
  };
  for (const int width : {320, 480, 700, 1100}) {
    SCOPED_TRACE(testing::Message() << width << " wide");
    form.resize(width, 400);
    settleForm();
    QScrollBar& scroll = *form.verticalScrollBar();
    scroll.setValue(scroll.maximum());
    settleForm();
    const int bottom = last->mapTo(form.viewport(), QPoint(0, last->height())).y();
    const int margin = form.widget()->layout()->contentsMargins().bottom();
    EXPECT_GT(scroll.maximum(), 0);
    EXPECT_EQ(form.viewport()->height() - bottom, margin) << "blank page under the last section";
  }

  form.resize(900, 400);
  settleForm();
  const int column = form.sections().front()->width();
  EXPECT_NEAR(column, 500, 1);
  // A state that takes a long line, then a short one again.
  status->setText(QString(QStringLiteral("word-")).repeated(40));
  settleForm();
  EXPECT_GT(form.sections().front()->width(), 500) << "a row wider than the column widens it";
  status->setText(QStringLiteral("Stopped"));
  settleForm();
  EXPECT_EQ(form.sections().front()->width(), column) << "and gives the width back";
  EXPECT_TRUE(statusRow->isVisible());
}

TEST(EmptyStatePanel, ShowsItsTextsLiterallyAndItsActions) {
  EmptyStatePanel panel(QStringLiteral("externaldrive.badge.exclamationmark"), QStringLiteral("Couldn't open the list"),
                        QStringLiteral("<i>unable to open database file</i>"));
  EXPECT_EQ(panel.title(), QStringLiteral("Couldn't open the list"));
  EXPECT_EQ(panel.description(), QStringLiteral("<i>unable to open database file</i>"));
  EXPECT_EQ(panel.descriptionLabel()->textFormat(), Qt::PlainText);
  int quits = 0;
  QPushButton* quit = panel.addAction(QStringLiteral("Quit"));
  QObject::connect(quit, &QPushButton::clicked, [&] { ++quits; });
  quit->click();
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace hearthwall::kit

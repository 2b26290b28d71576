// The small widgets: outside text shown literally, tooltips escaped, avatars, forms and the
// empty-state panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>

#include "Hearthwall/app/kit/AvatarView.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"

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
  EXPECT_TRUE(label.textInteractionFlags() & Qt::TextSelectableByKeyboard);
  label.setSelection(0, 8);
  EXPECT_EQ(label.selectedText(), QStringLiteral("database"));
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
  FormSection* filtering = form.addSection(QStringLiteral("<b>Filtering</b>"), QStringLiteral("Applies to every device."));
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

TEST(GroupedForm, HiddenRowsTakeTheirHairlinesAndReplacedSectionsKeepTheirPlace) {
  GroupedForm form;
  FormSection* first = form.addSection(QStringLiteral("First"));
  FormSection* last = form.addSection(QStringLiteral("Last"));
  QList<QWidget*> rows;
  for (int i = 0; i < 4; ++i) rows << first->addRow(QStringLiteral("Row %1").arg(i), nullptr);
  // The hairlines shown: the box's children that are not rows.
  const auto shownDividers = [&] {
    int count = 0;
    for (QWidget* child : rows[0]->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!child->property("formRow").toBool() && !child->isHidden()) ++count;
    }
    return count;
  };
  EXPECT_EQ(shownDividers(), 3);
  first->setRowVisible(rows[0], false);
  EXPECT_EQ(shownDividers(), 2) << "none above the first shown row";
  first->setRowVisible(rows[2], false);
  EXPECT_EQ(shownDividers(), 1);
  first->setRowVisible(rows[0], true);
  EXPECT_EQ(shownDividers(), 2);

  FormSection* fresh = form.replaceSection(first, QStringLiteral("Fresh"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto sections = form.sections();
  ASSERT_EQ(sections.size(), 2);
  EXPECT_EQ(sections[0], fresh) << "in the old one's place";
  EXPECT_EQ(sections[1], last);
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

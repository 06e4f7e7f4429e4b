/*
 * Checks two ways of giving a Qt menu its captions in place. MenuCapSet reads each item's text as
 * a number and replaces it with the text of the asked language, going down into submenus, while
 * setPopupMenuCaption rewrites items by their position. The tests build a QMenu, make the call and
 * compare the captions flattened by texts().
 */
#include "common/QvCommon.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

// Does not go into submenus, so a test passes a submenu to it separately.
QStringList texts(const QMenu& menu) {
  QStringList out;
  // A separator with a text is drawn as a titled section: it must have none.
  for (const QAction* a : menu.actions())
    out << (a->isSeparator() ? QStringLiteral("<sep%1>").arg(a->text()) : a->text());
  return out;
}

TEST(MenuCapSet, ItemsSeparatorsAndSubmenus) {
  QMenu menu;
  QAction* add = menu.addAction(QStringLiteral("700"));
  add->setData(32771);  // the command id stays with the item
  // A "-" caption turns the item into a separator, yet its data must survive.
  menu.addAction(QStringLiteral("-"))->setData(32772);
  menu.addAction(QStringLiteral("704"));
  QMenu* sub = menu.addMenu(QStringLiteral("305"));
  sub->addAction(QStringLiteral("715"));
  sub->addSeparator();
  sub->addAction(QStringLiteral("717"));
  // Neither "abc" nor an empty caption is a number, and both end up empty.
  menu.addAction(QStringLiteral("abc"));
  menu.addAction(QString());

  ASSERT_EQ(MenuCapSet(&menu, 1), 1);
  EXPECT_EQ(texts(menu),
            (QStringList{u"Add"_qs, u"<sep>"_qs, u"Delete"_qs, u"Update Security"_qs, u""_qs, u""_qs}));
  EXPECT_EQ(texts(*sub),
            (QStringList{u"Everyone"_qs, u"<sep>"_qs, u"Follow the template update authority"_qs}));
  // Compares pointers: the items are changed, not replaced, so an action or submenu the caller
  // kept stays valid.
  EXPECT_EQ(menu.actions()[0], add);
  EXPECT_EQ(add->data().toInt(), 32771);
  EXPECT_EQ(menu.actions()[1]->data().toInt(), 32772);
  EXPECT_EQ(menu.actions()[3]->menu(), sub);
}

TEST(MenuCapSet, ChineseUsesReplacementIds) {
  QMenu menu;
  menu.addAction(QStringLiteral("707"));
  menu.addAction(QStringLiteral("701"));
  ASSERT_EQ(MenuCapSet(&menu, 2), 1);
  EXPECT_EQ(texts(menu), (QStringList{u"\u91cd\u547d\u540d"_qs, u"\u6253\u5f00"_qs}));
  EXPECT_EQ(MenuCapSet(nullptr, 1), 0);
}

TEST(SetPopupMenuCaption, RewritesSixPositions) {
  QMenu menu;
  // Counting from 0, positions 0, 1, 2, 4, 5 and 7 get new captions; the separators at 3 and 6
  // stay.
  for (const char* t : {"Cut", "Copy", "Paste", "-", "Font", "Bullets", "-", "Open"}) {
    if (QLatin1String(t) == QLatin1String("-"))
      menu.addSeparator();
    else
      menu.addAction(QLatin1String(t));
  }
  setPopupMenuCaption(&menu);
  EXPECT_EQ(texts(menu), (QStringList{u"\u526a\u5207(&T)"_qs, u"\u62f7\u8d1d(&C)"_qs, u"\u7c98\u8d34(&P)"_qs,
                                      u"<sep>"_qs, u"\u5b57\u4f53(&F)"_qs, u"\u5206\u9879\u4e66\u5199(&B)"_qs,
                                      u"<sep>"_qs, u"\u6253\u5f00\u9879\u76ee(&O)..."_qs}));
  QMenu small;
  small.addAction(QStringLiteral("x"));
  setPopupMenuCaption(&small);  // fewer items: the ones there are rewritten
  EXPECT_EQ(texts(small), (QStringList{u"\u526a\u5207(&T)"_qs}));
  QMenu separators;  // a separator at a rewritten position becomes a string item
  separators.addSeparator();
  separators.addSeparator();
  setPopupMenuCaption(&separators);
  EXPECT_EQ(texts(separators), (QStringList{u"\u526a\u5207(&T)"_qs, u"\u62f7\u8d1d(&C)"_qs}));
  // A null menu must simply return.
  setPopupMenuCaption(nullptr);
}

}  // namespace

// The context menu: the items that the settings and the selection leave,
// the menu shown after a right click, the routing of the chosen command, and
// the Delete button.

#include "attach/context_menu.h"

#include "attach/attach_ids.h"
#include "list_fixture.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace qv::attach;

// "Open,Save,URL{Copy,Save},-,!Delete,Originator*": "-" a separator, "!" a
// grayed item, "*" a checked one.
QString describe(const QMenu* menu) {
  QStringList items;
  // A submenu gives its caption and, through a recursive call, its own items in braces. Its
  // enabled and checked state is left out, so "!" and "*" appear on plain items alone.
  for (const QAction* a : menu->actions()) {
    // The separator test comes first: a separator has no submenu, so it would otherwise reach the
    // last branch and come out as its own text instead of "-".
    if (a->isSeparator())
      items << QStringLiteral("-");
    else if (a->menu())
      items << a->text() + u'{' + describe(a->menu()) + u'}';
    else
      items << (a->isEnabled() ? QString() : QStringLiteral("!")) + a->text() +
                   (a->isChecked() ? QStringLiteral("*") : QString());
  }
  return items.join(u',');
}

// One row of the table: the settings and selection passed to BuildMenu, and the text that
// describe() must give for the result. deleteButton defaults to true, so just the cases whose menu
// grays Delete spell out false.
struct MenuCase {
  const char* what;
  MenuSettings settings;
  std::vector<SelectedEntry> selected;
  const char* menu;
  bool deleteButton = true;
};

MenuSettings view(int16_t dispUrl = 1) {
  MenuSettings s;
  s.lang = 1;
  s.mode = 0;
  s.dispUrl = dispUrl;
  return s;
}

// Edit mode. With updateSecurity 1 or 3 the menu gains the group Everyone, Originator and Follow
// the template update authority; with 0 or 2 it does not.
MenuSettings edit(int16_t updateSecurity = 0) {
  MenuSettings s;
  s.lang = 1;
  s.mode = 1;
  s.updateSecurity = updateSecurity;
  return s;
}

// Takes the settings by value, so the change lands on a copy and a table row can state its
// variation in one expression.
template <typename F>
MenuSettings with(MenuSettings s, F change) {
  change(s);
  return s;
}

// The first field is the lock, the second the row's security value. In the cases below 1 checks
// Originator, 2 Everyone and 3 the template entry.
const SelectedEntry kPlain{false, 1};

// For rows with values 1 and 3, updateSecurity 1 checks both entries while 3 checks neither; a
// single row with value 2 is checked under 3. A locked row ends the walk over the selection:
// {true, 1}, {false, 3} checks Originator and never gets to the template entry.
TEST(BuildMenu, ItemsGraysAndChecksFollowTheSettingsAndTheSelection) {
  const std::vector<MenuCase> cases{
      {"view, one row", view(), {kPlain}, "Open,Save,URL{Copy,Save}"},
      {"view, getRaw and dispMail",
       with(view(),
            [](MenuSettings& s) {
              s.getRaw = 1;
              s.dispMail = 1;
            }),
       {kPlain},
       "Open,Save,Save original data,URL{Copy,Mail,Save}"},
      {"view, dispUrl 0", view(0), {kPlain}, "Open,Save"},
      {"view, no selection", view(), {}, ""},
      {"view, no selection, cabinet",
       with(view(),
            [](MenuSettings& s) {
              // Both settings are needed for the cabinet item: security 1 without this version
              // leaves the plain menu. The item takes the place of Save, and it is there even with
              // no row selected.
              s.security = 1;
              s.ksVersion = kKsCabinetVersion;
            }),
       {},
       "Save to Vaultry"},
      {"view, one row, cabinet",
       with(view(),
            [](MenuSettings& s) {
              s.security = 1;
              s.ksVersion = kKsCabinetVersion;
            }),
       {kPlain},
       "Open,Save to Vaultry,URL{Copy,Save}"},
      {"view, security 1 without the cabinet client",
       with(view(), [](MenuSettings& s) { s.security = 1; }),
       {kPlain},
       "Open,Save,URL{Copy,Save}"},
      {"edit, no selection", edit(1), {}, "Add,-,Delete all"},
      {"edit, notFileAdd, no Rename",
       with(edit(), [](MenuSettings& s) { s.notFileAdd = 1; }),
       {kPlain},
       "Open,Save,-,Delete,Delete all"},
      {"edit, dispRename, getRaw stays out",
       with(edit(),
            [](MenuSettings& s) {
              // getRaw and dispMail are set as well to show that edit mode ignores them: the
              // expected text has neither "Save original data" nor a URL submenu.
              s.dispRename = 1;
              s.getRaw = 1;
              s.dispMail = 1;
            }),
       {kPlain},
       "Add,-,Open,Save,-,Delete,Delete all,Rename"},
      {"edit, dispRename, no selection",
       with(edit(), [](MenuSettings& s) { s.dispRename = 1; }),
       {},
       "Add,-,Delete all"},
      {"updateSecurity 1, two rows 1 and 3",
       edit(1),
       {{false, 1}, {false, 3}},
       "Add,-,Open,Save,-,Delete,Delete all,-,Everyone,Originator*,Follow the template update authority*"},
      {"updateSecurity 3, two rows 1 and 3",
       edit(3),
       {{false, 1}, {false, 3}},
       "Add,-,Open,Save,-,Delete,Delete all,-,Everyone,Originator,Follow the template update authority"},
      {"updateSecurity 3, one row 2",
       edit(3),
       {{false, 2}},
       "Add,-,Open,Save,-,Delete,Delete all,-,Everyone*,Originator,Follow the template update authority"},
      {"updateSecurity 2: no group", edit(2), {{false, 2}}, "Add,-,Open,Save,-,Delete,Delete all"},
      {"updateSecurity 2, locked row", edit(2), {{true, 2}}, "Add,-,Open,Save,-,!Delete,Delete all", false},
      {"updateSecurity 1, locked row with dispRename",
       with(edit(1), [](MenuSettings& s) { s.dispRename = 1; }),
       {{true, 1}},
       "Add,-,Open,Save,-,!Delete,Delete all,!Rename,-,Everyone,Originator*,Follow the template update "
       "authority",
       false},
      {"updateSecurity 1, a locked row stops the checks",
       edit(1),
       {{true, 1}, {false, 3}},
       "Add,-,Open,Save,-,!Delete,Delete all,-,Everyone,Originator*,Follow the template update authority",
       false},
      {"updateSecurity 0, locked row: nothing grayed",
       edit(0),
       {{true, 1}},
       "Add,-,Open,Save,-,Delete,Delete all"},
      {"locked row in view mode", view(), {{true, 1}}, "Open,Save,URL{Copy,Save}"},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.what);
    const BuiltMenu built = BuildMenu(c.settings, c.selected);
    // describe() follows the pointer, so BuildMenu has to return a menu object even when it holds
    // no item, as in the case that expects "".
    EXPECT_EQ(describe(built.popup.get()), QString::fromLatin1(c.menu));
    EXPECT_EQ(built.deleteButtonEnabled, c.deleteButton);
  }
}

TEST(BuildMenu, CaptionsInTheControlsLanguageAndTheCommandIds) {
  MenuSettings s = edit(1);
  s.lang = 0;
  s.dispRename = 1;
  const BuiltMenu built = BuildMenu(s, {kPlain});
  // The item is looked up by its command id, because its caption is what the test is about.
  QAction* rename = findCommand(built.popup.get(), cmd::Rename);
  ASSERT_NE(rename, nullptr);
  // The expected caption comes from a control left at its defaults, whose lang is 0 like that of
  // s. The temporary control lives until the comparison is done.
  EXPECT_EQ(rename->text(), qv::attach::CAttachFiles5Ctrl().attachList()->LoadMessage(707));
  EXPECT_NE(rename->text(), u"Rename");
  const QList<QAction*> items = built.popup->actions();
  // Edit mode starts with Add and a separator, so index 1 is that separator. It carries a command
  // id of its own although it cannot be chosen.
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[1]->data().toInt(), cmd::AddSeparator);
}

class ContextMenuTest : public qvtest::ListFixture {
 protected:
  // The centre of the row's first cell, in viewport coordinates, which is what a click sent to the
  // viewport expects.
  QPoint rowPoint(int row) { return window().visualRect(window().model()->index(row, 0)).center(); }
  void rightClick(const QPoint& at) {
    QTest::mouseClick(window().viewport(), Qt::RightButton, {}, at);
    settle();
  }
};

TEST_F(ContextMenuTest, RightClickSelectsTheRowThenTheChosenCommandRuns) {
  ctrl->setMode(1);
  ctrl->setUpdateSecurity(1);
  create();
  addLocal({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
  // The answer is queued before the click, since the menu is put to the scripted user while the
  // click is being handled.
  user.answerMenu(cmd::SecurityTemplate);
  rightClick(rowPoint(1));
  const auto menus = user.questionsOf(QStringLiteral("popupMenu"));
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].owner, &window());
  EXPECT_EQ(window().selectedRows(), std::vector<int>{1});
  // Stays false when the item is missing, so the check covers presence, enabled state and check
  // mark together. The recorded menu dates from before the command ran, hence no check mark yet.
  bool sawTemplate = false;
  for (const auto& item : menus[0].menu)
    if (item.id == cmd::SecurityTemplate) sawTemplate = item.enabled && !item.checked;
  EXPECT_TRUE(sawTemplate);
  EXPECT_EQ(entry(1).updateSecurityValue, security::Template);
  EXPECT_TRUE(entry(1).securityChanged);
  EXPECT_FALSE(entry(0).securityChanged);
  // Column 2 shows the update authority; it is there because updateSecurity was set before
  // create().
  EXPECT_EQ(window().model()->index(1, 2).data().toString(), u"Follow the template update authority");
}

TEST_F(ContextMenuTest, AGrayedItemCannotBeChosenAndTheButtonFollowsTheMenu) {
  ctrl->setMode(1);
  ctrl->setUpdateSecurity(1);
  create();
  addLocal({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
  entry(0).locked = 1;
  // A click on the locked row disables the Delete button, on the other enables it.
  QTest::mouseClick(window().viewport(), Qt::LeftButton, {}, rowPoint(0));
  EXPECT_FALSE(deleteButton()->isEnabled());
  QTest::mouseClick(window().viewport(), Qt::LeftButton, {}, rowPoint(1));
  EXPECT_TRUE(deleteButton()->isEnabled());
  user.answerMenu(cmd::Delete);
  rightClick(rowPoint(0));
  // The scripted user answered Delete, but the row is locked and updateSecurity is 1, so the item
  // was grayed and the answer had no effect.
  EXPECT_EQ(list().rowCount(), 2);  // grayed: nothing ran
  EXPECT_FALSE(deleteButton()->isEnabled());
  // With updateSecurity 0 the menu shows Delete enabled and enables the button again.
  ctrl->setUpdateSecurity(0);
  rightClick(rowPoint(0));
  // Row 0 is still locked. The button changes because the menu was built anew with updateSecurity
  // 0, which does not gray Delete.
  EXPECT_TRUE(deleteButton()->isEnabled());
  const auto menus = user.questionsOf(QStringLiteral("popupMenu"));
  ASSERT_EQ(menus.size(), 2u);
  for (const auto& item : menus[1].menu)
    if (item.id == cmd::Delete) {
      EXPECT_TRUE(item.enabled);
    }
}

TEST_F(ContextMenuTest, AnEmptyMenuIsNotShown) {
  create();  // view mode
  addLocal({QStringLiteral("a.txt")});
  // A right click beside the rows takes the selection away: no menu.
  select({0});
  // Five pixels above the lower edge of the viewport, well below the single row.
  rightClick(QPoint(20, window().viewport()->height() - 5));
  EXPECT_TRUE(window().selectedRows().empty());
  EXPECT_TRUE(user.questionsOf(QStringLiteral("popupMenu")).empty());
  user.answerMenu(cmd::Open);
  rightClick(rowPoint(0));
  // The click on the row is the counterpart: it brings up the one recorded menu, which shows that
  // right clicks do arrive and that the click beside the rows showed none.
  EXPECT_EQ(user.questionsOf(QStringLiteral("popupMenu")).size(), 1u);
  EXPECT_EQ(user.questionsOf(QStringLiteral("openWithDesktop")).size(), 1u);  // Open ran
}

}  // namespace

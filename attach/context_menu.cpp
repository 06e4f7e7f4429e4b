/*
 * Builds the list window's popup menu by subtraction: fill turns the whole static table into
 * actions, MenuCapSet rewrites the captions, and BuildMenu then removes, grays or checks what the
 * settings and selected rows call for. Items are looked up by the command id stored in each
 * action's data, through findItem, which also looks inside submenus. The URL submenu carries no id
 * and is taken out by its position, so that must happen while the items before it are still in
 * place. Removing an id that is already gone does nothing, so the later rules need not know what
 * the earlier ones took.
 */
#include "attach/context_menu.h"

#include "attach/attach_ids.h"
#include "common/QvCommon.h"

#include <QAction>
#include <QMenu>

namespace qv::attach {

// The order here is the order on screen, and kUrlSubmenuPosition depends on it: six items (Add to
// SaveRaw, positions 0 to 5) precede the URL submenu. An item added or dropped before it needs the
// constant changed too.
const std::vector<MenuItemData>& contextMenuData() {
  static const std::vector<MenuItemData> items{
      {cmd::Add, "700", {}},
      {cmd::AddSeparator, "-", {}},
      {cmd::Open, "701", {}},
      {cmd::Save, "702", {}},
      {cmd::SaveToCabinet, "713", {}},
      {cmd::SaveRaw, "706", {}},
      {0, "703", {{cmd::CopyUrl, "710", {}}, {cmd::MailUrl, "711", {}}, {cmd::SaveUrl, "712", {}}}},
      {cmd::DeleteSeparator, "-", {}},
      {cmd::Delete, "704", {}},
      {cmd::DeleteAll, "705", {}},
      {cmd::Rename, "707", {}},
      {cmd::SecuritySeparator, "-", {}},
      {cmd::SecurityEveryone, "715", {}},
      {cmd::SecurityOriginator, "716", {}},
      {cmd::SecurityTemplate, "717", {}},
  };
  return items;
}

namespace {

void fill(QMenu* menu, const std::vector<MenuItemData>& items) {
  for (const MenuItemData& item : items) {
    if (!item.submenu.empty()) {
      auto* sub = new QMenu(QString::fromLatin1(item.caption), menu);
      fill(sub, item.submenu);
      menu->addMenu(sub);
      continue;
    }
    // The caption is rewritten by MenuCapSet ("-" becomes a separator).
    QAction* a = menu->addAction(QString::fromLatin1(item.caption));
    a->setData(item.id);
    // Qt ignores setChecked on an action that is not checkable, so rule 9 relies on this. The
    // range test needs the ids of the three security commands to lie between Everyone and
    // Template.
    if (item.id >= cmd::SecurityEveryone && item.id <= cmd::SecurityTemplate) a->setCheckable(true);
  }
}

// The first item with this command id, depth first (submenus themselves
// carry no id).
QAction* findItem(QMenu* menu, int id, QMenu** holder) {
  // On success holder is the menu that directly contains the action, which for the URL commands is
  // the submenu; on failure it is left untouched.
  for (QAction* a : menu->actions()) {
    if (QMenu* sub = a->menu()) {
      if (QAction* found = findItem(sub, id, holder)) return found;
    } else if (a->data().toInt() == id) {
      *holder = menu;
      return a;
    }
  }
  return nullptr;
}

void removeItem(QMenu* menu, int id) {
  QMenu* holder = nullptr;
  if (QAction* a = findItem(menu, id, &holder)) {
    holder->removeAction(a);
    delete a;
  }
}

void removeAt(QMenu* menu, int position) {
  const QList<QAction*> items = menu->actions();
  if (position >= items.size()) return;
  QAction* a = items[position];
  if (QMenu* sub = a->menu()) {
    delete sub;  // takes its item with it
    return;
  }
  // removeAction only detaches the action from the menu, so it is deleted separately.
  menu->removeAction(a);
  delete a;
}

void setGrayed(QMenu* menu, int id) {
  if (QAction* a = findCommand(menu, id)) a->setEnabled(false);
}

void setChecked(QMenu* menu, int id, bool on) {
  if (QAction* a = findCommand(menu, id)) a->setChecked(on);
}

// Any other value gives -1; setChecked does nothing when no item has the id it is given.
int securityCommand(int16_t value) {
  switch (value) {
    case security::Originator: return cmd::SecurityOriginator;
    case security::Everyone: return cmd::SecurityEveryone;
    case security::Template: return cmd::SecurityTemplate;
    default: return -1;
  }
}

}  // namespace

QAction* findCommand(QMenu* menu, int id) {
  QMenu* holder = nullptr;
  return findItem(menu, id, &holder);
}

BuiltMenu BuildMenu(const MenuSettings& s, const std::vector<SelectedEntry>& selected) {
  BuiltMenu built;
  built.popup = std::make_unique<QMenu>();
  QMenu* m = built.popup.get();
  const bool selection = !selected.empty();

  // 1. The menu in the control's language; the Delete button enabled.
  fill(m, contextMenuData());
  MenuCapSet(m, s.lang);
  built.deleteButtonEnabled = true;

  // Both branches deal with the submenu before removing anything else: taking out Add first would
  // move it from position 6 to 5, and removeAt would hit the item after it.
  if (s.mode == 0) {
    // 2. View only.
    if (s.dispUrl == 0 || !selection) removeAt(m, kUrlSubmenuPosition);
    for (int id :
         {cmd::Add, cmd::AddSeparator, cmd::DeleteSeparator, cmd::Delete, cmd::DeleteAll, cmd::Rename})
      removeItem(m, id);
  } else {
    // 3. Editing.
    removeAt(m, kUrlSubmenuPosition);
    if (s.notFileAdd != 0) {
      removeItem(m, cmd::Add);
      removeItem(m, cmd::AddSeparator);
    }
    if (s.dispRename == 0 || !selection) removeItem(m, cmd::Rename);
  }
  // 4. No selection.
  if (!selection) {
    removeItem(m, cmd::Open);
    removeItem(m, cmd::Save);
    if (s.mode != 0) {
      removeItem(m, cmd::Delete);
      removeItem(m, cmd::DeleteSeparator);
    }
  }
  // 5. Save original data.
  if (!(s.mode == 0 && s.getRaw == 1 && selection)) removeItem(m, cmd::SaveRaw);
  // 6. Mail.
  if (s.dispMail == 0) removeItem(m, cmd::MailUrl);
  // 7. Save or Save to the cabinet.
  if (s.security == 1 && s.ksVersion == kKsCabinetVersion)
    removeItem(m, cmd::Save);
  else
    removeItem(m, cmd::SaveToCabinet);
  // 8. The update security group.
  constexpr int kGroup[] = {cmd::SecuritySeparator, cmd::SecurityEveryone, cmd::SecurityOriginator,
                            cmd::SecurityTemplate};
  // Leaving here skips rule 9, so deleteButtonEnabled keeps the true set at the top.
  if (s.mode == 0 || s.updateSecurity == 0 || !selection) {
    for (int id : kGroup) removeItem(m, id);
    return built;
  }
  // The group goes, but the loop below still runs, because a locked row must also gray Delete and
  // disable the button.
  if (s.updateSecurity == security::Everyone) {
    for (int id : kGroup) removeItem(m, id);
  } else {
    for (int id : {cmd::SecurityEveryone, cmd::SecurityOriginator, cmd::SecurityTemplate})
      setChecked(m, id, false);
  }
  // 9. The selected rows' values; a locked entry ends it.
  for (const SelectedEntry& e : selected) {
    // With several rows, marks are set only under Originator and add up: rows valued Originator
    // and Template leave both items checked. A locked row still gets its own mark before the loop
    // stops; the rows after it get none.
    if (selected.size() == 1 || s.updateSecurity == security::Originator)
      setChecked(m, securityCommand(e.updateSecurityValue), true);
    if (e.locked) {
      setGrayed(m, cmd::Delete);
      if (s.dispRename == 1) setGrayed(m, cmd::Rename);
      built.deleteButtonEnabled = false;
      break;
    }
  }
  return built;
}

}  // namespace qv::attach

#pragma once
// The list window's context menu (menu 202) as data, and BuildMenu: the menu
// in the control's language with the items that the control's settings and
// the selected rows leave, grayed and checked as they say. Each command is a
// QAction whose data() is its command id (cmd:: in attach_ids.h); the
// separators keep their ids as well.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace qv::attach {

// The control's properties that the menu and its commands read.
struct MenuSettings {
  int16_t lang = 0;
  int16_t mode = 0;
  int16_t dispUrl = 1;
  int16_t notFileAdd = 0;
  int16_t dispRename = 0;
  int16_t getRaw = 0;
  int16_t dispMail = 0;
  int16_t security = 0;
  int16_t updateSecurity = 0;
  int16_t readonly = 0;
  int16_t shortcut = 0;
  int ksVersion = 0;  // the protection client version
  QString docName;
};

// What the menu needs of a selected row's entry.
struct SelectedEntry {
  bool locked = false;
  int16_t updateSecurityValue = 0;
};

// One item of menu 202: a command, a separator (caption "-") or the URL
// submenu (submenu not empty, id 0).
struct MenuItemData {
  int id;
  const char* caption;  // a catalog id as text, or "-"
  std::vector<MenuItemData> submenu;
};
const std::vector<MenuItemData>& contextMenuData();
// The position of the URL submenu in menu 202.
inline constexpr int kUrlSubmenuPosition = 6;

struct BuiltMenu {
  std::unique_ptr<QMenu> popup;
  bool deleteButtonEnabled = true;  // the control's Delete button afterwards
};

// Menu 202 with captions in settings.lang, after the nine rules, for the
// selected rows in row order.
BuiltMenu BuildMenu(const MenuSettings& settings, const std::vector<SelectedEntry>& selected);

// The command action with this id (searching the submenu), or null.
QAction* findCommand(QMenu* menu, int id);

}  // namespace qv::attach

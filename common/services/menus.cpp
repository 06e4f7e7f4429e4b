// Localised menus: items carry catalog base ids as their texts and are
// rewritten in the control's language.

#include "common/QvCommon.h"
#include "common/services/catalog.h"
#include "common/services/message_ids.h"
#include "platform/text.h"

#include <QAction>
#include <QMenu>

namespace {

QMenu* menuFromHandle(void* handle) { return static_cast<QMenu*>(handle); }

}  // namespace

extern "C" int32_t MenuCapSet(void* menuHandle, int16_t lang) {
  QMenu* menu = menuFromHandle(menuHandle);
  if (!menu) return 0;
  for (QAction* item : menu->actions()) {
    // A separator stays one; an item "-" becomes one. Either way the action
    // (and with it the command it stands for) is kept.
    const QString text = item->isSeparator() ? QStringLiteral("-") : item->text();
    if (text == u"-") {
      // Without its text: a separator with one is drawn as a titled section.
      item->setText(QString());
      item->setSeparator(true);
    } else {
      item->setSeparator(false);
      item->setText(qv::loadText(qv::parseLeadingInt(text), lang));
    }
    if (QMenu* sub = item->menu()) {
      if (MenuCapSet(sub, lang) != 1) return 0;
    }
  }
  return 1;
}

extern "C" void setPopupMenuCaption(void* menuHandle) {
  QMenu* menu = menuFromHandle(menuHandle);
  if (!menu) return;
  constexpr struct {
    int position;
    int32_t id;
  } kItems[] = {{0, qv::msg::kPopupCut},  {1, qv::msg::kPopupCopy},    {2, qv::msg::kPopupPaste},
                {4, qv::msg::kPopupFont}, {5, qv::msg::kPopupBullets}, {7, qv::msg::kPopupOpenObject}};
  const QList<QAction*> items = menu->actions();
  for (const auto& k : kItems) {
    if (k.position >= items.size()) continue;
    // Rewritten as a string item, as MenuCapSet does.
    items[k.position]->setSeparator(false);
    items[k.position]->setText(qv::loadText(k.id, qv::kLangChinese));
  }
}

/*
 * Shows message boxes through the interaction seam, passing the stored owner window along.
 */
#include "attach/list_ui.h"

#include "platform/interaction.h"

namespace qv::attach {

ListUi::~ListUi() = default;

int WindowListUi::box(const QString& text, const QString& caption, unsigned style) {
  return qv::messageBox(owner_, text, caption, style);
}

}  // namespace qv::attach

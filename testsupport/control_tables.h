#pragma once
// A hosted control's tables checked against what script and the stored state
// see: every property of the table is a Q_PROPERTY of its type, stored as the
// table says, with the table's default; the object has no other property of
// its own; saveState holds exactly the stored ones and loadState reads them
// back; the dispatch table lists the properties, methods and events of the
// tables, each a member of the object of its kind.

class QWidget;

namespace qvtest {

// A fresh control (defaults not yet changed); reports failures through gtest.
void expectControlTablesAgree(QWidget* control);

}  // namespace qvtest

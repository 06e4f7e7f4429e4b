#pragma once
// A process-wide request to end the page's work. The host raises it when the
// page ends (its time limit, a signal, the window closed); long work such as
// a transfer polls it and ends promptly, without asking or telling the user.
// Unlike the user's cancel it needs no dialog.

namespace qv {

void requestStop();
bool stopRequested();
// Before the next page.
void clearStop();

}  // namespace qv

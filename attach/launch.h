#pragma once
// How an attachment is started on this desktop: which files count as
// execution modules (asked before they start), when the associated program
// is started in a process of its own, and the reasons a desktop open failed
// (message 414).

#include "platform/interaction.h"

#include <QString>

namespace qv::attach {

// A file that runs code when opened, decided on the file that is opened and
// the names it is known by: an extension of a program or script (Windows
// programs, desktop entries, shell and other scripts, AppImage and ".run"
// installers; trailing dots and blanks ignored) in the display name or the
// file's own name; a file with an execute bit or whose content starts a
// program ("#!", ELF, "MZ", a desktop entry); or a local source file with an
// execute bit. file and localSource may be empty.
bool isExecutionModule(const QString& name, const QString& file, const QString& localSource);

// The program that hosts the control.
QString hostProgram();
// The associated program is the program that hosts the control: the file is
// started in a new process rather than handed over.
bool isHostProgram(const QString& program);

// The shell result code a desktop open stands for (above 32 is success; 31
// no association).
int shellResultOf(qv::Interaction::DesktopOpen result);
inline constexpr int kShellNoAssociation = 31;
// The reason appended to message 414 for a shell result code; "" for codes
// that show nothing.
QString shellFailureReason(int code);

}  // namespace qv::attach

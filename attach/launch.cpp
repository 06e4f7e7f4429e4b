/*
 * Judges whether opening an attachment would run code, and maps the outcome of a desktop open to a
 * shell code and that code to the text shown. The judgement goes from the cheap tests to the
 * costly one: the names first, then the file's execute bit, and its content only when those have
 * not decided. The functions keep no state between calls, but the file tests read the disk each
 * time, so an answer holds for the file as it is at that moment.
 */
#include "attach/launch.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace qv::attach {

namespace {

// Shell result codes of a desktop open.
namespace shell {
enum : int {
  FileNotFound = 2,
  PathNotFound = 3,
  AccessDenied = 5,
  OutOfMemory = 8,
  BadFormat = 11,
  Share = 26,
  AssocIncomplete = 27,
  DdeTimeout = 28,
  DdeFail = 29,
  DdeBusy = 30,
  DllNotFound = 32,
  Success = 42,
};
}  // namespace shell

}  // namespace

namespace {

// The name as the desktop reads it: trailing dots and blanks do not hide an
// extension ("tool.sh.", "run.desktop ").
QString effectiveName(const QString& name) {
  // Dots and blanks may be mixed: "run.sh. ." becomes "run.sh". A name of nothing else becomes
  // empty.
  qsizetype end = name.size();
  while (end > 0 && (name[end - 1] == u'.' || name[end - 1].isSpace())) --end;
  return name.left(end);
}

bool executableExtension(const QString& name) {
  static const QSet<QString> kExtensions{
      // Windows programs and scripts
      QStringLiteral("exe"), QStringLiteral("com"), QStringLiteral("bat"), QStringLiteral("hta"),
      QStringLiteral("cmd"),
      // desktop entries, shell and other scripts, installers
      QStringLiteral("desktop"), QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("csh"),
      QStringLiteral("tcsh"), QStringLiteral("ksh"), QStringLiteral("zsh"), QStringLiteral("fish"),
      QStringLiteral("py"), QStringLiteral("pl"), QStringLiteral("rb"), QStringLiteral("run"),
      QStringLiteral("appimage"), QStringLiteral("bin"), QStringLiteral("jar")};
  const QString n = effectiveName(name);
  // Only the last extension counts: "a.txt.SH" gives "sh" and matches, "a.sh.txt" gives "txt" and
  // does not. A leading dot counts too, so ".sh" matches.
  const qsizetype dot = n.lastIndexOf(u'.');
  return dot >= 0 && kExtensions.contains(n.mid(dot + 1).toLower());
}

// How much of a file's start the content test reads.
constexpr qint64 kHeadBytes = 4096;

// Content that runs as a program whatever the name: a script's "#!", an ELF
// or Windows program, a desktop entry.
bool executableContent(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArray head = f.read(kHeadBytes);
  // A UTF-8 byte order mark would otherwise hide the "#!" behind it.
  if (head.startsWith("\xEF\xBB\xBF")) head.remove(0, 3);
  // The ELF mark is written as two literals because a hex escape takes every hex digit that
  // follows: the "E" would become part of the number.
  if (head.startsWith("#!") ||
      head.startsWith("\x7F"
                      "ELF") ||
      head.startsWith("MZ"))
    return true;
  // The group header may stand below comments or blank lines, so each line of the head is tested.
  // Trimming also drops the CR of a CR LF ending.
  for (const QByteArray& line : head.split('\n'))
    if (line.trimmed() == "[Desktop Entry]") return true;
  return false;
}

}  // namespace

bool isExecutionModule(const QString& name, const QString& file, const QString& localSource) {
  if (executableExtension(name)) return true;
  if (!file.isEmpty()) {
    const QFileInfo opened(file);
    if (executableExtension(opened.fileName())) return true;
    // Folders usually carry an execute bit as well, so only regular files are asked for theirs.
    if (opened.isFile() && (opened.isExecutable() || executableContent(file))) return true;
  }
  // The local source is judged by its execute bit alone, not by its name or content.
  if (localSource.isEmpty()) return false;
  const QFileInfo source(localSource);
  return source.isFile() && source.isExecutable();
}

QString hostProgram() { return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath(); }

bool isHostProgram(const QString& program) {
  const QString host = hostProgram();
  // canonicalFilePath() resolves links, so two paths to one program compare equal. It is empty for
  // a path that does not exist; without the test on host, two such paths would count as the same
  // program.
  return !host.isEmpty() && QFileInfo(program).canonicalFilePath() == host;
}

int shellResultOf(qv::Interaction::DesktopOpen result) {
  using R = qv::Interaction::DesktopOpen;
  // There is no default case, so a compiler can warn when a result is added without a code. A
  // value outside the list falls through to the return below.
  switch (result) {
    case R::Opened: return shell::Success;
    case R::NotFound: return shell::FileNotFound;
    case R::NoPermission: return shell::AccessDenied;
    case R::NoAssociation: return kShellNoAssociation;
    case R::Failed: return shell::AssocIncomplete;
  }
  return shell::AssocIncomplete;
}

// Each text starts with a line break because it is appended to a message. Codes 31 and 42 have no
// case here and give an empty string, which adds nothing.
QString shellFailureReason(int code) {
  switch (code) {
    case shell::FileNotFound: return QStringLiteral("\n[File not found.]");
    case shell::PathNotFound: return QStringLiteral("\n[The specified path was not found.]");
    case shell::AccessDenied:
      return QStringLiteral("\n[The operating system denied access to the specified file.]");
    case shell::OutOfMemory:
      return QStringLiteral("\n[There was not enough memory to complete the operation.]");
    case shell::BadFormat: return QStringLiteral("\n[Invalid EXE file or error in EXE image]");
    case shell::Share: return QStringLiteral("\n[A sharing violation occurred]");
    case shell::AssocIncomplete:
      return QStringLiteral("\n[The filename association is incomplete or invalid.]");
    case shell::DdeTimeout:
      return QStringLiteral("\n[The DDE transaction could not be completed because the request timed out.]");
    case shell::DdeFail: return QStringLiteral("\n[The DDE transaction failed.]");
    case shell::DdeBusy:
      return QStringLiteral(
          "\n[The DDE transaction could not be completed because other DDE transactions were being "
          "processed.]");
    case shell::DllNotFound: return QStringLiteral("\n[The specified dynamic-link library was not found.]");
    default: return {};
  }
}

}  // namespace qv::attach

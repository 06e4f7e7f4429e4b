// The URL commands of the list window (copy, mail, save as an Internet
// shortcut or a web page), their file contents and the proposed names of the
// save dialogs.

#include "attach/url_commands.h"

#include "attach/attach_ids.h"
#include "attach/attach_item.h"
#include "attach/attach_list.h"
#include "attach/attach_list_ctrl.h"
#include "platform/file_services.h"
#include "platform/format.h"
#include "platform/interaction.h"
#include "platform/safe_open.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qv::attach {

namespace {

// Pairs of a label and a pattern, parted by "|" and ended by "||".
constexpr const char* kSaveFilter = "All Files(*.*)|*.*||";
// A saved URL file: read and write for all, less the umask.
constexpr mode_t kNewFileMode = 0666;

// The limit of a file name counts bytes and QString counts UTF-16 units: "é" is one unit but two
// bytes.
int utf8Size(const QString& text) { return static_cast<int>(text.toUtf8().size()); }

// A file name cut by whole characters before its extension to fit one name
// of the file system.
QString fitFileName(const QString& name) {
  if (utf8Size(name) <= kMaxFileNameBytes) return name;
  const qsizetype dot = name.lastIndexOf(u'.');
  // A dot in first place starts no extension, so a name such as ".profile" is cut as a base.
  const QString ext = dot > 0 ? name.mid(dot) : QString();
  QString base = name.left(name.size() - ext.size());
  // The base loses one character at a time until base and extension fit together. A character
  // outside the basic plane takes two units, and both go at once, since half a pair is no valid
  // text.
  while (!base.isEmpty() && utf8Size(base) + utf8Size(ext) > kMaxFileNameBytes)
    base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
  return base + ext;
}

// Control characters are dropped, not replaced, so the text on both sides of a line break closes
// up.
QString oneLine(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text)
    if (c.category() != QChar::Other_Control) out += c;
  return out;
}

}  // namespace

QString withoutExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  // lastIndexOf gives -1 without a dot and 0 for ".profile"; both return the name whole.
  return dot >= 1 ? name.left(dot) : name;
}

QString proposedSaveName(const AttachItem& entry, bool raw) {
  const QString& from = !raw && !entry.serverName.isEmpty() ? entry.serverName : entry.name;
  // The cut comes last, so that it measures the name as safeFileName leaves it.
  return fitFileName(safeFileName(from));
}

QString proposedUrlName(const QString& docName, const QString& safeName, int16_t shortcut) {
  const QString doc = docName.isEmpty() ? QStringLiteral("url") : replaceForbidden(docName);
  const QString base = withoutExtension(safeName);
  // One arg() call with three texts fills them in a single pass, so a "%2" inside docName stays as
  // it is.
  return fitFileName(safeFileName(QStringLiteral("%1_%2%3").arg(
      doc, base, shortcut == 0 ? QStringLiteral(".url") : QStringLiteral(".html"))));
}

QString linkableUrl(const QString& url) {
  // Control characters must go before the scheme is read: the scheme is then judged on the same
  // text that is returned.
  const QString line = oneLine(url).trimmed();
  const QString scheme = QUrl(line).scheme().toLower();
  // QUrl serves only to find the scheme. The result is the cleaned text itself, not a form QUrl
  // has rewritten.
  return scheme == u"http" || scheme == u"https" || scheme == u"ftp" ? line : QString();
}

QString urlShortcutContent(const QString& url) {
  return QStringLiteral("[InternetShortcut]\r\nURL=") + linkableUrl(url);
}

QString urlPageTitle(const QString& docName, const QString& name) {
  // docName goes in unchanged, so the result is plain text that urlPageContent still has to
  // escape.
  return QStringLiteral("%1_%2").arg(docName.isEmpty() ? QStringLiteral("url") : docName,
                                     withoutExtension(name));
}

QString urlPageContent(const QString& title, const QString& url) {
  const QString t = title.toHtmlEscaped();
  // The filter needs the raw URL, so escaping follows it. Escaped quotes keep the URL inside the
  // double quotes of href.
  const QString href = linkableUrl(url).toHtmlEscaped();
  // The parts are joined with + because arg() would take a "%20" in a URL for a place marker.
  return QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n") +
         QStringLiteral("<HTML>\r\n<HEAD>\r\n<TITLE>") + t +
         QStringLiteral("</TITLE>\r\n</HEAD>\r\n<BODY>\r\n") + QStringLiteral("<A href=\"") + href +
         QStringLiteral("\">") + t + QStringLiteral("</A>\r\n</BODY>\r\n</HTML>");
}

int fileCauseOf(int err) {
  // generic 1, fileNotFound 2, badPath 3, tooManyOpenFiles 4, accessDenied 5,
  // invalidFile 6, hardIO 10, sharingViolation 11, diskFull 13
  switch (err) {
    // When a file is to be created, ENOENT points to a folder missing on the way, hence bad path
    // (3) and not file not found (2).
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP: return 5;
    case EINVAL: return 6;
    case EIO: return 10;
    case ETXTBSY:
    case EBUSY: return 11;
    case ENOSPC:
    // A used-up quota counts as a full disk.
    case EDQUOT: return 13;
    // Any other value, 0 included, gives the generic cause, so the result stays within 1 to 13.
    default: return 1;
  }
}

// ---------------------------------------------------------------- commands

QString CAttachListCtrl::SelectedUrls(int row) const {
  // A negative row stands for the whole selection, any other for that row alone.
  const std::vector<int> rows = row < 0 ? selectedRows() : std::vector<int>{row};
  QStringList urls;
  for (int r : rows) {
    // A row number past the end of the list is skipped before rowEntry is asked for it.
    if (r >= list_.rowCount()) continue;
    const AttachItem* e = list_.rowEntry(r);
    urls << (e->spareText.isEmpty() ? e->url : e->spareText);
  }
  // Line feeds stand between the URLs only, so one URL comes back bare, as SaveUrlFile needs it.
  return urls.join(u'\n');
}

void CAttachListCtrl::CopyUrl() {
  const QString text = SelectedUrls();
  // Returning here leaves the clipboard's present text in place when nothing is selected.
  if (text.isEmpty()) return;
  list_.log(QStringLiteral("URL Copy[%1]").arg(text));
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    list_.ShowMessage(msg::ClipboardBusy, qv::mb::Ok);
    return;
  }
  clipboard->setText(text);
}

void CAttachListCtrl::MailUrl() {
  const std::vector<int> rows = selectedRows();
  // front() on an empty vector is undefined, so this check must come first.
  if (rows.empty()) return;
  const AttachItem* e = list_.rowEntry(rows.front());
  list_.log(QStringLiteral("***Event SendMailURL[%1, %2, %3, %4]")
                .arg(e->name)
                .arg(e->size)
                .arg(e->url, e->fileId));
  // The event carries the entry's own url, not the spareText that SelectedUrls prefers, and the
  // size as a 32-bit number.
  host_.hostSendMailUrl(e->name, static_cast<int32_t>(e->size), e->url, e->fileId);
}

void CAttachListCtrl::SaveUrl() {
  // Read once before the dialogs, so the names proposed for all rows use the same docName and
  // shortcut kind.
  const MenuSettings s = menuSettings();
  qv::Interaction::SaveFileRequest request;
  request.title = list_.LoadMessage(msg::SaveAsTitle);
  request.filter = QString::fromLatin1(kSaveFilter);
  request.folder = dialogFolder(urlFolder_);
  for (int row : selectedRows()) {
    const AttachItem& e = *list_.rowEntry(row);
    // The same choice as in proposedSaveName: the server's name when there is one, but the entry's
    // own name in protected mode.
    const QString& from = !list_.protectedMode() && !e.serverName.isEmpty() ? e.serverName : e.name;
    request.fileName = proposedUrlName(s.docName, safeFileName(from), s.shortcut);
    const qv::Interaction::SaveFileAnswer answer = qv::interaction().saveFile(this, request);
    // An empty path skips this row only; the loop goes on to the dialog of the next one.
    if (!answer.path.isEmpty())
      SaveUrlFile(answer.path, row);
    else
      ShowDialogError(answer.error);
    // A cancelled dialog's path is the proposed name alone: the folder empties.
    urlFolder_ = qv::files::folderOf(answer.path.isEmpty() ? request.fileName : answer.path);
    // The next dialog follows the user: after "/a/out/m.url" it is offered "/a/out/".
    request.folder = dialogFolder(urlFolder_);
  }
}

void CAttachListCtrl::SaveUrlFile(const QString& path, int row) {
  // An existing file is emptied, and the mode counts only for a new one. O_CLOEXEC keeps the
  // descriptor from programs started later.
  const qv::safe::Fd fd(
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode));
  if (!fd.valid()) {
    // errno is read before anything else, as the message calls below may change it.
    const int cause = fileCauseOf(errno);
    const QString text = qv::formatMessage(list_.OwnText(msg::WorkFileFailed), {path});
    const QString causeText =
        cause >= 1 && cause <= kMaxFileCause ? list_.LoadMessage(msg::FileCauseBase + cause) : QString();
    list_.ShowText(QStringLiteral("%1 --> ErrorNo[%2]\n(%3)").arg(text).arg(cause).arg(causeText),
                   qv::mb::Ok);
    return;
  }
  // Passing the row leaves the selection out of it: each file gets the URL of its own row.
  const QString url = SelectedUrls(row);
  if (url.isEmpty()) return;
  const MenuSettings s = menuSettings();
  const QString content = s.shortcut == 0
                              ? urlShortcutContent(url)
                              : urlPageContent(urlPageTitle(s.docName, list_.rowEntry(row)->name), url);
  list_.log(QStringLiteral("Save URL[%1]").arg(content));
  // The locale's charset, as the system's code page.
  const QByteArray bytes = content.toLocal8Bit();
  qsizetype done = 0;
  // write() may take fewer bytes than asked. If it takes 60 of 100, done is 60 and the next turn
  // offers the remaining 40.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    // A signal that came before any byte was written is no error, so the same part is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 ends the loop as well, since without progress it would never finish.
    if (n <= 0) {
      list_.log(QStringLiteral("Save URL write error(%1)[%2]").arg(errno).arg(path));
      return;
    }
    done += n;
  }
}

}  // namespace qv::attach

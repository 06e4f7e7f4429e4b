#pragma once
// The contents the URL commands write (the ".url" Internet shortcut and the
// HTML page) and the names the save dialogs propose.

#include <QByteArray>
#include <QString>

namespace qv::attach {

class AttachItem;

// A name without its extension: the text before the last ".", the whole
// text when there is no "." after the first character.
QString withoutExtension(const QString& name);

// The proposed name of a saved copy: the entry's safe name (from its name
// for raw, else from its server name when present), fitted to one file name.
QString proposedSaveName(const AttachItem& entry, bool raw);
// The proposed name of a saved URL: "<doc>_<base>.url" (shortcut 0) or
// ".html", doc being docName with the nine characters as "_" ("url" when
// empty), base the safe name without its extension.
QString proposedUrlName(const QString& docName, const QString& safeName, int16_t shortcut);

// The URL a shortcut or page may link: url without its control characters
// (CR, LF, ...) and outer blanks when its scheme is http, https or ftp;
// "" for any other ("javascript:", "file:", "data:", none).
QString linkableUrl(const QString& url);
// "[InternetShortcut]\r\nURL=" + linkableUrl(url): one line, never another
// scheme.
QString urlShortcutContent(const QString& url);
// The page title: "<docName or url>_<name without extension>".
QString urlPageTitle(const QString& docName, const QString& name);
// The web page with one link; title and linkableUrl(url) are escaped as
// HTML (a link of another scheme gets an empty href).
QString urlPageContent(const QString& title, const QString& url);

// The file error cause (1 to 14, as the catalog's cause texts number
// them) for an errno value.
int fileCauseOf(int err);

}  // namespace qv::attach

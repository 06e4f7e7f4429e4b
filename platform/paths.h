#pragma once
// The user's temporary folder, the one place every special folder resolves
// to on this platform.

#include <QString>

namespace qv::paths {

// The user's temporary folder with "/" separators and a trailing "/":
// $TMPDIR when set and not empty (not checked: it is the user's choice);
// otherwise the private folder /tmp/qv-<uid>, created with mode 0700 on first
// use and used only when it is a real folder owned by the user, any access for
// others closed again (safe::PrivateFolder::makeClosing). Empty when neither
// is available.
QString userTempFolder();

// The user's private runtime folder for sockets, with a trailing "/":
// $XDG_RUNTIME_DIR when set and a private folder (safe::PrivateFolder);
// otherwise userTempFolder() + "qv-run-<uid>", created 0700 and used only
// when private. Empty when neither is available; the reason is logged
// (category "qv.paths").
QString userRuntimeFolder();

// Ensure `path` ends with exactly one trailing "/" (an empty path stays empty).
QString withSlash(const QString& path);

}  // namespace qv::paths

#pragma once
// Profile (INI) files with the Windows profile semantics: "[section]" lines,
// "key=value" lines, ";" comment lines. Section and key names compare
// case-insensitively; values are trimmed of blanks and of one pair of
// enclosing quotes. Files are UTF-8 (a byte-order mark is accepted; a
// UTF-16LE file with its mark is read and written back as UTF-16LE). Every
// call reads the file afresh.

#include <QString>

#include <optional>

namespace qv::profile {

// The value of key in section; nothing when the file, the section or the key
// is missing. A key present with an empty value gives "".
std::optional<QString> readString(const QString& file, const QString& section, const QString& key);

// Set key in section to value. The file is created when missing (its folder
// must exist); a missing section is appended; an existing key line is
// replaced. Every other line is kept as it stands. The file is replaced
// atomically. False when the file cannot be read or written or is read-only.
bool writeString(const QString& file, const QString& section, const QString& key, const QString& value);

// Remove key from section; true also when it was absent (file missing included).
bool removeKey(const QString& file, const QString& section, const QString& key);

}  // namespace qv::profile

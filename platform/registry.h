#pragma once
// Read-mostly registry of the platform layer: a file in the Windows .reg text
// format ("Windows Registry Editor Version 5.00" or "REGEDIT4"). Its path is
// $QV_REGISTRY_FILE when set, else the system-wide default (docs/platform.md).
// Key paths are compared case-insensitively ("HKEY_LOCAL_MACHINE\SOFTWARE\...",
// backslash-separated). Every query reads the file afresh.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qv::registry {

struct Value {
  enum class Kind { String, Dword };
  Kind kind = Kind::String;
  QString text;        // Kind::String
  uint32_t dword = 0;  // Kind::Dword
};

// The registry file in force.
QString filePath();

// A value of a key; "" or "@" names the key's default value. Nothing when the
// file, the key or the value is missing or the file is malformed there.
std::optional<Value> readValue(const QString& key, const QString& name);
// A string value (Kind::String only).
std::optional<QString> readString(const QString& key, const QString& name);
// A dword value (Kind::Dword only).
std::optional<uint32_t> readDword(const QString& key, const QString& name);

bool keyExists(const QString& key);
// Names of the direct subkeys of key, in file order.
QStringList subKeys(const QString& key);

// Writers, used by self-registration. They rewrite the file in the
// "Windows Registry Editor Version 5.00" form, creating it when missing.
bool writeValue(const QString& key, const QString& name, const Value& value);
// Remove a key with all its subkeys and values; true also when it was absent.
bool deleteKey(const QString& key);

}  // namespace qv::registry

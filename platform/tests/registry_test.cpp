/*
 * Tests a registry kept in a .reg text file. Each test writes a file at the path taken from the
 * environment and reads it back through the key and value functions, or lets the writers change it
 * and checks the resulting text. Reading is tolerant: bad lines are skipped and a file without a
 * known header counts as empty. Writing is strict: it refuses files it does not recognise and text
 * that would break the line format.
 */
#include "platform/registry.h"

#include "testsupport/temp_env.h"

#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

using qv::registry::Value;
namespace reg = qv::registry;

namespace {

const QString kKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product");

class Registry : public ::testing::Test {
 protected:
  // Replaces the whole file. A failed assertion ends only this helper, not the test that called
  // it.
  void write(const QByteArray& text) { ASSERT_TRUE(qvtest::writeFile(reg::filePath(), text)); }
  qvtest::TempEnv env;
};

}  // namespace

TEST_F(Registry, PathComesFromTheEnvironment) {
  EXPECT_EQ(reg::filePath(), env.file(QStringLiteral("registry.reg")));
  // An empty variable counts as unset and leads to the system-wide path.
  qvtest::EnvGuard unset("QV_REGISTRY_FILE", "");
  EXPECT_EQ(reg::filePath(), QStringLiteral("/etc/qv/registry.reg"));
}

TEST_F(Registry, ReadsStringsDwordsDefaultsAndEscapes) {
  // Two levels of escaping meet here: four backslashes in the source are two in the file and one
  // in the value read. The hex value runs on to a second line through its trailing backslash, and
  // the entry named after shows that parsing resumes at the right line.
  write(
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product]\r\n"
      "\"installdir\"=\"C:\\\\Program Files\\\\Maker\\\\\"\r\n"
      "\"quoted\"=\"say \\\"hi\\\"\"\r\n"
      "\"install\"=dword:00000001\r\n"
      "\"big\"=dword:FFFFFFFE\r\n"
      "\"blob\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"after\"=\"still read\"\r\n"
      "@=\"the default\"\r\n");
  EXPECT_EQ(reg::readString(kKey, QStringLiteral("installdir")),
            QStringLiteral("C:\\Program Files\\Maker\\"));
  EXPECT_EQ(reg::readString(kKey, QStringLiteral("quoted")), QStringLiteral("say \"hi\""));
  EXPECT_EQ(reg::readDword(kKey, QStringLiteral("install")), 1u);
  // 4294967294 is above the signed 32-bit range, so the number has to stay unsigned.
  EXPECT_EQ(reg::readDword(kKey, QStringLiteral("big")), 0xFFFFFFFEu);
  EXPECT_EQ(reg::readString(kKey, QStringLiteral("after")), QStringLiteral("still read"));
  // An empty name and @ both stand for the default value of the key.
  EXPECT_EQ(reg::readString(kKey, QString()), QStringLiteral("the default"));
  EXPECT_EQ(reg::readString(kKey, QStringLiteral("@")), QStringLiteral("the default"));
  // Types are not converted; unsupported types are not values.
  EXPECT_FALSE(reg::readString(kKey, QStringLiteral("install")));
  EXPECT_FALSE(reg::readDword(kKey, QStringLiteral("installdir")));
  // The hex entry is skipped as a value, although the key around it is read normally.
  EXPECT_FALSE(reg::readValue(kKey, QStringLiteral("blob")));
  EXPECT_FALSE(reg::readValue(kKey, QStringLiteral("missing")));
  // Keys and value names ignore case; the hive may be abbreviated.
  EXPECT_EQ(reg::readDword(QStringLiteral("hklm\\software\\MAKER\\product\\"), QStringLiteral("INSTALL")),
            1u);
}

TEST_F(Registry, Regedit4AndUtf16Files) {
  write("REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"x\"\n");
  EXPECT_EQ(reg::readString(QStringLiteral("HKEY_CURRENT_USER\\A"), QStringLiteral("v")),
            QStringLiteral("x"));

  const QString text = QStringLiteral(
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\B]\r\n\"name\"=\"\u65e5\u672c\"\r\n");
  // The mark is added by hand because QStringEncoder writes none unless asked to.
  QByteArray utf16("\xFF\xFE", 2);
  utf16 += QStringEncoder(QStringEncoder::Utf16LE)(text);
  write(utf16);
  EXPECT_EQ(reg::readString(QStringLiteral("HKEY_CURRENT_USER\\B"), QStringLiteral("name")),
            QStringLiteral("\u65e5\u672c"));
}

TEST_F(Registry, KeysSubkeysAndDeletions) {
  // Entries take effect from top to bottom. The value gone is set and then removed by the minus
  // sign, and the section starting with a minus takes {3} away together with its Sub. The last
  // header names {1} again in another case and must not create a second key.
  write(
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{1}\\InprocServer32]\n"
      "@=\"/lib/one.so\"\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{2}]\n"
      "\"gone\"=\"x\"\n"
      "\"kept\"=\"y\"\n"
      "\"gone\"=-\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{3}\\Sub]\n"
      "[-HKEY_CLASSES_ROOT\\CLSID\\{3}]\n"
      "[HKEY_CLASSES_ROOT\\clsid\\{1}]\n");
  const QString clsid = QStringLiteral("HKEY_CLASSES_ROOT\\CLSID");
  // No section names CLSID itself; it exists because longer paths run through it.
  EXPECT_TRUE(reg::keyExists(clsid));  // a parent exists through its children
  EXPECT_TRUE(reg::keyExists(clsid + QStringLiteral("\\{1}\\inprocserver32")));
  EXPECT_FALSE(reg::keyExists(clsid + QStringLiteral("\\{3}")));
  EXPECT_FALSE(reg::keyExists(clsid + QStringLiteral("\\{3}\\Sub")));
  // Paths are compared by whole components, so CLS does not match CLSID.
  EXPECT_FALSE(reg::keyExists(QStringLiteral("HKEY_CLASSES_ROOT\\CLS")));  // no prefix match
  // Direct children only: InprocServer32 lies one level deeper and is not listed, and {1} appears
  // once in spite of its two headers.
  EXPECT_EQ(reg::subKeys(clsid), (QStringList{QStringLiteral("{1}"), QStringLiteral("{2}")}));
  EXPECT_FALSE(reg::readValue(clsid + QStringLiteral("\\{2}"), QStringLiteral("gone")));
  EXPECT_EQ(reg::readString(clsid + QStringLiteral("\\{2}"), QStringLiteral("kept")), QStringLiteral("y"));
}

TEST_F(Registry, MissingEmptyOrMalformedFilesGiveNothing) {
  // The binary entry has an explicit length because it starts with a zero byte, which would
  // otherwise make it empty.
  const QByteArray files[] = {
      {},                                                   // missing: never written
      "",                                                   // empty
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product]\n",   // no header
      "Windows Registry Editor Version 4.00\n[HKLM\\X]\n",  // wrong header
      QByteArray("\x00\xFF\x01\x02\n[\n\"", 7),             // binary junk
  };
  bool first = true;
  for (const QByteArray& f : files) {
    // The first round runs with no file at all; writing its empty array would only repeat the
    // empty-file case.
    if (!first) write(f);
    first = false;
    EXPECT_FALSE(reg::keyExists(kKey));
    EXPECT_FALSE(reg::readValue(kKey, QStringLiteral("install")));
    // This also catches the file with the wrong header, whose key X would show up here if it were
    // read.
    EXPECT_TRUE(reg::subKeys(QStringLiteral("HKEY_LOCAL_MACHINE")).isEmpty());
  }
  // Malformed lines are skipped; the rest of the file still counts.
  write(
      "Windows Registry Editor Version 5.00\n"
      "\"orphan\"=\"before any key\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product]\n"
      "\"unterminated\"=\"abc\n"
      "\"noequals\" \"x\"\n"
      "\"baddword\"=dword:123456789\n"
      "\"notahex\"=dword:xyz\n"
      "\"trailing\"=\"a\" junk\n"
      "\"good\"=dword:7\n"
      "[HKEY_LOCAL_MACHINE\\Broken\n"
      "\"stray\"=dword:8\n");
  // Fewer than eight digits are accepted, while the nine of baddword are too many for 32 bits.
  EXPECT_EQ(reg::readDword(kKey, QStringLiteral("good")), 7u);
  // The header before stray lacks its closing bracket. The check shows that stray is not credited
  // to the key that was open before it.
  for (const char* name : {"orphan", "unterminated", "noequals", "baddword", "notahex", "trailing", "stray"})
    EXPECT_FALSE(reg::readValue(kKey, QString::fromLatin1(name))) << name;
}

TEST_F(Registry, ReadsAfreshOnEveryCall) {
  write("REGEDIT4\n[HKLM\\K]\n\"v\"=dword:1\n");
  EXPECT_EQ(reg::readDword(QStringLiteral("HKLM\\K"), QStringLiteral("v")), 1u);
  // Same length as the first text and written right after it, so a cache that compared size and
  // time in seconds could miss the change.
  write("REGEDIT4\n[HKLM\\K]\n\"v\"=dword:2\n");
  EXPECT_EQ(reg::readDword(QStringLiteral("HKLM\\K"), QStringLiteral("v")), 2u);
  QFile::remove(reg::filePath());
  EXPECT_FALSE(reg::keyExists(QStringLiteral("HKLM\\K")));
}

TEST_F(Registry, WritersRoundTripAndKeepOtherEntries) {
  // Starts from the older header and a continued hex value, to see what a rewrite makes of both.
  write(
      "REGEDIT4\n"
      "[HKEY_LOCAL_MACHINE\\Other]\n"
      "\"blob\"=hex:01,02,\\\n"
      "  03\n"
      "\"n\"=dword:0000002a\n");
  const QString key = QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32");
  ASSERT_TRUE(reg::writeValue(key, QString(), Value{Value::Kind::String, QStringLiteral("C:\\x \"y\""), 0}));
  ASSERT_TRUE(reg::writeValue(key, QStringLiteral("Count"), Value{Value::Kind::Dword, {}, 0xABCDu}));
  // Matches Count without regard to case. The text checked below keeps the first spelling and
  // holds the new number.
  ASSERT_TRUE(reg::writeValue(key, QStringLiteral("count"), Value{Value::Kind::Dword, {}, 3}));  // replaces
  ASSERT_TRUE(reg::writeValue(QStringLiteral("HKEY_CLASSES_ROOT\\Prog.1\\CLSID"), QStringLiteral("@"),
                              Value{Value::Kind::String, QStringLiteral("{A}"), 0}));

  const QByteArray text = qvtest::readFile(reg::filePath());
  // The rewritten file carries the newer header, whatever header it had before.
  EXPECT_TRUE(text.startsWith("Windows Registry Editor Version 5.00\n")) << text.constData();
  EXPECT_TRUE(text.contains("@=\"C:\\\\x \\\"y\\\"\"\n")) << text.constData();
  EXPECT_TRUE(text.contains("\"Count\"=dword:00000003\n")) << text.constData();
  // The hex value cannot be read through readValue, yet it is carried over, with its two lines
  // joined into one.
  EXPECT_TRUE(text.contains("\"blob\"=hex:01,02,03\n")) << text.constData();

  EXPECT_EQ(reg::readString(key, QString()), QStringLiteral("C:\\x \"y\""));
  EXPECT_EQ(reg::readDword(key, QStringLiteral("COUNT")), 3u);
  // Hexadecimal 2a is 42; the untouched key survives the rewrite.
  EXPECT_EQ(reg::readDword(QStringLiteral("HKEY_LOCAL_MACHINE\\Other"), QStringLiteral("n")), 42u);

  // The key is found in spite of the different case, and its InprocServer32 goes with it.
  ASSERT_TRUE(reg::deleteKey(QStringLiteral("HKEY_CLASSES_ROOT\\clsid\\{a}")));
  EXPECT_FALSE(reg::keyExists(key));
  // Ends in the same word CLSID but has another parent, so the deletion must not reach it.
  EXPECT_TRUE(reg::keyExists(QStringLiteral("HKEY_CLASSES_ROOT\\Prog.1\\CLSID")));
  EXPECT_TRUE(reg::deleteKey(QStringLiteral("HKEY_CLASSES_ROOT\\Never")));  // absent: fine
  EXPECT_EQ(reg::readDword(QStringLiteral("HKEY_LOCAL_MACHINE\\Other"), QStringLiteral("n")), 42u);
}

TEST_F(Registry, WritersCreateTheFileAndLeaveForeignFilesAlone) {
  ASSERT_TRUE(reg::deleteKey(QStringLiteral("HKLM\\Nothing")));  // no file: nothing to do
  // Deleting succeeds without a file and must not create one.
  EXPECT_FALSE(QFile::exists(reg::filePath()));
  ASSERT_TRUE(reg::writeValue(QStringLiteral("HKLM\\New"), QStringLiteral("v"),
                              Value{Value::Kind::String, QStringLiteral("1"), 0}));
  // Written under the short hive name and read under the long one: both lead to the same key.
  EXPECT_EQ(reg::readString(QStringLiteral("HKEY_LOCAL_MACHINE\\New"), QStringLiteral("v")),
            QStringLiteral("1"));

  // A file that is not a registry file is not overwritten.
  write("not a registry file\n");
  EXPECT_FALSE(reg::writeValue(QStringLiteral("HKLM\\New"), QStringLiteral("v"),
                               Value{Value::Kind::String, QStringLiteral("2"), 0}));
  // Unlike the missing file above, an unrecognised file makes deletion fail, because nothing can
  // be said about its keys.
  EXPECT_FALSE(reg::deleteKey(QStringLiteral("HKLM\\New")));
  EXPECT_EQ(qvtest::readFile(reg::filePath()), QByteArray("not a registry file\n"));
  EXPECT_FALSE(reg::writeValue(QString(), QStringLiteral("v"), Value{}));  // no key
}

TEST_F(Registry, WritersRefuseLineBreaks) {
  // Written as it stands, the second line would be read as a section header and create the key
  // Evil. Escaping quotes and backslashes does not help against a line break, so the whole value
  // is refused.
  const Value injected{Value::Kind::String, QStringLiteral("x\"\n[HKEY_LOCAL_MACHINE\\Evil]\n@=\"y"), 0};
  EXPECT_FALSE(reg::writeValue(QStringLiteral("HKLM\\A"), QStringLiteral("v"), injected));
  // The rule covers key paths and value names as well, and a lone carriage return counts as a line
  // break.
  EXPECT_FALSE(reg::writeValue(QStringLiteral("HKLM\\A\rB"), QStringLiteral("v"), Value{}));
  EXPECT_FALSE(reg::writeValue(QStringLiteral("HKLM\\A"), QStringLiteral("v\n"), Value{}));
  EXPECT_FALSE(reg::keyExists(QStringLiteral("HKLM\\Evil")));
  // The text is checked before anything is written, so a refused call does not even create the
  // file.
  EXPECT_FALSE(QFile::exists(reg::filePath()));
}

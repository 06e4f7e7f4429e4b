/*
 * Exercises reading, writing and removing keys in INI files, comparing whole file contents after a
 * write. Names match without regard to case, the first matching section and key win, and a missing
 * key gives no value, unlike an empty one. Edits must leave the other lines, the line ends and the
 * encoding of the file as they were.
 */
#include "platform/profile.h"

#include "testsupport/temp_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pf = qv::profile;

namespace {

class Profile : public ::testing::Test {
 protected:
  qvtest::TempEnv env;
  // Must stay below env: members are initialised in order of declaration, and this one uses env.
  QString file = env.file(QStringLiteral("p.ini"));
};

QString s(const char* t) { return QString::fromUtf8(t); }

}  // namespace

TEST_F(Profile, ReadsWithProfileSemantics) {
  // Spaces are trimmed around section names, keys and values before one matching pair of quotes is
  // taken off, so the spaces inside "  a b " survive. A lone quote has no partner and stays. The
  // line is split at its first equals sign, which makes the value of inner a=b.
  ASSERT_TRUE(qvtest::writeFile(file,
                                "; comment=1\r\n"
                                "[Other]\r\nblocksize=1\r\n"
                                "  [ COMMON ]  \r\n"
                                "  BlockSize =  64  \r\n"
                                "empty=\r\n"
                                "quoted=\"  a b \"\r\n"
                                "single='x'\r\n"
                                "odd=\"x\r\n"
                                "blocksize=2\r\n"
                                "; debug=9\r\n"
                                "inner = a=b\r\n"
                                "[common]\r\ndebug=5\r\n"));
  struct Case {
    const char* section;
    const char* key;
    std::optional<QString> value;
  } cases[] = {
      {"common", "blocksize", s("64")},  // first key of the first matching section
      {"Common", "BLOCKSIZE", s("64")},  {"common", "empty", s("")},
      {"common", "quoted", s("  a b ")}, {"common", "single", s("x")},
      {"common", "odd", s("\"x")},       {"common", "inner", s("a=b")},
      {"common", "debug", std::nullopt},  // commented out; the second [common] is not read
      {"other", "blocksize", s("1")},    {"missing", "blocksize", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pf::readString(file, s(c.section), s(c.key)), c.value) << c.section << "/" << c.key;
  // A missing file reads like a missing key.
  EXPECT_EQ(pf::readString(env.file(QStringLiteral("none.ini")), s("common"), s("blocksize")), std::nullopt);
}

TEST_F(Profile, WriteCreatesTheFileButNotItsFolder) {
  EXPECT_TRUE(pf::writeString(file, s("common"), s("blocksize"), s("100")));
  EXPECT_EQ(qvtest::readFile(file), QByteArray("[common]\nblocksize=100\n"));
  EXPECT_TRUE(pf::writeString(file, s("common"), s("debug"), s("1")));
  // The existing line is replaced where it stands and takes the new spelling of the key, while the
  // section header keeps its own.
  EXPECT_TRUE(pf::writeString(file, s("COMMON"), s("BlockSize"), s("30")));
  EXPECT_EQ(qvtest::readFile(file), QByteArray("[common]\nBlockSize=30\ndebug=1\n"));
  EXPECT_FALSE(pf::writeString(env.file(QStringLiteral("no/such/p.ini")), s("a"), s("b"), s("c")));
  EXPECT_FALSE(QFile::exists(env.file(QStringLiteral("no"))));
}

TEST_F(Profile, ReadOnlyFilesAreNotWritten) {
  ASSERT_TRUE(qvtest::writeFile(file, "[common]\nblocksize=64\n"));
  ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0444), 0);
  // No exception is made for root, whom permission bits do not stop; the refusal cannot rest on a
  // failed open alone.
  EXPECT_FALSE(pf::writeString(file, s("common"), s("blocksize"), s("100")));
  EXPECT_FALSE(pf::removeKey(file, s("common"), s("blocksize")));
  EXPECT_EQ(qvtest::readFile(file), QByteArray("[common]\nblocksize=64\n"));
  EXPECT_EQ(pf::readString(file, s("common"), s("blocksize")), s("64"));
}

TEST_F(Profile, WriteKeepsOtherLinesAndLineEnds) {
  ASSERT_TRUE(qvtest::writeFile(file, "; keep me\r\n[a]\r\nx=1\r\n\r\n[b]\r\ny = 2 \r\n"));
  // The new key goes below x=1 but above the blank line, so the gap between the sections stays in
  // place.
  EXPECT_TRUE(pf::writeString(file, s("a"), s("z"), s("3")));  // after the section's last line
  // The whole line is rewritten: the spaces around the equals sign go, and the CRLF of the file is
  // kept.
  EXPECT_TRUE(pf::writeString(file, s("b"), s("y"), s("4")));
  // An unknown section is added at the end of the file, with no blank line before it.
  EXPECT_TRUE(pf::writeString(file, s("c"), s("k"), s("v")));
  EXPECT_EQ(qvtest::readFile(file),
            QByteArray("; keep me\r\n[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=4\r\n[c]\r\nk=v\r\n"));
  EXPECT_TRUE(pf::removeKey(file, s("A"), s("X")));
  // Removing a key that is not there counts as success.
  EXPECT_TRUE(pf::removeKey(file, s("a"), s("absent")));
  EXPECT_EQ(pf::readString(file, s("a"), s("x")), std::nullopt);
  EXPECT_EQ(pf::readString(file, s("a"), s("z")), s("3"));
}

TEST_F(Profile, ReadsUtf16AndByteOrderMarks) {
  const QString text = QStringLiteral("[common]\r\nname=\u3042\r\n");
  QByteArray utf16("\xFF\xFE", 2);
  // The length is given in bytes, two per unit, because each ASCII character has a zero byte that
  // would end a plain string. The units are in machine order, which fits the FF FE mark on a
  // little-endian machine.
  utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  ASSERT_TRUE(qvtest::writeFile(file, utf16));
  EXPECT_EQ(pf::readString(file, s("common"), s("name")), QStringLiteral("\u3042"));
  EXPECT_TRUE(pf::writeString(file, s("common"), s("k"), s("v")));
  // A write keeps the mark, and reading the new key back shows that the text after it is still
  // UTF-16.
  EXPECT_TRUE(qvtest::readFile(file).startsWith("\xFF\xFE"));
  EXPECT_EQ(pf::readString(file, s("common"), s("k")), s("v"));

  // The mark must be dropped before parsing, or the first line would not be recognised as a
  // section header.
  ASSERT_TRUE(qvtest::writeFile(file, "\xEF\xBB\xBF[common]\nname=x\n"));
  EXPECT_EQ(pf::readString(file, s("common"), s("name")), s("x"));
}

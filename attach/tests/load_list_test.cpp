// The load list reader: records, fields, malformed lists, the same entries
// from pieces of any size, and a list read during its download taken only
// when it matches the file.

#include "attach/load_list.h"

#include "attach/attach_list.h"
#include "test_owner.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace qv::attach;

class LoadListTest : public ::testing::Test {
 protected:
  LoadListTest() : owner(env.file("work/")), list(&owner, settings) { list.setUi(&ui); }

  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  AttachSettings settings{.lang = 1, .mode = 1};
  WindowListUi ui{nullptr};
  qvtest::TestOwner owner;
  AttachList list;
};

}  // namespace

TEST_F(LoadListTest, LoadListRecords) {
  const struct {
    const char* text;
    int entries;
  } cases[] = {
      {"a\na\n1\nu\n1\nb\nb\n2\nu\n2\n", 2},     // ten lines
      {"a\na\n1\nu\n1\nb\nb\n2\nu\n2\nc\n", 2},  // eleven: the last record is never completed
      {"a\na\n1\nu\n1\nb\nb\n2\nu\n2", 1},       // no final line feed: the last line is lost
      {"", 0},
      {"\n\n\n\n\n", 1},
  };
  for (const auto& c : cases) {
    AttachList l(&owner, settings);
    l.setUi(&ui);
    EXPECT_EQ(l.parseLoadList(QString::fromUtf8(c.text)), c.entries) << c.text;
    EXPECT_EQ(static_cast<int>(l.entries().size()), c.entries);
    for (int i = 0; i < c.entries; ++i) EXPECT_EQ(l.entries()[static_cast<size_t>(i)]->orderKey, i);
  }
}

TEST_F(LoadListTest, LoadListFieldsAndAttributes) {
  settings.defaultUpdateSecurity = 3;
  const QString lf = QStringLiteral(
      "Plan: 2007.doc\nplan.doc\n1234xyz\nhttp://h/get?id=17\n17,1,1\n"
      "b.txt\nb.txt\nabc\nu2\n18\n"
      "c.txt\nc.txt\n5\nu3\n\n"
      "d.txt\nd.txt\n5\nu4\n19,0,-1,2,9\n");
  QString crlf = lf;
  crlf.replace("\n", "\r\n");
  for (const QString& text : {lf, crlf}) {
    AttachList l(&owner, settings);
    l.setUi(&ui);
    ASSERT_EQ(l.parseLoadList(text), 4);
    const AttachItem& a = *l.entries()[0];
    EXPECT_EQ(a.name, "Plan: 2007.doc");
    EXPECT_EQ(a.savedName, "Plan_ 2007.doc");
    EXPECT_EQ(a.serverName, "plan.doc");
    EXPECT_EQ(a.size, 1234u);
    EXPECT_EQ(a.url, "http://h/get?id=17");
    EXPECT_EQ(a.fileId, "17");
    EXPECT_EQ(a.indent, 1);
    EXPECT_EQ(a.locked, 1);
    EXPECT_EQ(a.updateSecurityValue, 0);  // three subfields
    const AttachItem& b = *l.entries()[1];
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.updateSecurityValue, 3);  // one subfield: the default
    EXPECT_EQ(l.entries()[2]->fileId, "");
    EXPECT_EQ(l.entries()[2]->updateSecurityValue, 3);
    EXPECT_EQ(l.entries()[3]->locked, -1);
    EXPECT_EQ(l.entries()[3]->updateSecurityValue, 2);
    EXPECT_EQ(l.loadedIds, (QStringList{"17", "18", "", "19"}));
  }
  // Under the protection client the saved name follows the stored name, and
  // the display name when there is none.
  settings.security = 1;
  owner.version = 2;
  AttachList l(&owner, settings);
  l.setUi(&ui);
  ASSERT_EQ(l.parseLoadList("a:b.txt\n\n1\nu\n1\nc.txt\ns|t.txt\n1\nu\n2\n"), 2);
  EXPECT_EQ(l.entries()[0]->savedName, "a_b.txt");
  EXPECT_EQ(l.entries()[1]->savedName, "s_t.txt");
}

TEST_F(LoadListTest, MalformedLoadListFiles) {
  // Invalid UTF-8: nothing is read.
  const QString bad = env.file("bad.txt");
  qvtest::writeFile(bad, QByteArray("a\nb\n1\nu\n1\n\xff\xfe\n"));
  EXPECT_FALSE(list.AddLoadFile(bad));
  EXPECT_TRUE(list.entries().empty());
  // A sequence cut off at the very end is invalid too.
  qvtest::writeFile(bad, QByteArray("a\nb\n1\nu\n1\n\xe3\x81"));
  EXPECT_FALSE(list.AddLoadFile(bad));
  EXPECT_TRUE(list.entries().empty());
  // Random bytes: no crash, at most some entries with defaults.
  QByteArray noise;
  uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.append(static_cast<char>(x >> 16));
  }
  const QString random = env.file("random.txt");
  qvtest::writeFile(random, noise);
  list.AddLoadFile(random);
  // An empty file and a missing one.
  const QString empty = env.file("empty.txt");
  qvtest::writeFile(empty, {});
  EXPECT_TRUE(list.AddLoadFile(empty));
  EXPECT_FALSE(list.AddLoadFile(env.file("missing.txt")));
  EXPECT_TRUE(user.questions().empty());
}

TEST(LoadListReader, PiecesOfAnySizeReadAsTheWholeListDoes) {
  using Status = LoadList::Status;
  const struct {
    QByteArray bytes;
    Status status;
    std::vector<QString> names;  // of the entries, when Read
  } cases[] = {
      {"\xEF\xBB\xBF"
       "a\na\n1\nu\n1\n",
       Status::Read,
       {"a"}},  // the mark at the start is not the name's
      {"\xEF\xBB\xBF", Status::Read, {}},
      {"\xEF\xBB", Status::NotUtf8, {}},
      {"a\na\n1\nu\n1\n\xEF\xBB\xBF"
       "b\nb\n1\nu\n2\n",
       Status::Read,
       {"a", QStringLiteral("\uFEFFb")}},  // elsewhere it is
      {"\xE5\xA0\xB1\xE5\x91\x8A.doc\r\nx\r\n9\r\nu\r\n1\r\n", Status::Read, {"報告.doc"}},
      {"a\na\n1\nu\n1\n\xF0\x9F\x98", Status::NotUtf8, {}},  // cut off at the very end
      {"a\na\n1\nu\n1\nb\xC0\xAF\n", Status::NotUtf8, {}},   // overlong, in an unfinished record
      {"\xED\xA0\x80\na\n1\nu\n1\nb\nb\n1\nu\n2\n", Status::NotUtf8, {}},  // a surrogate
      {"", Status::NothingRead, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.toStdString());
    // The decode of the whole list decides what is UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(c.bytes);
    EXPECT_EQ(c.status == Status::NotUtf8, decoder.hasError());
    for (const qsizetype piece : {qsizetype{1}, qsizetype{2}, qsizetype{5}, c.bytes.size() + 1}) {
      SCOPED_TRACE(piece);
      LoadListReader reader({});
      reader.add(QByteArrayView("z\nz\n1\nu\n1\nhalf"));  // an attempt given up
      reader.restart();
      for (qsizetype at = 0; at < c.bytes.size(); at += piece)
        reader.add(QByteArrayView(c.bytes).sliced(at, std::min(piece, c.bytes.size() - at)));
      EXPECT_EQ(reader.size(), c.bytes.size());
      const LoadList read = reader.finish();
      EXPECT_EQ(read.status, c.status);
      std::vector<QString> names;
      for (const auto& e : read.entries) names.push_back(e->name);
      EXPECT_EQ(names, c.names);
    }
  }
}

TEST(LoadListReader, NamesBeyondAsciiAtEveryOffsetOfTheScan) {
  // ASCII records, then one whose name is not ASCII (or not UTF-8),
  // beginning at every offset of the scanner's blocks.
  for (int pad = 0; pad < 40; ++pad) {
    SCOPED_TRACE(pad);
    const QByteArray first = "a\na\n1\nu\n1\n" + QByteArray(pad, 'a') + "\na\n1\nu\n1\n";
    const LoadList good = readLoadList(first + "\xC3\xA9t\xC3\xA9\nx\n1\nu\n2\n", {});
    ASSERT_EQ(good.entries.size(), 3u);
    EXPECT_EQ(good.entries[2]->name, QStringLiteral("\u00e9t\u00e9"));
    EXPECT_EQ(readLoadList(first + "\xC3\x28\nx\n1\nu\n2\n", {}).status, LoadList::Status::NotUtf8);
  }
}

TEST_F(LoadListTest, AListReadDuringTheDownloadCountsOnlyWhenItMatchesTheFile) {
  const QString path = env.file("load.txt");
  const QByteArray bytes = "a.txt\na.txt\n1\nu\n1\n";
  qvtest::writeFile(path, bytes);
  auto names = [&] {
    std::vector<QString> n;
    for (const auto& e : list.entries()) n.push_back(e->name);
    return n;
  };
  // The same bytes: its entries.
  LoadListReader same(list.loadListOptions());
  same.add(QByteArrayView("b.txt\nb.txt\n1\nu\n1\n"));  // as long as the file
  ASSERT_TRUE(list.AddLoadFile(path, &same));
  EXPECT_EQ(names(), std::vector<QString>{"b.txt"});
  // Another size, or other options than now: the file.
  LoadListReader shorter(list.loadListOptions());
  shorter.add(QByteArrayView("b\nb\n1\nu\n1\n"));
  ASSERT_TRUE(list.AddLoadFile(path, &shorter));
  LoadListOptions other = list.loadListOptions();
  other.defaultUpdateSecurity = 7;
  LoadListReader otherOptions(other);
  otherOptions.add(QByteArrayView("b.txt\nb.txt\n1\nu\n1\n"));
  ASSERT_TRUE(list.AddLoadFile(path, &otherOptions));
  EXPECT_EQ(names(), (std::vector<QString>{"b.txt", "a.txt", "a.txt"}));
  EXPECT_EQ(list.entries().back()->updateSecurityValue, settings.defaultUpdateSecurity);
}

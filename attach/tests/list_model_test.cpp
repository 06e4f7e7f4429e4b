// The attachment list model on its own: names, work copies, change tests,
// save order, the name index, the info file, delete and reorder.

#include "attach/attach_list.h"
#include "attach/cabinet.h"
#include "attach/info_file.h"
#include "platform/file_services.h"
#include "test_owner.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <set>

namespace {

using namespace qv::attach;

using qvtest::TestOwner;

class ListTest : public ::testing::Test {
 protected:
  ListTest() : owner(env.file("work/")), list(&owner, settings) { list.setUi(&ui); }

  QString local(const QString& name, const QByteArray& content) {
    QString path = env.file("src/" + name);
    qvtest::writeFile(path, content);
    return path;
  }
  AttachItem* server(const QString& name, const QString& id, int key) {
    auto e = std::make_unique<AttachItem>();
    e->name = name;
    e->serverName = name;
    e->url = "http://h/f?id=" + id;
    e->fileId = id;
    e->orderKey = key;
    list.loadedIds.append(id);
    AttachItem* p = list.appendEntry(std::move(e));
    list.insertRow(p);
    return p;
  }
  std::vector<QString> rowNames() const {
    std::vector<QString> names;
    for (int r = 0; r < list.rowCount(); ++r) names.push_back(list.rowEntry(r)->name);
    return names;
  }
  static void setMtime(const QString& path, time_t t) {
    struct utimbuf times {
      t, t
    };
    utime(QFile::encodeName(path).constData(), &times);
  }

  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  // Edit mode, language 1.
  AttachSettings settings{.lang = 1, .mode = 1};
  // The boxes go to the scripted user.
  WindowListUi ui{nullptr};
  TestOwner owner;
  AttachList list;
};

TEST(AttachNames, SafeNamesStayInsideTheFolder) {
  const struct {
    const char16_t* name;
    const char16_t* safe;
  } cases[] = {
      {u"a:b/c.txt", u"a_b_c.txt"},
      {u"x\\y*z?\"<>|.doc", u"x_y_z_____.doc"},
      {u"", u"_"},
      {u".", u"_."},
      {u"..", u"_.."},
      {u"tab\there\r\n.txt", u"tab_here__.txt"},
      {u"../../etc/passwd", u".._.._etc_passwd"},
      {u"ファイル.txt", u"ファイル.txt"},
  };
  for (const auto& c : cases) {
    AttachItem e;
    e.name = QString::fromUtf16(c.name);
    EXPECT_EQ(e.safeName(), QString::fromUtf16(c.safe)) << e.name.toStdString();
  }
  AttachItem e;
  e.name = "shown.txt";
  e.serverName = "stored:1.txt";
  EXPECT_EQ(e.safeName(), "stored_1.txt");
  // Only the nine: not their neighbours, nor characters beyond ASCII that
  // share their low bits, nor NUL.
  const QString kept = QString::fromUtf16(u";=[]{}\u013a\u017c\uff3c") + QChar(u'\0');
  EXPECT_EQ(replaceForbidden(QString::fromUtf16(u"a\\:/*?\"<>|b") + kept),
            QString::fromUtf16(u"a_________b") + kept);
}

TEST(AttachNames, CabinetNamesShowTheDocumentsName) {
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {"/w/report_doc.qvc", "report.doc"},
      {"/w/report_doc.QVC", "report.doc"},  // the extension without regard to case
      {"/w/a_b_xls.Qvc", "a_b.xls"},
      {"/w/plain.qvc", ".plain"},
      {"/w/report_doc.txt", "/w/report_doc.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(CabinetDisplayName(c.path), c.shown) << c.path;
}

TEST_F(ListTest, WorkCopyCollisionsGetNumberedNames) {
  AttachItem* a = server("report.doc", "1", 0);
  AttachItem* b = server("report.doc", "2", 1);
  ASSERT_TRUE(list.makeWorkCopy(*a, true));
  ASSERT_TRUE(list.makeWorkCopy(*b, true));
  EXPECT_EQ(QFileInfo(a->workPath).fileName(), "report.doc");
  EXPECT_EQ(b->name, "report0.doc");
  EXPECT_EQ(QFileInfo(b->workPath).fileName(), "report0.doc");
  EXPECT_EQ(qvtest::readFile(a->workPath), "server:report.doc");
  EXPECT_NE(a->stamp, 0u);

  // The numbered name sticks: a placeholder filled later, or a fetch tried
  // again after a failure, uses the same file and the name does not grow.
  AttachItem* p = server("plan.doc", "6", 5);
  AttachItem* r = server("plan.doc", "7", 6);
  ASSERT_TRUE(list.makeWorkCopy(*p, true));
  ASSERT_TRUE(list.makeWorkCopy(*r, false));
  const QString placeholder = r->workPath;
  EXPECT_EQ(r->name, "plan0.doc");
  ASSERT_TRUE(list.makeWorkCopy(*r, true));
  EXPECT_EQ(r->name, "plan0.doc");
  EXPECT_EQ(r->workPath, placeholder);
  EXPECT_EQ(qvtest::readFile(placeholder), "server:plan0.doc");
  r->stamp = 0;
  r->workPath.clear();  // as after a failed fetch
  ASSERT_TRUE(list.makeWorkCopy(*r, true));
  EXPECT_EQ(r->name, "plan0.doc");
  EXPECT_EQ(r->workPath, placeholder);
  EXPECT_EQ(qvtest::readFile(p->workPath), "server:plan.doc");

  // Different names with one safe name never share a work copy.
  AttachItem* c = server("x:y.txt", "3", 2);
  AttachItem* d = server("x_y.txt", "4", 3);
  ASSERT_TRUE(list.makeWorkCopy(*c, true));
  ASSERT_TRUE(list.makeWorkCopy(*d, true));
  EXPECT_NE(c->workPath, d->workPath);
  EXPECT_EQ(qvtest::readFile(c->workPath), "server:x:y.txt");

  // The control's own files in the work folder are never overwritten.
  qvtest::writeFile(env.file("work/QvAttachFiles5.info"), "info");
  AttachItem* e = server("QvAttachFiles5.info", "5", 4);
  ASSERT_TRUE(list.makeWorkCopy(*e, true));
  EXPECT_EQ(e->name, "QvAttachFiles50.info");
  EXPECT_EQ(qvtest::readFile(env.file("work/QvAttachFiles5.info")), "info");
}

// The control's own file names are never a work copy's, also before the
// control has written them.
TEST_F(ListTest, ReservedNamesAreAvoidedBeforeTheirFilesExist) {
  const QString folder = env.file("work/");
  for (const char* name : {"QvAttachFiles5.info", "QvAttachFiles5Load.txt", "qvattachfiles5local.DAT"}) {
    ASSERT_EQ(list.AddFile(local(name, "user content"), {}, 0, {}), 1) << name;
    const AttachItem* e = list.entries().back().get();
    EXPECT_NE(qv::files::fileNameOf(e->workPath).toLower(), QString(name).toLower());
    EXPECT_EQ(qvtest::readFile(e->workPath), "user content");
  }
  EXPECT_FALSE(QFile::exists(folder + "QvAttachFiles5.info"));
  QStringList upload{"QvAttachFiles5.info"};
  EXPECT_EQ(MakeInfoFile(list, upload, folder + "QvAttachFiles5.info"), 1);
  EXPECT_EQ(upload.count("QvAttachFiles5.info"), 1);  // the change list once
  for (const auto& e : list.entries()) EXPECT_EQ(qvtest::readFile(e->workPath), "user content");
}

// A name longer than the file system takes (255 bytes of UTF-8) is shortened
// to fit, its extension kept.
TEST_F(ListTest, NamesLongerThanAFileNameAreShortened) {
  const QString longName = QString(100, QChar(0x8cc7)) + ".txt";  // 304 bytes
  AttachItem* e = server(longName, "1", 0);
  ASSERT_TRUE(list.makeWorkCopy(*e, true));
  const QString file = qv::files::fileNameOf(e->workPath);
  EXPECT_LE(file.toUtf8().size(), kMaxFileNameBytes);
  EXPECT_TRUE(file.endsWith(".txt"));
  EXPECT_TRUE(file.startsWith(QString(10, QChar(0x8cc7))));
  EXPECT_EQ(e->name, file);
  EXPECT_EQ(qvtest::readFile(e->workPath), "server:" + e->name.toUtf8());
  // Fetched again (as after a failure): the shortened name and its file stay.
  const QString path = e->workPath;
  e->stamp = 0;
  e->workPath.clear();
  ASSERT_TRUE(list.makeWorkCopy(*e, true));
  EXPECT_EQ(e->name, file);
  EXPECT_EQ(e->workPath, path);
}

TEST_F(ListTest, LongWorkPathsAreShortenedOrRefused) {
  const QString work = env.file("work/");
  // A name that makes the path reach 250 characters is cut to the room left.
  AttachItem* a = server(QString(300, u'n') + ".txt", "1", 0);
  ASSERT_TRUE(list.makeWorkCopy(*a, true));
  EXPECT_LT(a->workPath.size(), 250);
  EXPECT_TRUE(a->workPath.startsWith(work));
  EXPECT_TRUE(a->name.endsWith("0.txt"));
  EXPECT_TRUE(user.questions().empty());
  const QString name = a->name, path = a->workPath;
  a->stamp = 0;
  a->workPath.clear();  // as after a failed fetch
  ASSERT_TRUE(list.makeWorkCopy(*a, true));
  EXPECT_EQ(a->name, name);
  EXPECT_EQ(a->workPath, path);

  // A work folder with no room at all: message 502, no work copy.
  class DeepOwner : public TestOwner {
   public:
    using TestOwner::TestOwner;
  } deep(env.file(QString(245, u'd') + "/"));
  AttachList l(&deep, settings);
  l.setUi(&ui);
  auto e = std::make_unique<AttachItem>();
  e->name = "file-with-a-long-enough-name.txt";
  e->url = "u";
  e->stamp = 77;
  AttachItem* p = l.appendEntry(std::move(e));
  EXPECT_FALSE(l.makeWorkCopy(*p, true));
  EXPECT_EQ(p->workPath, "");
  EXPECT_EQ(p->stamp, 0u);
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_TRUE(user.questions()[0].text.contains("250"));
}

TEST_F(ListTest, ChangeStateAndSelectionByType) {
  AttachItem* fresh = server("fresh.txt", "1", 0);
  AttachItem* edited = server("edited.txt", "2", 1);
  ASSERT_TRUE(list.makeWorkCopy(*fresh, true));
  ASSERT_TRUE(list.makeWorkCopy(*edited, true));
  setMtime(edited->workPath, edited->stamp + 100);
  ASSERT_EQ(list.AddFile(local("mine.txt", "local"), {}, 0, {}), 1);
  AttachItem* mine = list.entries().back().get();

  EXPECT_EQ(list.changeState(*fresh), 0);
  EXPECT_EQ(list.changeState(*edited), 2);
  EXPECT_EQ(list.changeState(*mine), 1);
  // Type 1: every entry not deleted; 0: none; other: the changed ones.
  EXPECT_TRUE(list.matchesType(*fresh, 1));
  EXPECT_FALSE(list.matchesType(*edited, 0));
  EXPECT_FALSE(list.matchesType(*fresh, 2));
  EXPECT_TRUE(list.matchesType(*edited, 2));
  EXPECT_TRUE(list.matchesType(*mine, 2));  // from disk: changed once it has a copy
  list.DeleteRows({0});
  EXPECT_EQ(list.changeState(*fresh), 3);
  EXPECT_FALSE(list.matchesType(*fresh, 1));
  EXPECT_FALSE(QFile::exists(fresh->workPath));
}

TEST_F(ListTest, OrderChangeTest) {
  AttachItem* a = server("a", "a", 0);
  server("b", "b", 1);
  AttachItem* c = server("c", "c", 2);
  bool changed = true;
  list.saveOrder(&changed);
  EXPECT_FALSE(changed);
  c->deleted = 1;
  list.saveOrder(&changed);
  EXPECT_FALSE(changed);
  c->deleted = 0;
  a->deleted = 1;
  const auto order = list.saveOrder(&changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(order[0]->name, "b");  // deleted entries last
  EXPECT_EQ(order[1]->name, "c");
  EXPECT_EQ(order[2]->name, "a");
}

TEST_F(ListTest, SaveOrderFollowsKeysBeyondFourDigits) {
  AttachItem* big = server("big", "1", 10000);
  AttachItem* small = server("small", "2", 9999);
  AttachItem* negative = server("neg", "3", -2);
  const auto order = list.saveOrder(nullptr);
  EXPECT_EQ(order[0], negative);
  EXPECT_EQ(order[1], small);
  EXPECT_EQ(order[2], big);
}

TEST_F(ListTest, InfoFileOfTheWorkedExample) {
  server("A", "11", 0);
  server("B", "12", 1);
  list.DeleteRows({1});
  ASSERT_EQ(list.AddFile(local("new.txt", "new content"), {}, 0, {}), 1);
  QStringList upload{"QvAttachFiles5.info"};
  const QString info = env.file("work/QvAttachFiles5.info");
  EXPECT_EQ(MakeInfoFile(list, upload, info), 1);
  EXPECT_EQ(qvtest::readFile(info), QByteArray("11\tA\t\r\n\tnew.txt\t0\r\n12\tB\t2\r\n"));
  EXPECT_EQ(upload, (QStringList{"QvAttachFiles5.info", "new.txt"}));
}

TEST_F(ListTest, InfoFileCases) {
  const QString info = owner.ensureWorkFolder() + "QvAttachFiles5.info";
  AttachItem* a = server("a.txt", "1", 0);
  server("b.txt", "2", 1);
  QStringList upload;
  EXPECT_EQ(MakeInfoFile(list, upload, info), 0);  // nothing to report
  EXPECT_EQ(qvtest::readFile(info), QByteArray());

  settings.updateSecurity = 1;
  list.SetUpdateSecurity({0}, 2);
  EXPECT_EQ(MakeInfoFile(list, upload, info), 1);
  EXPECT_EQ(qvtest::readFile(info), QByteArray("1\ta.txt\t1\t2\r\n"));
  EXPECT_TRUE(upload.isEmpty());
  a->securityChanged = 0;
  settings.updateSecurity = 0;

  // A new entry whose name would break the line format: the work copy gets a
  // safe name, the line keeps its four fields.
  ASSERT_EQ(list.AddFile(local("x:y\tz.txt", "data"), {}, 0, {}), 1);
  EXPECT_EQ(MakeInfoFile(list, upload, info), 1);
  EXPECT_EQ(qvtest::readFile(info), QByteArray("1\ta.txt\t\r\n2\tb.txt\t\r\n\tx:y z.txt\t0\r\n"));
  EXPECT_EQ(upload, QStringList{"x_y_z.txt"});
  EXPECT_TRUE(QFile::exists(env.file("work/x_y_z.txt")));

  // A new entry whose work copy vanished: -3.
  QFile::remove(env.file("work/x_y_z.txt"));
  EXPECT_EQ(MakeInfoFile(list, upload, info), infofile::FileFailed);
  // The info file cannot be created.
  EXPECT_EQ(MakeInfoFile(list, upload, env.file("nowhere/QvAttachFiles5.info")), -1);
}

TEST_F(ListTest, InfoFileLinesOfDeletions) {
  const QString info = owner.ensureWorkFolder() + "QvAttachFiles5.info";
  server("a.txt", "1", 0);
  server("b.txt", "2", 1);
  QStringList upload;
  // Only the last of the loaded entries deleted: its line alone.
  list.DeleteRows({1});
  EXPECT_EQ(MakeInfoFile(list, upload, info), 1);
  EXPECT_EQ(qvtest::readFile(info), QByteArray("2\tb.txt\t2\r\n"));
  // A file added since and deleted again: no line, unless it was renamed.
  ASSERT_EQ(list.AddFile(local("new.txt", "x"), {}, 0, {}), 1);
  AttachItem* added = list.entries().back().get();
  list.DeleteRows({1});
  MakeInfoFile(list, upload, info);
  EXPECT_FALSE(qvtest::readFile(info).contains("new.txt"));
  added->nameChanged = true;
  MakeInfoFile(list, upload, info);
  EXPECT_TRUE(qvtest::readFile(info).contains("\r\n\tnew.txt\t1\r\n"));
  EXPECT_TRUE(upload.isEmpty());
}

TEST_F(ListTest, DeleteSkipsLockedRows) {
  server("a", "1", 0);
  server("b", "2", 1)->locked = 1;
  server("c", "3", 2);
  list.DeleteRows({0, 1, 2});
  EXPECT_EQ(rowNames(), std::vector<QString>{"b"});
  list.DeleteAll();
  EXPECT_EQ(rowNames(), std::vector<QString>{"b"});
  EXPECT_EQ(list.entries().size(), 3u);  // deleted entries stay for the save
}

TEST_F(ListTest, MoveRows) {
  for (int i = 0; i < 5; ++i) server(QString(QChar(u'a' + i)), QString::number(i), i);
  using V = std::vector<QString>;
  // Up with rows 0 and 1: they change places.
  EXPECT_EQ(list.MoveRows(1317, {0, 1}), (std::vector<int>{0, 1}));
  EXPECT_EQ(rowNames(), (V{"b", "a", "c", "d", "e"}));
  // Down with the last two rows: they change places.
  list.MoveRows(1318, {3, 4});
  EXPECT_EQ(rowNames(), (V{"b", "a", "c", "e", "d"}));
  // Top and Bottom keep the order of the others and make the keys dense.
  EXPECT_EQ(list.MoveRows(1316, {2}), std::vector<int>{0});
  EXPECT_EQ(rowNames(), (V{"c", "b", "a", "e", "d"}));
  EXPECT_EQ(list.MoveRows(1319, {0, 2}), (std::vector<int>{3, 4}));
  EXPECT_EQ(rowNames(), (V{"b", "e", "d", "c", "a"}));
  // All rows selected, or an unknown code: nothing.
  list.MoveRows(1316, {0, 1, 2, 3, 4});
  list.MoveRows(1400, {1});
  EXPECT_EQ(rowNames(), (V{"b", "e", "d", "c", "a"}));
  // Up next to a far smaller key still moves exactly one place.
  list.rowEntry(0)->orderKey = -50;
  EXPECT_EQ(list.MoveRows(1317, {1}), std::vector<int>{0});
  EXPECT_EQ(rowNames(), (V{"e", "b", "d", "c", "a"}));
}

// Up and Down against the plain rule (a full stable sort after every step),
// over random keys with ties and gaps, sorted or not, and random selections.
TEST_F(ListTest, MovesMatchTheStepRuleWithFullSorts) {
  uint32_t seed = 7;
  auto next = [&](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int round = 0; round < 500; ++round) {
    AttachList l(&owner, settings);
    l.setUi(&ui);
    const int n = 2 + static_cast<int>(next(20));
    std::vector<std::pair<QString, int>> model;  // row order: name, key
    int key = 0;
    for (int i = 0; i < n; ++i) {
      key += static_cast<int>(next(3));                                // ties and gaps
      const int k = round % 4 == 0 ? static_cast<int>(next(6)) : key;  // sometimes unsorted
      auto e = std::make_unique<AttachItem>();
      e->name = QString::number(i);
      e->orderKey = k;
      l.insertRow(l.appendEntry(std::move(e)));
      model.push_back({QString::number(i), k});
    }
    std::vector<int> sel;
    std::set<QString> selNames;
    for (int r = 0; r < n; ++r)
      if (next(2)) sel.push_back(r), selNames.insert(model[static_cast<size_t>(r)].first);
    const bool up = next(2) == 0;
    l.MoveRows(up ? 1317 : 1318, sel);

    if (!sel.empty() && static_cast<int>(sel.size()) != n) {
      auto sortModel = [&] {
        std::stable_sort(model.begin(), model.end(),
                         [](const auto& x, const auto& y) { return x.second < y.second; });
      };
      auto selectedAt = [&](int r) { return selNames.count(model[static_cast<size_t>(r)].first) > 0; };
      if (up) {
        for (int from = 0;;) {
          int r = -1;
          for (int i = from; i < n; ++i)
            if (selectedAt(i)) {
              r = i;
              break;
            }
          if (r < 0) break;
          from = r + 1;
          if (r == 0) continue;
          auto& e = model[static_cast<size_t>(r)].second;
          auto& p = model[static_cast<size_t>(r - 1)].second;
          e -= 1;
          p += 1;
          if (e >= p) e = p - 1;
          sortModel();
        }
      } else {
        std::vector<int> rows;
        for (int r = 0; r < n - 1; ++r)
          if (selectedAt(r)) rows.push_back(r);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
          auto& e = model[static_cast<size_t>(*it)].second;
          auto& q = model[static_cast<size_t>(*it + 1)].second;
          e += 1;
          q -= 1;
          if (q >= e) e = q + 1;
          sortModel();
        }
      }
    }
    for (int r = 0; r < n; ++r) {
      ASSERT_EQ(l.rowEntry(r)->name, model[static_cast<size_t>(r)].first) << "round " << round;
      ASSERT_EQ(l.rowEntry(r)->orderKey, model[static_cast<size_t>(r)].second) << "round " << round;
    }
  }
}

TEST_F(ListTest, AddedFileGoesAfterEveryShownRow) {
  for (int i = 0; i < 4; ++i) server(QString(QChar(u'a' + i)), QString::number(i), i);
  list.DeleteRows({0, 1});
  ASSERT_EQ(list.AddFile(local("new.txt", "x"), {}, 0, {}), 1);
  list.sortRows();
  EXPECT_EQ(rowNames(), (std::vector<QString>{"c", "d", "new.txt"}));
  EXPECT_EQ(list.saveOrder(nullptr)[2]->name, "new.txt");
}

TEST_F(ListTest, AddFileRefusals) {
  // Empty file: 434; over the limit: 453; missing source: 425. No entry is left.
  EXPECT_EQ(list.AddFile(local("empty.txt", ""), {}, 0, {}), 0);
  owner.maximumFileSize = 1;
  EXPECT_EQ(list.AddFile(local("big.bin", QByteArray(1048577, 'x')), {}, 0, {}), 0);
  EXPECT_EQ(list.AddFile(env.file("src/none.txt"), {}, 0, {}), 0);
  ASSERT_EQ(user.questions().size(), 3u);
  EXPECT_TRUE(user.questions()[0].text.contains("empty.txt"));
  EXPECT_TRUE(user.questions()[1].text.contains("1M"));
  EXPECT_TRUE(user.questions()[2].text.contains("none.txt"));
  EXPECT_TRUE(list.entries().empty());
  EXPECT_EQ(list.rowCount(), 0);
  EXPECT_EQ(list.AddFile(local("exact.bin", QByteArray(1048576, 'x')), {}, 0, {}), 1);
}

// A file refused after its work copy name was made unique leaves nothing
// behind: its numbered name is free for the next file.
TEST_F(ListTest, RefusedFileLeavesNoNameBehind) {
  EXPECT_EQ(list.AddFile(local("QvAttachFiles5.info", ""), {}, 0, {}), 0);  // renamed, then empty: 434
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_EQ(list.AddFile(local("QvAttachFiles50.info", "data"), {}, 0, {}), 1);
  EXPECT_EQ(user.questions().size(), 1u);  // no overwrite question
  EXPECT_EQ(list.entryNamed("QvAttachFiles50.info"), list.entries().back().get());
}

// Names are found regardless of case (case folding, also beyond ASCII and
// for names longer than a file name); an entry renamed and then destroyed
// leaves none of its buckets behind.
TEST_F(ListTest, NameIndexFoldsCaseAndForgetsDestroyedEntries) {
  const QString longName = QString(300, u'A') + ".txt";
  const struct {
    QString stored, asked;
    bool found;
  } cases[] = {
      {"Report.DOC", "report.doc", true},
      {"\u00c4pfel.txt", "\u00e4PFEL.TXT", true},
      {"\u212aelvin.txt", "kelvin.txt", true},
      {longName, longName.toLower(), true},
      {"a.txt", "b.txt", false},
      {"c.txt", "c.txt ", false},
  };
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    AttachItem* e = server(c.stored, QString::number(id), id);
    EXPECT_EQ(list.entryNamed(c.asked), c.found ? e : nullptr) << c.stored.left(20).toStdString();
  }

  // Two entries of one name, the second renamed by its work copy, then both
  // destroyed (ASan would see a bucket still pointing at either).
  AttachItem* a = server("plan.doc", "a", 20);
  AttachItem* b = server("plan.doc", "b", 21);
  ASSERT_TRUE(list.makeWorkCopy(*a, true));
  ASSERT_TRUE(list.makeWorkCopy(*b, true));
  ASSERT_EQ(b->name, "plan0.doc");
  EXPECT_EQ(list.entryNamed("PLAN.DOC"), a);
  EXPECT_EQ(list.entryNamed("plan0.doc"), b);
  list.removeRow(list.rowOf(a));
  list.destroyEntry(a);
  EXPECT_EQ(list.entryNamed("plan.doc"), nullptr);  // b is listed there no more by name
  list.removeRow(list.rowOf(b));
  list.destroyEntry(b);
  EXPECT_EQ(list.entryNamed("plan0.doc"), nullptr);
  EXPECT_EQ(list.entryNamed("plan.doc"), nullptr);
  EXPECT_EQ(list.entryNamed("Report.doc"), list.entries().front().get());
}

TEST_F(ListTest, LoadedEntriesAreFoundByNameAfterRenamesAndDestroys) {
  // Each change comes before the first lookup after the load.
  ASSERT_EQ(list.parseLoadList("Plan.doc\nplan.doc\n1\nu\n1\nplan.doc\nplan.doc\n1\nu\n2\n"
                               "x.doc\nx.doc\n1\nu\n3\ny.doc\ny.doc\n1\nu\n4\n"),
            4);
  AttachItem* first = list.entries()[0].get();
  ASSERT_TRUE(list.makeWorkCopy(*first, true));
  ASSERT_TRUE(list.makeWorkCopy(*list.entries()[1], true));  // renamed on the way
  ASSERT_EQ(list.entries()[1]->name, "plan0.doc");
  list.destroyEntry(list.entries()[2].get());
  EXPECT_EQ(list.entryNamed("PLAN.DOC"), first);
  EXPECT_EQ(list.entryNamed("plan0.doc"), list.entries()[1].get());
  EXPECT_EQ(list.entryNamed("x.doc"), nullptr);
  EXPECT_EQ(list.entryNamed("Y.doc"), list.entries()[2].get());
  // A second load adds to the same index.
  ASSERT_EQ(list.parseLoadList("x.doc\nx.doc\n1\nu\n5\n"), 1);
  EXPECT_EQ(list.entryNamed("X.DOC"), list.entries().back().get());
}

TEST_F(ListTest, DuplicateNameAsksBeforeOverwriting) {
  ASSERT_EQ(list.AddFile(local("report.DOC", "old"), {}, 0, {}), 1);
  AttachItem* e = list.entries()[0].get();
  const QString newer = env.file("other/Report.doc");
  qvtest::writeFile(newer, "newer content");
  user.answerNext(qv::answer::No);
  EXPECT_EQ(list.AddFile(newer, {}, 0, {}), 0);
  EXPECT_EQ(qvtest::readFile(e->workPath), "old");
  user.answerNext(qv::answer::Yes);
  EXPECT_EQ(list.AddFile(newer, {}, 0, {}), 0);
  EXPECT_EQ(list.rowCount(), 1);
  EXPECT_EQ(qvtest::readFile(e->workPath), "newer content");
  EXPECT_EQ(e->sourcePath, newer);
  EXPECT_EQ(e->size, 13u);
  ASSERT_EQ(user.questions().size(), 2u);
  EXPECT_EQ(user.questions()[0].style & qv::mb::TypeMask, qv::mb::YesNo);
  // A quiet list answers OK, which counts as No.
  list.setQuiet(1);
  qvtest::writeFile(newer, "third");
  EXPECT_EQ(list.AddFile(newer, {}, 0, {}), 0);
  EXPECT_EQ(qvtest::readFile(e->workPath), "newer content");
  EXPECT_EQ(user.questions().size(), 2u);
}

TEST_F(ListTest, RowRebuildMergesLocalFileOfSameName) {
  ASSERT_EQ(list.AddFile(local("A.TXT", "local"), {}, 0, {}), 1);
  AttachItem* mine = list.entries()[0].get();
  const QString localCopy = mine->workPath;
  list.parseLoadList("a.txt\na.txt\n3\nhttp://h/a\n7\nb.txt\nb.txt\n4\nhttp://h/b\n8\n");
  user.answerNext(qv::answer::Yes);
  list.RefreshRows();
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_EQ(rowNames(), (std::vector<QString>{"a.txt", "b.txt"}));
  AttachItem* loaded = list.rowEntry(0);
  EXPECT_EQ(loaded->workPath, localCopy);
  EXPECT_EQ(list.changeState(*loaded), 2);  // its new content goes up with the next save
  EXPECT_EQ(list.entries().size(), 2u);
  // A second rebuild adds no second row for entries that have one.
  list.RefreshRows();
  EXPECT_EQ(list.rowCount(), 2);
}

// The rows of a load reach the view in one insertion; when a loaded entry
// meets a local one of the same name, the rows gathered so far go in first,
// so every change the view hears matches the rows at that moment.
TEST_F(ListTest, LoadedRowsAreInsertedInOneChange) {
  struct Recorder : RowObserver {
    explicit Recorder(const AttachList& l) : list(l) {}
    void beginInsertRows(int first, int last) override {
      consistent &= first == list.rowCount();
      inserts.emplace_back(first, last);
      pendingLast = last;
    }
    void endInsertRows() override { consistent &= list.rowCount() == pendingLast + 1; }
    void beginRemoveRows(int first, int last) override {
      consistent &= first >= 0 && last < list.rowCount();
      removes.emplace_back(first, last);
    }
    void endRemoveRow() override {}
    void beginSortRows() override {}
    void endSortRows(const std::vector<int>&) override {}
    void rowsDataChanged() override {}
    void loadCompleted() override {}
    const AttachList& list;
    std::vector<std::pair<int, int>> inserts, removes;
    int pendingLast = -1;
    bool consistent = true;
  };
  Recorder rec(list);
  list.setObserver(&rec);
  const QString records =
      "a.txt\na.txt\n3\nhttp://h/a\n7\nb.txt\nb.txt\n4\nhttp://h/b\n8\n"
      "c.txt\nc.txt\n5\nhttp://h/c\n9\n";
  list.parseLoadList(records);
  list.RefreshRows();
  EXPECT_EQ(rec.inserts, (std::vector<std::pair<int, int>>{{0, 2}}));
  EXPECT_TRUE(rec.consistent);

  list.setObserver(nullptr);
  AttachList second(&owner, settings);
  second.setUi(&ui);
  Recorder merged(second);
  second.setObserver(&merged);
  ASSERT_EQ(second.AddFile(local("B.TXT", "local"), {}, 0, {}), 1);
  second.parseLoadList(records);
  user.answerNext(qv::answer::No);
  second.RefreshRows();
  EXPECT_EQ(user.questions().size(), 1u);
  EXPECT_TRUE(merged.consistent);
  // The local row, a.txt before the merge, then b.txt and c.txt together.
  EXPECT_EQ(merged.inserts, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(merged.removes, (std::vector<std::pair<int, int>>{{0, 0}}));
  std::vector<QString> names;
  for (int r = 0; r < second.rowCount(); ++r) names.push_back(second.rowEntry(r)->name);
  EXPECT_EQ(names, (std::vector<QString>{"a.txt", "b.txt", "c.txt"}));
  second.setObserver(nullptr);
}

TEST_F(ListTest, FileServices) {
  const QString src = local("ro.txt", "read only");
  ::chmod(QFile::encodeName(src).constData(), 0400);
  const QString dst = env.file("work/copy.txt");
  QDir().mkpath(env.file("work"));
  ASSERT_TRUE(list.CopyFile_Ex(src, dst));
  EXPECT_TRUE(QFileInfo(dst).permissions() & QFile::WriteOwner);
  // A read-only destination is refused with message 424.
  const QString ro = env.file("work/ro-dest.txt");
  qvtest::writeFile(ro, "keep");
  ::chmod(QFile::encodeName(ro).constData(), 0400);
  EXPECT_FALSE(list.CopyFile_Ex(src, ro));
  EXPECT_EQ(qvtest::readFile(ro), "keep");
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_TRUE(user.questions()[0].text.startsWith("Failed to open the file.\n"));
  EXPECT_TRUE(qv::files::forceDelete(ro));
  EXPECT_FALSE(QFile::exists(ro));

  uint32_t cause = qv::files::cause::Missing;
  EXPECT_EQ(list.GetFileSizeEx(src, &cause), 9u);
  EXPECT_EQ(cause, qv::files::cause::None);
  EXPECT_EQ(list.GetFileSizeEx(env.file("none"), &cause), 0u);
  EXPECT_EQ(cause, qv::files::cause::Missing);
  EXPECT_TRUE(list.HasRoomFor(local("zero", ""), dst));
  EXPECT_GT(qv::files::freeBytesOf(env.path()), 0.0);

  EXPECT_EQ(qv::files::fileNameOf("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(qv::files::folderOf("/a/b/c.txt"), "/a/b/");
  EXPECT_TRUE(qv::files::hasExtension("/a/b.LNK", ".lnk"));
  EXPECT_FALSE(qv::files::hasExtension("/a.b/c"));
  EXPECT_EQ(AttachList::groupedSize(1234567), "1,234,567");
  EXPECT_EQ(AttachList::groupedSize(999), "999");
}

TEST_F(ListTest, NameOrWorkPathShared) {
  AttachItem* a = server("same.txt", "1", 0);
  EXPECT_FALSE(list.NameOrWorkPathShared(*a));
  server("SAME.txt", "2", 1);
  EXPECT_TRUE(list.NameOrWorkPathShared(*a));
}

}  // namespace

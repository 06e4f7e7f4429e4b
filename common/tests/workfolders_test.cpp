/*
 * Checks on a real file system how work folders are named, made, swept, found and deleted. Each
 * test gets its own temporary environment and root folder, plants folders there whose names carry
 * chosen stamps, calls the code and then looks at the disk. The age of a folder comes from the
 * stamp in its name, so tests backdate names and leave file times alone. tempDirMake with a prefix
 * both sweeps expired folders of that prefix and makes a new one, so many sweep tests go through
 * it; those that need a fixed clock or the sweep's own result call wf::sweep directly.
 */
#include "common/services/workfolders.h"

#include "common/QvCommon.h"
#include "common/services/settings.h"
#include "platform/text.h"
#include "testsupport/temp_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>

namespace wf = qv::workfolders;

namespace {

// If stat fails, the zeroed struct yields mode 0, so a comparison with 0700 fails as it should.
// The mask keeps the set-id and sticky bits, so an extra one of those also breaks equality.
mode_t modeOf(const QString& p) {
  struct stat st {};
  stat(QFile::encodeName(p).constData(), &st);
  return st.st_mode & 07777;
}

// lstat looks at the link itself, so a planted link counts as existing even when its target is
// gone. QFile::exists would follow it.
bool exists(const QString& p) {
  struct stat st {};
  return lstat(QFile::encodeName(p).constData(), &st) == 0;
}

// symlink and unlink need the bare name of a link: with a trailing "/" the path means the folder
// behind it. A lone "/" is kept.
QString withoutSlashes(QString p) {
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

class WorkFolders : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running against a root that does not exist.
  void SetUp() override { ASSERT_TRUE(QDir().mkpath(root)); }
  // A folder in root named prefix + the stamp of `ageSeconds` ago.
  QString aged(const QString& prefix, qint64 ageSeconds) {
    // A negative age gives a stamp in the future.
    const QString name = wf::folderName(prefix, QDateTime::currentDateTime().addSecs(-ageSeconds));
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // a QString.
    EXPECT_TRUE(QDir().mkpath(root + name));
    return root + name;
  }
  // Must stay declared before root: members are initialised in declaration order and root is built
  // from env.
  qvtest::TempEnv env;
  // Ends in "/", so a folder name can be appended directly. It has to equal settings::tempRoot(),
  // which the test of the private root asserts.
  QString root = env.userTemp() + QStringLiteral("helvard5 suite temp/");
};

}  // namespace

TEST(WorkFolderName, IsPrefixAndSeventeenDigits) {
  const QDateTime t(QDate(2007, 10, 11), QTime(8, 18, 14, 123));
  EXPECT_EQ(wf::folderName(QStringLiteral("body"), t), QStringLiteral("body20071011081814123"));
  // Each field is padded with zeros: year 987 becomes 0987 and 6 milliseconds become 006, so the
  // stamp stays 17 digits long and can be cut from the end of a name.
  EXPECT_EQ(wf::folderName(QStringLiteral("Attach"), QDateTime(QDate(987, 1, 2), QTime(3, 4, 5, 6))),
            QStringLiteral("Attach09870102030405006"));
  EXPECT_EQ(wf::stampOf(QStringLiteral("body20071011081814123")),
            QDateTime(QDate(2007, 10, 11), QTime(8, 18, 14)));
  // The milliseconds are not read.
  EXPECT_EQ(wf::stampOf(QStringLiteral("body20071011081814abc")),
            QDateTime(QDate(2007, 10, 11), QTime(8, 18, 14)));
  // In order: too few digits, 16 digits, month 13, 30 February, hour 24, minute 60, a letter in
  // the seconds, and a space where the 17 characters should begin. A name refused here has no age,
  // which is what keeps such a folder out of the sweep.
  for (const char* bad :
       {"body123", "2007101108181412", "body20071311081814123", "body20070230081814123",
        "body20071011241814123", "body20071011086014123", "body2007101108181x123", "body 2007101108181412"})
    EXPECT_FALSE(wf::stampOf(QString::fromUtf8(bad))) << bad;
}

TEST_F(WorkFolders, MakesANamedPrivateFolder) {
  char16_t out[260];
  // The two clock readings bracket the call. Both bounds are inclusive because the stamp has only
  // millisecond resolution and the call may finish within one.
  const QDateTime before = QDateTime::currentDateTime();
  ASSERT_EQ(tempDirMake(qv::u16(root), u"body", out), 1);
  const QDateTime after = QDateTime::currentDateTime();
  const QString made = qv::fromU16(out);
  ASSERT_TRUE(made.startsWith(root + QStringLiteral("body"))) << made.toStdString();
  // With a prefix the returned path ends in "/", which the pattern below insists on.
  const QString name = made.mid(root.size());
  ASSERT_TRUE(QRegularExpression(QStringLiteral("^body\\d{17}/$")).match(name).hasMatch())
      << name.toStdString();
  // Skips the four letters of "body" and reads the 17 digits, milliseconds included, which stampOf
  // would drop.
  const QDateTime stamp = QDateTime::fromString(name.mid(4, 17), QStringLiteral("yyyyMMddHHmmsszzz"));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_TRUE(QFileInfo(made).isDir());
  EXPECT_EQ(modeOf(made), 0700u);
}

TEST_F(WorkFolders, BaseOnlyFormMakesSureTheBaseExists) {
  const QString fresh = env.userTemp() + QStringLiteral("fresh/");
  char16_t out[260];
  // Without a prefix the output buffer may be null; the call then only makes the base, open to its
  // owner alone.
  EXPECT_EQ(tempDirMake(qv::u16(fresh), nullptr, nullptr), 1);
  EXPECT_EQ(modeOf(fresh), 0700u);
  ASSERT_TRUE(qvtest::writeFile(fresh + QStringLiteral("keep"), "x"));
  // The second call finds the base in place and must leave its content. In this form the path
  // comes back without the trailing "/", unlike the path of a folder made with a prefix.
  EXPECT_EQ(tempDirMake(qv::u16(fresh), nullptr, out), 1);
  EXPECT_EQ(qv::fromU16(out), fresh.chopped(1));
  EXPECT_TRUE(QFile::exists(fresh + QStringLiteral("keep")));
  // A base without its trailing "/" means the same folder.
  EXPECT_EQ(tempDirMake(qv::u16(fresh.chopped(1)), u"x", out), 1);
  EXPECT_TRUE(qv::fromU16(out).startsWith(fresh + QStringLiteral("x")));
}

TEST_F(WorkFolders, BadBasesFail) {
  ASSERT_TRUE(qvtest::writeFile(env.file(QStringLiteral("file")), "x"));
  const QString isFile = env.file(QStringLiteral("file/"));
  const QString underFile = env.file(QStringLiteral("file/sub/"));
  const QString unwritable = QStringLiteral("/proc/qv-no-such-folder/");  // refused even to root
  // Neither a nor a/b exists. Only the last level of a base may be created, so this fails and must
  // not leave a behind.
  const QString missingParent = env.file(QStringLiteral("a/b/"));
  const QString tooLong = env.userTemp() + QString(260, QLatin1Char('x')) + QLatin1Char('/');
  // The base is 259 - 20 + 1 = 240 characters long with its "/". "body" and 17 digits add 21,
  // giving 261, which is more than the 259 that fit in 260 units beside the terminator.
  const QString nearlyFull =
      env.userTemp() + QString(259 - env.userTemp().size() - 20, QLatin1Char('x')) + QLatin1Char('/');
  for (const QString& base : {isFile, underFile, unwritable, missingParent, tooLong, QString()}) {
    // The cast gives both list elements one type; a bare nullptr would stop the list's type from
    // being deduced.
    for (const char16_t* prefix : {static_cast<const char16_t*>(nullptr), u"body"}) {
      // Starts non-empty so that the check of out[0] shows the failing call cleared the buffer.
      char16_t out[260] = {u'x'};
      EXPECT_EQ(tempDirMake(qv::u16(base), prefix, out), 0) << base.toStdString();
      EXPECT_EQ(out[0], 0);
    }
  }
  EXPECT_FALSE(exists(missingParent));
  char16_t out[260];
  EXPECT_EQ(tempDirMake(nullptr, nullptr, nullptr), 0);
  // A null buffer is accepted only without a prefix, since otherwise the caller could not learn
  // the new folder's name.
  EXPECT_EQ(tempDirMake(qv::u16(root), u"body", nullptr), 0);
  // A prefix containing "/" would place the folder below another one, so it is refused.
  EXPECT_EQ(tempDirMake(qv::u16(root), u"a/b", out), 0);
  // The folder name would not fit the buffer.
  EXPECT_EQ(tempDirMake(qv::u16(nearlyFull), u"body", out), 0);
  // None of the failed calls may leave a folder behind in root.
  EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(WorkFolders, SweepRemovesFoldersOlderThan36WholeHours) {
  const qint64 h = 3600;
  // Age is cut to whole hours and must exceed 36. 36 h plus the test's own run time is still 36,
  // and 37 h less two minutes is also 36, so both stay; 37 h is the first age to go. The two
  // minutes are slack for a slow run.
  const QString at36 = aged(QStringLiteral("body"), 36 * h);
  const QString nearly37 = aged(QStringLiteral("body"), 37 * h - 120);
  const QString at37 = aged(QStringLiteral("body"), 37 * h);
  const QString ancient = aged(QStringLiteral("body"), h * 24 * 400);
  // A future stamp gives a negative age, which is never over the limit.
  const QString future = aged(QStringLiteral("body"), -400 * h);
  const QString otherPrefix = aged(QStringLiteral("Attach"), 100 * h);
  const QString longerPrefix = aged(QStringLiteral("bodytext"), 100 * h);  // begins with the prefix
  // The next two names carry no valid stamp, one too short and one with month 13, so no age can be
  // worked out and they stay.
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("body123")));
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("body20071311081814123")));
  const QString oldFile =
      root + wf::folderName(QStringLiteral("body"), QDateTime::currentDateTime().addDays(-30));
  ASSERT_TRUE(qvtest::writeFile(oldFile, "a file, not a folder"));
  // Content of an expired folder, read-only included.
  ASSERT_TRUE(qvtest::writeFile(at37 + QStringLiteral("/sub/ro.txt"), "x"));
  ASSERT_EQ(chmod(QFile::encodeName(at37 + QStringLiteral("/sub/ro.txt")).constData(), 0444), 0);

  char16_t out[260];
  ASSERT_EQ(tempDirMake(qv::u16(root), u"body", out), 1);
  EXPECT_TRUE(exists(at36));
  EXPECT_TRUE(exists(nearly37));
  EXPECT_FALSE(exists(at37));
  EXPECT_FALSE(exists(ancient));
  EXPECT_TRUE(exists(future));
  EXPECT_TRUE(exists(otherPrefix));
  // The match is on the beginning of the name and the stamp is read from its end, so a sweep for
  // "body" also takes "bodytext" folders.
  EXPECT_FALSE(exists(longerPrefix));
  EXPECT_TRUE(exists(root + QStringLiteral("body123")));
  EXPECT_TRUE(exists(root + QStringLiteral("body20071311081814123")));
  EXPECT_TRUE(exists(oldFile));
  EXPECT_TRUE(exists(qv::fromU16(out)));
}

TEST_F(WorkFolders, SweepAgeIsTheDifferenceOfTheWallClockTimes) {
  // Clocks went back one hour at 03:00 on 25 October 2026 here.
  struct Retz {
    // The C library keeps the zone it last read, so it must read TZ again once the variable is
    // restored. Locals are destroyed in reverse order, hence the declaration before the guard.
    ~Retz() { tzset(); }
  } retz;  // after the guard has put TZ back
  qvtest::EnvGuard tz("TZ", "Europe/Berlin");
  tzset();
  const QDateTime now(QDate(2026, 10, 25), QTime(12, 0, 30));
  // From 24 October 00:00:00 to 25 October 12:00:30 the clock faces differ by 36 h and 30 s, so
  // the folder stays although 37 hours went by. The next one, stamped 23:00 the evening before,
  // differs by 37 h and goes.
  const QString at36 = root + QStringLiteral("body20261024000000000");  // 37 hours passed
  const QString at37 = root + QStringLiteral("body20261023230000000");
  // 02:30 on 29 March never showed on the clock here; it is 33 days old.
  const QString inGap = root + QStringLiteral("body20260329023000000");
  ASSERT_TRUE(QDir().mkpath(at36));
  ASSERT_TRUE(QDir().mkpath(at37));
  ASSERT_TRUE(QDir().mkpath(inGap));
  // Called directly because the test needs a fixed "now"; true means that no expired folder was
  // left behind.
  EXPECT_TRUE(wf::sweep(root, QStringLiteral("body"), now));
  EXPECT_TRUE(exists(at36));
  EXPECT_FALSE(exists(at37));
  // A time the zone skipped is still a valid stamp and must give an age.
  EXPECT_FALSE(exists(inGap));
}

TEST_F(WorkFolders, SweepRemovesFoldersWhoseNamesAreNotUtf8) {
  // The byte 0xFF cannot occur in UTF-8, and a QString would not carry it unchanged. The path is
  // therefore built as bytes and used with mkdir and lstat. An empty prefix makes folderName
  // return the bare stamp.
  const QByteArray name =
      "body\xFF" + wf::folderName(QString(), QDateTime::currentDateTime().addDays(-3)).toLatin1();
  const QByteArray path = QFile::encodeName(root) + name;
  ASSERT_EQ(mkdir(path.constData(), 0700), 0);
  // With a subfolder inside, removal has to descend through the odd name as well as delete it.
  ASSERT_EQ(mkdir((path + "/sub").constData(), 0700), 0);
  char16_t out[260];
  ASSERT_EQ(tempDirMake(qv::u16(root), u"body", out), 1);
  struct stat st {};
  EXPECT_NE(lstat(path.constData(), &st), 0);
}

// An old folder that cannot be removed is left, and every later folder is
// still made (the others still swept).
TEST_F(WorkFolders, AnExpiredFolderThatCannotGoIsSkipped) {
  const QString stuck = aged(QStringLiteral("body"), qint64{50} * 3600);
  const QString expired = aged(QStringLiteral("body"), qint64{40} * 3600);
  // A file with the immutable flag cannot be unlinked, even by root, so its folder cannot be
  // emptied or removed.
  qvtest::ImmutableFile kept(stuck + QStringLiteral("/kept"));
  if (!kept.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
  // False reports that something expired was left, yet the other expired folder must be gone: one
  // failure does not end the sweep.
  EXPECT_FALSE(wf::sweep(root, QStringLiteral("body"), QDateTime::currentDateTime()));
  EXPECT_FALSE(exists(expired));
  // Planted again so that the sweep inside tempDirMake also has to get past the stuck folder. If
  // it did not, the final count would be 4, not 3.
  aged(QStringLiteral("body"), qint64{40} * 3600);
  char16_t first[260], second[260];
  ASSERT_EQ(tempDirMake(qv::u16(root), u"body", first), 1);
  ASSERT_EQ(tempDirMake(qv::u16(root), u"body", second), 1);
  EXPECT_NE(qv::fromU16(first), qv::fromU16(second));
  EXPECT_TRUE(exists(stuck));
  EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);  // stuck and the two new
}

TEST_F(WorkFolders, SweepLeavesLinkedFoldersAlone) {
  const QString outside = env.file(QStringLiteral("outside"));
  ASSERT_TRUE(qvtest::writeFile(outside + QStringLiteral("/precious"), "x"));
  // The link's name has an expired stamp, so only its being a link can save it.
  const QString link =
      root + wf::folderName(QStringLiteral("body"), QDateTime::currentDateTime().addDays(-10));
  ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
  char16_t out[260];
  ASSERT_EQ(tempDirMake(qv::u16(root), u"body", out), 1);
  EXPECT_TRUE(exists(link));
  EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious")));
}

TEST_F(WorkFolders, ANameTakenInTheSameMillisecondIsRetried) {
  // Two calls in a row: distinct folders, whatever the clock says.
  char16_t a[260], b[260];
  ASSERT_EQ(tempDirMake(qv::u16(root), u"body", a), 1);
  ASSERT_EQ(tempDirMake(qv::u16(root), u"body", b), 1);
  EXPECT_NE(qv::fromU16(a), qv::fromU16(b));

  // The stamp moves on one millisecond per taken name, up to 10,000 times.
  const QDateTime now(QDate(2030, 12, 31), QTime(23, 59, 59, 990));
  // Takes the stamps at offsets 0 to kRetries - 1, that is 0 to 9,999 ms.
  for (int i = 0; i < wf::kRetries; ++i)
    ASSERT_TRUE(QDir().mkdir(root + wf::folderName(QStringLiteral("x"), now.addMSecs(i))));
  // The first free stamp is 10,000 ms on: 23:59:59.990 becomes 00:00:09.990 on 1 January 2031. The
  // carry runs through to the year, so the stamp must be moved as a time and not as a number.
  const auto last = wf::make(root, QStringLiteral("x"), now);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, root + QStringLiteral("x20310101000009990/"));  // the 10,001st name
  EXPECT_FALSE(wf::make(root, QStringLiteral("x"), now));          // all taken now
  // One millisecond earlier is 23:59:59.989, a free name, so the first try succeeds.
  EXPECT_TRUE(wf::make(root, QStringLiteral("x"), now.addMSecs(-1)));
}

TEST_F(WorkFolders, DirDeleteRemovesTheWholeTree) {
  // The tree is built anew each round, since the round before deleted it. Trailing slashes must
  // not change which folder is meant.
  for (const QString& suffix : {QString(), QStringLiteral("/"), QStringLiteral("//")}) {
    const QString top = env.file(QStringLiteral("tree"));
    ASSERT_TRUE(qvtest::writeFile(top + QStringLiteral("/a.txt"), "a"));
    ASSERT_TRUE(qvtest::writeFile(top + QStringLiteral("/.hidden"), "h"));
    ASSERT_TRUE(qvtest::writeFile(top + QStringLiteral("/sub/deeper/ro.txt"), "r"));
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/empty")));
    // Permissions are taken away from the inside out; once sub has mode 0, an ordinary user can no
    // longer reach anything below it. The delete has to win back access to sub and write
    // permission on deeper by itself.
    chmod(QFile::encodeName(top + QStringLiteral("/sub/deeper/ro.txt")).constData(), 0400);
    chmod(QFile::encodeName(top + QStringLiteral("/sub/deeper")).constData(), 0500);
    chmod(QFile::encodeName(top + QStringLiteral("/sub")).constData(), 0);
    EXPECT_EQ(bDirDelelte(qv::u16(top + suffix)), 1) << suffix.toStdString();
    EXPECT_FALSE(exists(top));
  }
}

TEST_F(WorkFolders, DirDeleteNeverFollowsLinks) {
  const QString outside = env.file(QStringLiteral("outside"));
  ASSERT_TRUE(qvtest::writeFile(outside + QStringLiteral("/precious"), "x"));
  const QString top = env.file(QStringLiteral("tree"));
  ASSERT_TRUE(QDir().mkpath(top));
  ASSERT_EQ(symlink(QFile::encodeName(outside).constData(),
                    QFile::encodeName(top + QStringLiteral("/link")).constData()),
            0);
  const QString topLink = env.file(QStringLiteral("toplink"));
  ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(topLink).constData()), 0);

  EXPECT_EQ(bDirDelelte(qv::u16(topLink)), 0);  // a link is not a folder
  // The link inside the tree is removed as an entry, and what it points to stays.
  EXPECT_EQ(bDirDelelte(qv::u16(top)), 1);
  EXPECT_FALSE(exists(top));
  EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/precious")));
}

TEST_F(WorkFolders, DirDeleteOfWhatIsNotAFolder) {
  ASSERT_TRUE(qvtest::writeFile(env.file(QStringLiteral("file")), "x"));
  EXPECT_EQ(bDirDelelte(qv::u16(env.file(QStringLiteral("file")))), 0);
  EXPECT_TRUE(QFile::exists(env.file(QStringLiteral("file"))));
  EXPECT_EQ(bDirDelelte(qv::u16(env.file(QStringLiteral("missing")))), 0);
  EXPECT_EQ(bDirDelelte(nullptr), 0);
  // An empty path and the file system root are refused outright.
  EXPECT_EQ(bDirDelelte(u""), 0);
  EXPECT_EQ(bDirDelelte(u"/"), 0);
  const QString tooLong = env.path() + QLatin1Char('/') + QString(260, QLatin1Char('x'));
  EXPECT_EQ(bDirDelelte(qv::u16(tooLong)), 0);
}

TEST_F(WorkFolders, LocalDirFindsTheOneMatchingFolder) {
  const QString base = env.file(QStringLiteral("local/"));
  ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("Attach20071011081814123")));
  ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("body20071011081814123")));
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("AttachFile"), "a file does not count"));
  char16_t out[260];
  ASSERT_EQ(GetLocalDir(qv::u16(base), u"Attach", out), 1);
  EXPECT_EQ(qv::fromU16(out), base + QStringLiteral("Attach20071011081814123/"));
  EXPECT_EQ(GetLocalDir(qv::u16(base.chopped(1)), u"Attach", out), 1);
  EXPECT_EQ(qv::fromU16(out), base + QStringLiteral("Attach20071011081814123/"));
  // The buffer still holds the path found just before, so the empty result below shows that a
  // failed search clears it.
  EXPECT_EQ(GetLocalDir(qv::u16(base), u"attach", out), 0);  // case matters
  EXPECT_EQ(qv::fromU16(out), QString());
  EXPECT_EQ(GetLocalDir(qv::u16(base), u"none", out), 0);
  // An empty prefix matches every folder here, and more than one match is a failure rather than a
  // pick.
  EXPECT_EQ(GetLocalDir(qv::u16(base), u"", out), 0);  // both match

  // A match whose path does not fit the buffer leaves it empty.
  const QString deep = base + QString(200, QLatin1Char('d')) + QLatin1Char('/');
  // 200 + 1 + 106 characters exceed the buffer even before the base is counted. The length is
  // split over two levels because one name is usually limited to 255 bytes.
  ASSERT_TRUE(QDir().mkpath(deep + QStringLiteral("Attach") + QString(100, QLatin1Char('y'))));
  char16_t full[260] = {u'x'};
  EXPECT_EQ(GetLocalDir(qv::u16(deep), u"Attach", full), 0);
  EXPECT_EQ(full[0], 0);

  // A second match makes "Attach" ambiguous. It has no stamp, so the search goes by prefix alone;
  // "body" still has one match and is found.
  ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("Attach2")));
  EXPECT_EQ(GetLocalDir(qv::u16(base), u"Attach", out), 0);
  EXPECT_EQ(GetLocalDir(qv::u16(base), u"body", out), 1);
  EXPECT_EQ(GetLocalDir(nullptr, u"body", out), 0);
  EXPECT_EQ(GetLocalDir(qv::u16(base), nullptr, out), 0);
  EXPECT_EQ(GetLocalDir(qv::u16(base), u"body", nullptr), 0);
  EXPECT_EQ(GetLocalDir(qv::u16(env.file(QStringLiteral("missing/"))), u"body", out), 0);
}

namespace {

// Returns false on failure, so a caller can skip or assert.
bool plantLink(const QString& target, const QString& at) {
  return symlink(QFile::encodeName(target).constData(), QFile::encodeName(withoutSlashes(at)).constData()) ==
         0;
}

}  // namespace

TEST_F(WorkFolders, ATempRootThatIsNotPrivateIsRefused) {
  const QString outside = env.file(QStringLiteral("outside"));
  ASSERT_TRUE(QDir().mkpath(outside));
  // The refusals below apply to the configured temp root, so the test proves nothing unless root
  // is that very folder.
  ASSERT_EQ(root, qv::settings::tempRoot());
  // Each is something another user of a shared $TMPDIR could leave there.
  const std::function<bool()> plants[] = {
      [&] { return plantLink(outside, root); },
      [&] { return QDir().mkdir(root) && chmod(QFile::encodeName(root).constData(), 0777) == 0; },
      [&] {
        if (geteuid() != 0) return false;  // only a privileged user can give a folder away
        return QDir().mkdir(root) && chown(QFile::encodeName(root).constData(), 65534, 65534) == 0;
      },
  };
  int planted = 0;
  for (const auto& plant : plants) {
    // The link must go first: while it is there, root with its "/" leads into outside, and the
    // recursive removal would work on that folder. On a real folder unlink just fails and the next
    // line removes it.
    unlink(QFile::encodeName(withoutSlashes(root)).constData());
    QDir(root).removeRecursively();
    if (!plant()) continue;
    ++planted;
    char16_t out[260] = {u'x'};
    EXPECT_EQ(tempDirMake(qv::u16(root), nullptr, nullptr), 0) << planted;
    // Leaving out the trailing "/" must not get round the check.
    EXPECT_EQ(tempDirMake(qv::u16(root.chopped(1)), nullptr, out), 0) << planted;
    EXPECT_EQ(tempDirMake(qv::u16(root), u"body", out), 0) << planted;
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList()) << planted;
  }
  // The link and the open folder can be planted by any user; the third case needs root.
  EXPECT_GE(planted, 2);
  EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

  // A base the user or a page chose is theirs to share.
  const QString chosen = env.file(QStringLiteral("chosen/"));
  ASSERT_TRUE(QDir().mkdir(chosen));
  // chmod, because the umask would trim the mode given at creation. The same 0777 was refused for
  // the temp root above; here it is accepted, but the folder made inside is still 0700.
  ASSERT_EQ(chmod(QFile::encodeName(chosen).constData(), 0777), 0);
  char16_t out[260];
  ASSERT_EQ(tempDirMake(qv::u16(chosen), u"Attach", out), 1);
  EXPECT_EQ(modeOf(qv::fromU16(out)), 0700u);
}

TEST_F(WorkFolders, ParkedFoldersSurviveTheSweep) {
  // 40 hours is past the limit. The added seconds below keep names with the same prefix apart;
  // mkpath succeeds on an existing folder, so a clash would silently merge two cases.
  const qint64 old = qint64{40} * 3600;
  const QString marked = aged(QStringLiteral("body"), old);
  const QString debugKept = aged(QStringLiteral("body"), old + 3);
  const QString fakeMarker = aged(QStringLiteral("body"), old + 1);
  const QString linkedMarker = aged(QStringLiteral("body"), old + 2);
  const QString attachList = aged(QStringLiteral("Attach"), old);
  const QString attachWork = aged(QStringLiteral("Attach"), old + 1);
  ASSERT_TRUE(qvtest::writeFile(marked + QStringLiteral("/body.rtf"), "{\\rtf1 x}"));
  ASSERT_TRUE(wf::markParked(marked));
  ASSERT_TRUE(wf::markParked(marked + QStringLiteral("/")));  // again: still marked
  // Content alone does not park a folder: this one has the same body.rtf but no marker, and is
  // swept.
  ASSERT_TRUE(qvtest::writeFile(debugKept + QStringLiteral("/body.rtf"), "{\\rtf1 x}"));
  // The marker has to be a real folder. A file of that name does not count, nor does the link to a
  // folder planted below.
  ASSERT_TRUE(qvtest::writeFile(fakeMarker + QLatin1Char('/') + QLatin1String(wf::kParkedMarker), "a file"));
  ASSERT_TRUE(QDir().mkdir(env.file(QStringLiteral("elsewhere"))));
  ASSERT_TRUE(plantLink(env.file(QStringLiteral("elsewhere")),
                        linkedMarker + QLatin1Char('/') + QLatin1String(wf::kParkedMarker)));
  // For an attachment folder the record file is enough, even when empty.
  ASSERT_TRUE(qvtest::writeFile(attachList + QLatin1Char('/') + QLatin1String(wf::kAttachRecordFile), ""));
  ASSERT_TRUE(qvtest::writeFile(attachWork + QStringLiteral("/a.pdf"), "pdf"));

  // The marker is not a file of the folder.
  EXPECT_EQ(QDir(marked).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("body.rtf")});
  EXPECT_TRUE(wf::isParked(marked));
  EXPECT_TRUE(wf::isParked(attachList));
  EXPECT_FALSE(wf::isParked(debugKept));
  EXPECT_FALSE(wf::isParked(fakeMarker));
  EXPECT_FALSE(wf::isParked(linkedMarker));

  char16_t out[260];
  // A sweep covers one prefix, so each prefix needs its own call.
  ASSERT_EQ(tempDirMake(qv::u16(root), u"body", out), 1);
  ASSERT_EQ(tempDirMake(qv::u16(root), u"Attach", out), 1);
  EXPECT_TRUE(QFile::exists(marked + QStringLiteral("/body.rtf")));
  EXPECT_TRUE(exists(attachList));
  EXPECT_FALSE(exists(debugKept));
  EXPECT_FALSE(exists(fakeMarker));
  EXPECT_FALSE(exists(linkedMarker));
  EXPECT_FALSE(exists(attachWork));
  // Sweeping the folder with the linked marker removed the link, not the folder it led to.
  EXPECT_EQ(QDir(env.file(QStringLiteral("elsewhere"))).exists(), true);

  // Marking needs a real folder.
  EXPECT_FALSE(wf::markParked(env.file(QStringLiteral("missing"))));
  const QString toFolder = env.file(QStringLiteral("to-folder"));
  ASSERT_TRUE(plantLink(env.file(QStringLiteral("elsewhere")), toFolder));
  EXPECT_FALSE(wf::markParked(toFolder));
  // The refused call must not have put a marker into the folder behind the link either.
  EXPECT_FALSE(exists(env.file(QStringLiteral("elsewhere/")) + QLatin1String(wf::kParkedMarker)));
}

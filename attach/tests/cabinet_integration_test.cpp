// The cabinet branches of the real control and list window: the product is
// installed through the registry file with the stand-in cabinet browser and
// service library; double-click, Open, Save to Vaultry, the menu, the drop
// from the browser and the files it hands back.

#include "attach/attach_ids.h"
#include "attach/cabinet.h"
#include "attach/list_drop.h"
#include "attach/protected_ids.h"
#include "encbridge/KsEncCom.h"
#include "list_fixture.h"
#include "platform/format.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace qv::attach;
using qvtest::readFile;
using qvtest::writeFile;

// The low byte of each UTF-16 unit goes first whatever the host's byte order: "A" becomes 41 00 in
// hex.
QByteArray utf16le(const QString& text) {
  QByteArray out;
  for (QChar c : text) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

// security 1 without any protection product.
using NoProductTest = qvtest::ListFixture;

// Without the product all three commands end in the same message box. The row is never handed to
// the desktop or to a program, which the two empty question lists show.
TEST_F(NoProductTest, DoubleClickOpenAndSaveToVaultryShow452) {
  ctrl->setSecurity(1);
  create();
  addLocal({QStringLiteral("a.txt")});
  select({0});
  window().OnDblclk(0);
  window().OnCommand(cmd::Open);
  window().OnCommand(cmd::SaveToCabinet);
  const QString missing = list().LoadMessage(protect::kMsgNotInstalled);
  EXPECT_EQ(boxes(), (std::vector<QString>{missing, missing, missing}));
  EXPECT_TRUE(user.questionsOf(QStringLiteral("openWithDesktop")).empty());
  EXPECT_TRUE(user.questionsOf(QStringLiteral("startProgram")).empty());
}

// Protection mode 2: security 1 with the second product installed.
class CabinetTest : public qvtest::ListFixture {
 protected:
  // The members below, environment guards included, are initialised before this body runs. So the
  // control made by remake() at the end already sees the cabinet folder, the log path, the copied
  // binaries and the registry file.
  CabinetTest() {
    QDir().mkpath(vaultry);
    QDir().mkpath(installDir);
    QFile::copy(QStringLiteral(QV_TEST_BROWSER), installDir + QStringLiteral("merxmcb.exe"));
    QFile::copy(QStringLiteral(QV_TEST_SERVICE), installDir + QStringLiteral("merxsvcl.dll"));
    // installDir ends in a slash and uses forward slashes, so it can be put into the quoted
    // registry value without escaping.
    writeFile(env.file(QStringLiteral("registry.reg")),
              "Windows Registry Editor Version 5.00\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MERX\\Ver.1.1]\n"
              "\"install\"=dword:00000001\n\"installdir\"=\"" +
                  installDir.toUtf8() + "\"\n");
    remake();
  }
  ~CabinetTest() override {
    // The control goes first, so that it is not left using the library while that is freed. The
    // loop repeats until the call returns zero, so that loads made during one test do not carry
    // over into the next.
    ctrl.reset();
    while (KS_FreeMerxLibrary()) {
    }
  }
  // A new control now that the product is installed (it loads the service).
  void remake() {
    // Assigning the new control directly would build it while the old one is still alive; the
    // reset makes sure the two never overlap.
    ctrl.reset();
    ctrl = std::make_unique<CAttachFiles5Ctrl>();
    ctrl->setLang(1);
    ctrl->setSecurity(1);
    ctrl->resize(640, 240);
  }
  QString work() const { return ctrl->attachList()->owner()->ensureWorkFolder(); }
  QString text(int id, const QString& name) { return qv::formatMessage(list().LoadMessage(id), {name}); }
  std::vector<qvtest::Question> starts() const { return user.questionsOf(QStringLiteral("startProgram")); }
  QStringList browserArgs(const QString& flag, const QString& names) const {
    // The work folder's path ends in a slash, but the browser is expected to get it without one:
    // "/w/" is passed as "/w".
    QString folder = work();
    folder.chop(1);
    return {QStringLiteral("-P"), folder, flag, names};
  }
  // The texts the stand-in browser logged, one per line.
  QStringList browserLogLines() const {
    return QString::fromUtf8(readFile(browserLog)).split(u'\n', Qt::SkipEmptyParts);
  }
  void waitForBrowserEnd() {
    // The end marker shows that the log is complete; reading earlier could catch half of it. A
    // failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(browserLog).endsWith("--end--\n"); }, 10000));
  }
  // A drag of the cabinet browser's format dropped on the list.
  void dropFromBrowser(const QString& dropText) {
    QMimeData data;
    data.setData(registeredMimeType(QString::fromLatin1(kCabinetFormatName)), utf16le(dropText));
    QWidget* vp = window().viewport();
    const QPoint at = vp->rect().center();
    const Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // The events go to the viewport in the order of a real drag: enter, move, drop. The move must
    // be accepted with the copy action even though the drag offers move and link as well.
    QDragEnterEvent enter(at, all, &data, Qt::LeftButton, {});
    QApplication::sendEvent(vp, &enter);
    QDragMoveEvent move(at, all, &data, Qt::LeftButton, {});
    QApplication::sendEvent(vp, &move);
    ASSERT_TRUE(move.isAccepted());
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    // No button is held any more when a drop arrives, unlike in the enter and move events.
    QDropEvent dropped(at, all, &data, Qt::NoButton, {});
    QApplication::sendEvent(vp, &dropped);
    EXPECT_FALSE(dropped.isAccepted());  // effect none: the browser hands the files over
  }

  // The order of these members matters: both guards at the end take their values from the strings
  // above them.
  QString vaultry = env.file(QStringLiteral("vaultry"));
  QString installDir = env.file(QStringLiteral("merx")) + u'/';
  QString browserLog = env.file(QStringLiteral("browser.log"));
  qvtest::EnvGuard vaultryEnv{"QV_TEST_VAULTRY_FOLDER", vaultry.toUtf8()};
  qvtest::EnvGuard logEnv{"QV_TEST_BROWSER_LOG", browserLog.toUtf8()};
};

// Folders planted in the shared temporary folder under the names the
// channel's socket would have had there block nothing.
TEST_F(CabinetTest, PlantedSocketNamesInTheTemporaryFolderBlockNothing) {
  // The fixture's control is dropped before the folders are planted, so the one made by remake()
  // has to choose its socket while they are in the way.
  ctrl.reset();
  constexpr uint64_t kCounters = 256;
  for (uint64_t c = 0; c < kCounters; ++c) {
    // The process id sits above the low 20 bits and a counter fills those bits. Process 5 with
    // counter 3 gives 5 * 1048576 + 3 = 5242883. The first 256 counters are covered.
    const uint64_t handle = (static_cast<uint64_t>(::getpid()) << 20) | c;
    QDir().mkpath(env.userTemp() + "qv-copydata-" + QString::number(handle));
  }
  remake();
  create();
  const QString handle = window().cabinetHandle();
  ASSERT_FALSE(cabinet::socketPath(handle).isEmpty());
  EXPECT_FALSE(cabinet::socketPath(handle).startsWith(env.userTemp() + "qv-copydata-"));
  // The file must be in the work folder before its name is sent, since the message carries just
  // the name. The row then shows "p.txt", made from "p_txt.qvc".
  writeFile(work() + QStringLiteral("p_txt.qvc"), "MERXGDOC p");
  ASSERT_TRUE(cabinet::send(handle, {"0:p_txt.qvc"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return list().rowCount() == 1; }, 5000));
  EXPECT_EQ(entry(0).name, u"p.txt");
}

TEST_F(CabinetTest, AnExactNameInTheCabinetShows521AndNothingOpens) {
  create();
  addLocal({QStringLiteral("a.doc")});
  // The cabinet holds the very name of the row, not its converted form "a_doc.qvc". That match
  // stops all three commands with the same message and leaves no choice to go on.
  writeFile(vaultry + QStringLiteral("/a.doc"), "in the cabinet");
  select({0});
  window().OnDblclk(0);
  window().OnCommand(cmd::Open);
  window().OnCommand(cmd::SaveToCabinet);
  const QString edited = text(protect::kMsgEditedInCabinet, QStringLiteral("a.doc"));
  EXPECT_EQ(boxes(), (std::vector<QString>{edited, edited, edited}));
  EXPECT_FALSE(entry(0).protectedOpen);
  EXPECT_TRUE(user.questionsOf(QStringLiteral("openWithDesktop")).empty());
  EXPECT_TRUE(starts().empty());
}

TEST_F(CabinetTest, ConvertedNameStartsTheBrowserAtOnceForAKindTwoDocumentElseAsks522) {
  struct Case {
    const char* what;
    QByteArray workCopy;  // the work copy's content before the double-click
    bool quiet;
    int answer;  // to 522; 0: not asked
    bool started;
  };
  // The start of the work copy's content decides the kind: "MERX" is kind 2, "QVX" is kind 1. An
  // answer of 0 means that no question may appear, either because the kind needs none or because
  // the control is quiet.
  const Case cases[] = {
      {"kind 2: no question", "MERXGDOC edited", false, 0, true},
      {"kind 1, OK: a fresh work copy", "QVX edited", false, qv::answer::Ok, true},
      {"kind 1, Cancel: nothing", "QVX edited", false, qv::answer::Cancel, false},
      {"kind 1, quiet: counts as OK", "QVX edited", true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remake();
    user.clear();
    ctrl->setErrormsg(c.quiet ? 1 : 0);
    create();
    // The source starts as a document of the product in every case, because the row gets the name
    // "a.doc" from that. Only afterwards is it replaced for the kind 1 cases.
    const QString source = local(QStringLiteral("a_doc.qvc"), "MERXGDOC source");
    list().AddFile(source, QString(), 0, QString());
    ASSERT_EQ(entry(0).name, u"a.doc");  // a document of the product shows its own name
    if (!c.workCopy.startsWith("MERX")) writeFile(source, "QVX source");
    // The work copy's text differs from the source's, so the last check can tell a kept copy ("...
    // edited") from one made again ("QVX source").
    writeFile(entry(0).workPath, c.workCopy);
    // Only the converted name is in the cabinet, which leads to 522 and not to the refusal for an
    // exact name.
    writeFile(vaultry + QStringLiteral("/a_doc.qvc"), "MERXGDOC");
    if (c.answer) user.answerNext(c.answer);
    window().OnDblclk(0);
    if (c.answer)
      EXPECT_EQ(boxes(), std::vector<QString>{text(protect::kMsgExistsInCabinet, QStringLiteral("a.doc"))});
    else
      EXPECT_TRUE(boxes().empty());
    // An ASSERT, because the lines below read the first start and would run past the end of an
    // empty list.
    ASSERT_EQ(starts().size(), c.started ? 1u : 0u);
    if (!c.started) continue;
    EXPECT_EQ(starts()[0].program, installDir + QStringLiteral("merxmcb.exe"));
    EXPECT_EQ(starts()[0].args, browserArgs(QStringLiteral("0"), QStringLiteral("a_doc.qvc")));
    // At once the edited work copy is kept; after 522 it is made again.
    EXPECT_EQ(readFile(entry(0).workPath), c.answer || c.quiet ? QByteArray("QVX source") : c.workCopy);
    EXPECT_TRUE(entry(0).protectedOpen);
  }
}

TEST_F(CabinetTest, TwoDocumentsInMode2GoInOneStartAndBlockTheSaveWhileInTheCabinet) {
  ctrl->setMode(2);
  create();
  // The third row is plain and stays unselected, so it shows that only the rows handed over are
  // marked as edited in the cabinet.
  load({{"a_doc.qvc", "1", "MERXGDOC a"}, {"b_xls.qvc", "2", "MERXGDOC b"}, {"c.txt", "3", "plain"}});
  ASSERT_EQ(list().rowCount(), 3);
  select({0, 1});
  // The browser really runs here. It has to put both files into the cabinet, or the save checks
  // below would find nothing to block on.
  user.startForReal(true);
  window().OnCommand(cmd::Open);
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].args, browserArgs(QStringLiteral("1"), QStringLiteral("a_doc.qvc:b_xls.qvc")));
  EXPECT_TRUE(entry(0).cabinetEdit);
  EXPECT_TRUE(entry(1).cabinetEdit);
  EXPECT_FALSE(entry(2).cabinetEdit);
  EXPECT_TRUE(user.questionsOf(QStringLiteral("openWithDesktop")).empty());  // both went to the browser
  waitForBrowserEnd();  // it copied both into the cabinet

  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  // Returns the first two arguments of the last error event, or {0, 0} when the save raised none.
  // The spy is cleared first so that an earlier save's error is not counted again.
  auto saveError = [&]() -> std::pair<int, int> {
    errors.clear();
    ctrl->save();
    if (errors.isEmpty()) return {0, 0};
    return {errors.last()[0].toInt(), errors.last()[1].toInt()};
  };
  const std::pair<int, int> stillInCabinet{QV_RESULT_LOCAL_FILE, code::StillInCabinet};
  EXPECT_EQ(saveError(), stillInCabinet);
  // One document left in the cabinet is enough to block: the save fails with both there, still
  // fails with only b_xls.qvc there, and passes once both are gone.
  ASSERT_TRUE(QFile::remove(vaultry + QStringLiteral("/a_doc.qvc")));
  EXPECT_EQ(saveError(), stillInCabinet);
  ASSERT_TRUE(QFile::remove(vaultry + QStringLiteral("/b_xls.qvc")));
  EXPECT_EQ(saveError(), (std::pair<int, int>{0, 0}));
}

TEST_F(CabinetTest, Mode0GivesFlag0AndNoCabinetEdit) {
  create();  // mode 0
  load({{"a_doc.qvc", "1", "MERXGDOC a"}});
  select({0});
  window().OnCommand(cmd::Open);
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].args, browserArgs(QStringLiteral("0"), QStringLiteral("a_doc.qvc")));
  EXPECT_FALSE(entry(0).cabinetEdit);
  // The start was only recorded, so the test puts the file into the cabinet itself. The save still
  // passes, because in mode 0 the entry was not marked as edited there.
  writeFile(vaultry + QStringLiteral("/a_doc.qvc"), "MERXGDOC a");
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  ctrl->save();
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(CabinetTest, TheMenuOffersSaveToVaultryWhichOnlyMakesTheWorkCopy) {
  ctrl->setMode(1);
  create();
  list().AddFile(local(QStringLiteral("a_doc.qvc"), "MERXGDOC"), QString(), 0, QString());
  writeFile(vaultry + QStringLiteral("/a_doc.qvc"), "MERXGDOC");
  // A kind 2 copy would open without a question, yet the save asks 522. Its text differs from the
  // source, so a remade copy would show.
  writeFile(entry(0).workPath, "MERXGDOC edited");
  // Both answers are queued before the click, since the menu and the question come up while the
  // command is being handled.
  user.answerMenu(cmd::SaveToCabinet);
  user.answerNext(qv::answer::Ok);  // 522, asked for a save in every case
  QTest::mouseClick(window().viewport(), Qt::RightButton, {},
                    window().visualRect(window().model()->index(0, 0)).center());
  settle();
  const auto menus = user.questionsOf(QStringLiteral("popupMenu"));
  ASSERT_EQ(menus.size(), 1u);
  std::vector<int> ids;
  for (const auto& item : menus[0].menu) ids.push_back(item.id);
  EXPECT_NE(std::find(ids.begin(), ids.end(), cmd::SaveToCabinet), ids.end());
  // Save to Vaultry takes the place of the ordinary Save, which must be missing from the menu. No
  // file dialog may open either.
  EXPECT_EQ(std::find(ids.begin(), ids.end(), cmd::Save), ids.end());
  EXPECT_EQ(boxes(), std::vector<QString>{text(protect::kMsgExistsInCabinet, QStringLiteral("a.doc"))});
  EXPECT_EQ(readFile(entry(0).workPath), QByteArray("MERXGDOC edited"));  // OK keeps the work copy
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(user.questionsOf(QStringLiteral("saveFile")).empty());
}

TEST_F(CabinetTest, ADropAsks513OnlyForAnAttachedNameAndTheAnswersAddOrRefresh) {
  writeFile(vaultry + QStringLiteral("/a_doc.qvc"), "MERXGDOC a");
  writeFile(vaultry + QStringLiteral("/b_txt.qvc"), "MERXGDOC b");
  int round = 0;
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet: 513 counts as No" : "513 answered No");
    // Each round starts with a new control, no recorded questions and no browser log, so the exact
    // comparisons below see this round alone.
    remake();
    user.clear();
    QFile::remove(browserLog);
    ctrl->setMode(1);
    ctrl->setErrormsg(quiet ? 1 : 0);
    create();
    addLocal({QStringLiteral("a.doc")});
    // The rounds use 4200 and 4201, so the second browser does not meet a socket left by the
    // first.
    const QString handle = QString::number(4200 + round++);
    QProcess browser;
    browser.start(QStringLiteral(QV_TEST_BROWSER), {QStringLiteral("--serve"), handle});
    // The first output tells that the browser is ready; a drop made before that could find nobody
    // listening on its handle.
    ASSERT_TRUE(browser.waitForReadyRead(10000));
    if (!quiet) user.answerNext(qv::answer::No);
    dropFromBrowser(handle + QStringLiteral(":a_doc.qvc:b_txt.qvc"));
    if (quiet)
      EXPECT_TRUE(boxes().empty());
    else
      EXPECT_EQ(boxes(), std::vector<QString>{text(protect::kMsgAlreadyAttached, QStringLiteral("a.doc"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().rowCount() == 2; }, 10000));
    // The browser may already have ended, and waitForFinished() returns false for a process that
    // is not running, so the state is looked at first.
    ASSERT_TRUE(browser.state() == QProcess::NotRunning || browser.waitForFinished(10000));
    // The log shows what was asked of the browser: the list's handle with the work folder, then
    // b_txt.qvc, then the end. a_doc.qvc is missing because No, or quiet, leaves out the attached
    // name.
    EXPECT_EQ(browserLogLines(),
              QStringList({"1:" + window().cabinetHandle() + ":" + work(), "2:b_txt.qvc", "3:END"}));
    const AttachItem& added = entry(1);
    EXPECT_EQ(added.name, u"b.txt");
    EXPECT_EQ(added.serverName, u"b_txt.qvc");
    EXPECT_EQ(added.workPath, work() + QStringLiteral("b_txt.qvc"));
    // "MERXGDOC b" is 10 bytes, so the size comes from the file handed over.
    EXPECT_EQ(added.size, 10u);
    EXPECT_EQ(readFile(added.workPath), QByteArray("MERXGDOC b"));
    EXPECT_EQ(entry(0).workPath, work() + QStringLiteral("a.doc"));  // the attached one untouched
  }
  // A second answer for the same name refreshes size and work path only;
  // a name that leaves the work folder is not taken.
  writeFile(work() + QStringLiteral("b_txt.qvc"), "MERXGDOC b, edited");
  ASSERT_TRUE(cabinet::send(window().cabinetHandle(), {"0:b_txt.qvc", "0:../b_txt.qvc"}));
  // The edited text is 18 bytes, so the wait ends once the first name was taken. settle() then
  // gives the name with "../" time to do harm before the rows are counted.
  ASSERT_TRUE(QTest::qWaitFor([&] { return entry(1).size == 18u; }, 5000));
  settle();
  EXPECT_EQ(list().rowCount(), 2);
  EXPECT_EQ(entry(1).workPath, work() + QStringLiteral("b_txt.qvc"));
  // The control's own files never become rows, in any case.
  for (const char* own : {"QvAttachFiles5.info", "qvattachfiles5load.TXT", "QvAttachFiles5Local_dat.qvc"})
    writeFile(work() + QString::fromLatin1(own), "MERXGDOC own");
  writeFile(work() + QStringLiteral("c_txt.qvc"), "MERXGDOC c");
  // c_txt.qvc is sent last on purpose: when it has become the third row, the three own names ahead
  // of it have had their turn. The last of them is caught by its display name,
  // QvAttachFiles5Local.dat.
  ASSERT_TRUE(cabinet::send(window().cabinetHandle(), {"0:QvAttachFiles5.info", "0:qvattachfiles5load.TXT",
                                                       "0:QvAttachFiles5Local_dat.qvc", "0:c_txt.qvc"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return list().rowCount() == 3; }, 5000));
  settle();
  EXPECT_EQ(list().rowCount(), 3);
  EXPECT_EQ(entry(2).name, u"c.txt");
}

}  // namespace

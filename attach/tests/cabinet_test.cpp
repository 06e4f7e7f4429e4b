// The cabinet pieces: names, the cabinet check, the exchange records byte for
// byte, the copy-data channel and its peer check, and rounds with the
// stand-in cabinet browser found through the registry file.

#include "attach/cabinet.h"

#include "attach/attach_item.h"
#include "attach/protected_ids.h"
#include "encbridge/KsEncCom.h"
#include "platform/interaction.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::attach;

namespace {

using cabinet::Command;

QByteArray utf16le(const QString& text) {
  QByteArray out;
  for (QChar c : text) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

// Records questions asked through the list services.
struct Asked {
  std::vector<std::tuple<int, QString, unsigned>> questions;
  std::deque<int> answers;
  // The returned function holds a pointer to this object, so the object must stay in place for as
  // long as the function may be called.
  cabinet::AskFn fn() {
    return [this](int id, const QString& name, unsigned style) {
      questions.emplace_back(id, name, style);
      // With no answer queued the question counts as closed, with the result its button style
      // gives for that. Queued answers are used up in order, one for each question.
      int a = qv::defaultCloseAnswer(style);
      if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
      }
      return a;
    };
  }
};

class Cabinet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(work));
    ASSERT_TRUE(QDir().mkpath(vaultry));
  }
  void TearDown() override {
    // A test may have loaded the library several times, once for each cabinetList() call, so it is
    // freed until the call returns zero.
    while (KS_FreeMerxLibrary()) {
    }
  }

  // The product installed with the stand-in browser and service library.
  void install() {
    // Not part of SetUp, because one test first needs a machine without the product. An ASSERT
    // that fails here leaves only this helper.
    ASSERT_TRUE(QDir().mkpath(installDir));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_TEST_BROWSER), installDir + QStringLiteral("merxmcb.exe")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_TEST_SERVICE), installDir + QStringLiteral("merxsvcl.dll")));
    ASSERT_TRUE(qvtest::writeFile(env.file(QStringLiteral("registry.reg")),
                                  "Windows Registry Editor Version 5.00\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MERX\\Ver.1.1]\n"
                                  "\"install\"=dword:00000001\n\"installdir\"=\"" +
                                      installDir.toUtf8() + "\"\n"));
  }

  std::unique_ptr<AttachItem> entry(const QString& serverName, const QByteArray& content) {
    auto e = std::make_unique<AttachItem>();
    // Both names get the stored form, such as "a_doc.qvc", not the display form "a.doc". The
    // hand-over test relies on this when it looks for e->name in the cabinet's list.
    e->name = e->serverName = serverName;
    e->workPath = work + serverName;
    e->protectedOpen = 1;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(qvtest::writeFile(e->workPath, content));
    return e;
  }

  QStringList cabinetList() {
    QStringList list;
    // Every call loads the library once more and leaves the freeing to TearDown. The list is a
    // snapshot, so a test must call again after it changes the cabinet.
    EXPECT_EQ(KS_LoadMerxLibrary(), 1);
    EXPECT_EQ(KS_GetVaultryFiles(&list), 1);
    return list;
  }

  // Must stay the first member: the paths and the environment guards below are built from it.
  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  QString work = env.file(QStringLiteral("work")) + u'/';
  QString vaultry = env.file(QStringLiteral("vaultry"));
  QString installDir = env.file(QStringLiteral("merx")) + u'/';
  QString browserLog = env.file(QStringLiteral("browser.log"));
  qvtest::EnvGuard vaultryEnv{"QV_TEST_VAULTRY_FOLDER", vaultry.toUtf8()};
  qvtest::EnvGuard logEnv{"QV_TEST_BROWSER_LOG", browserLog.toUtf8()};
};

}  // namespace

TEST(CabinetNames, ExtensionDisplayNameAndRealPath) {
  struct Case {
    QString path;
    bool cabinet;
    QString display, real;
  };
  // The ending .qvc is dropped in any case and the last underscore becomes the dot: "a_b_doc.Qvc"
  // gives "a_b.doc". Without an underscore the dot goes in front, so "plain.qvc" gives ".plain". A
  // path that is not a cabinet file comes back whole, folder included, even from the display
  // function. The ending of a folder, as in "/w.qvc/qvc", does not count.
  const Case cases[] = {
      {"/w/report_doc.qvc", true, "report.doc", "/w/report.doc"},
      {"/w/a.b_doc.QVC", true, "a.b.doc", "/w/a.b.doc"},
      {"a_b_doc.Qvc", true, "a_b.doc", "a_b.doc"},
      {"/w/plain.qvc", true, ".plain", "/w/.plain"},
      {"/w/report.doc", false, "/w/report.doc", "/w/report.doc"},
      {"/w/x.qvc.txt", false, "/w/x.qvc.txt", "/w/x.qvc.txt"},
      {"/w.qvc/qvc", false, "/w.qvc/qvc", "/w.qvc/qvc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(IsCabinetFile(c.path), c.cabinet);
    EXPECT_EQ(CabinetDisplayName(c.path), c.display);
    EXPECT_EQ(CabinetRealPath(c.path), c.real);
  }
}

TEST_F(Cabinet, CheckOfOneEntryByMatchAndCommand) {
  ASSERT_TRUE(qvtest::writeFile(work + QStringLiteral("merx_doc.qvc"), "MERXGDOC"));
  ASSERT_TRUE(qvtest::writeFile(work + QStringLiteral("qvx_doc.qvc"), "QVX"));
  // What the cabinet is said to hold: "same.doc" can match exactly, while "a_doc.qvc" matches the
  // name "a.doc" only after conversion.
  const QStringList files{QStringLiteral("same.doc"), QStringLiteral("a_doc.qvc")};
  struct Case {
    const char* what;
    QString name;
    Command command;
    QString workCopy;
    int answer;
    int asked;  // message id, 0 none
    cabinet::Check want;
  };
  const QString merx = work + QStringLiteral("merx_doc.qvc"), qvx = work + QStringLiteral("qvx_doc.qvc");
  // The last three values are goOn, atOnce and clearWorkPath. An exact name never goes on. For a
  // converted name Open goes on at once with a kind 2 copy; with a kind 1 copy it asks, and OK
  // also drops the work path. A save asks even for kind 2, and its OK keeps the work path.
  const Case cases[] = {
      {"exact name", "same.doc", Command::Open, merx, 0, 521, {false, false, false}},
      {"exact name, save", "same.doc", Command::SaveToVaultry, merx, 0, 521, {false, false, false}},
      {"converted, kind 2 copy", "a.doc", Command::Open, merx, 0, 0, {true, true, false}},
      {"converted, kind 1 copy, OK", "a.doc", Command::Open, qvx, qv::answer::Ok, 522, {true, false, true}},
      {"converted, Cancel", "a.doc", Command::Open, qvx, qv::answer::Cancel, 522, {false, false, false}},
      {"converted, save asks always",
       "a.doc",
       Command::SaveToVaultry,
       merx,
       qv::answer::Ok,
       522,
       {true, false, false}},
      {"converted, save Cancel",
       "a.doc",
       Command::SaveToVaultry,
       merx,
       qv::answer::Cancel,
       522,
       {false, false, false}},
      {"no match", "other.doc", Command::Open, merx, 0, 0, {true, false, false}},
      {"case matters", "A.doc", Command::Open, merx, 0, 0, {true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Asked asked;
    // Zero means that nothing is queued; the cases with a refusal by 521 need no answer to end
    // that way.
    if (c.answer) asked.answers.push_back(c.answer);
    const cabinet::Check got = cabinet::check(files, c.name, c.command, c.workCopy, asked.fn());
    EXPECT_EQ(got.goOn, c.want.goOn);
    EXPECT_EQ(got.atOnce, c.want.atOnce);
    EXPECT_EQ(got.clearWorkPath, c.want.clearWorkPath);
    if (c.asked == 0) {
      EXPECT_TRUE(asked.questions.empty());
    } else {
      // Must hold before the first question is read below; the message also has to carry the
      // entry's name as it was given.
      ASSERT_EQ(asked.questions.size(), 1u);
      EXPECT_EQ(std::get<0>(asked.questions[0]), c.asked);
      EXPECT_EQ(std::get<1>(asked.questions[0]), c.name);
    }
  }
  // The save is blocked only by an exact name handed over for editing.
  EXPECT_TRUE(cabinet::blocksSave(files, QStringLiteral("same.doc"), 1));
  EXPECT_FALSE(cabinet::blocksSave(files, QStringLiteral("same.doc"), 0));
  // "a.doc" is there only as a_doc.qvc, and a converted match does not block, even for an entry
  // marked as edited.
  EXPECT_FALSE(cabinet::blocksSave(files, QStringLiteral("a.doc"), 1));
}

TEST(CabinetRecords, ExactlyThe776BytesOfPaddedUtf16) {
  // The text has 9 characters, so 18 bytes, and the remaining 758 of the 776 must be zero.
  const QByteArray r = cabinet::record(QStringLiteral("1:42:/w/\u65e5"));
  ASSERT_EQ(r.size(), 776);
  const QByteArray head = utf16le(QStringLiteral("1:42:/w/\u65e5"));
  EXPECT_EQ(r.left(head.size()), head);
  EXPECT_EQ(r.mid(head.size()), QByteArray(776 - head.size(), '\0'));
  EXPECT_EQ(cabinet::recordText(r), QStringLiteral("1:42:/w/\u65e5"));
  // 776 bytes hold 388 UTF-16 units, and one of them must stay zero as the end. So 387 characters
  // fit and 388 give an empty record.
  EXPECT_EQ(cabinet::record(QString(387, u'x')).size(), 776);
  EXPECT_TRUE(cabinet::record(QString(388, u'x')).isEmpty());  // never cut
  // One text that is too long empties the whole batch, so that no half of an exchange is sent.
  EXPECT_TRUE(cabinet::records({QStringLiteral("2:a"), QString(400, u'x')}).isEmpty());
  EXPECT_EQ(cabinet::records({QStringLiteral("2:a"), QStringLiteral("3:END")}).size(), 2 * 776);
}

TEST(CabinetRecords, DropDataAndTheTextsSentForIt) {
  // The part before the first colon must be there and be a number; "12x" is refused.
  EXPECT_FALSE(cabinet::parseDropData(utf16le(QStringLiteral("no colon"))));
  EXPECT_FALSE(cabinet::parseDropData(utf16le(QStringLiteral("12x:a_doc.qvc"))));
  const auto drop =
      cabinet::parseDropData(utf16le(QStringLiteral("77:a_doc.qvc:b_txt.qvc:q\"x.qvc")) + QByteArray(2, 0));
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->browserHandle, QStringLiteral("77"));
  EXPECT_EQ(drop->names, QStringList({"a_doc.qvc", "b_txt.qvc", "q\"x.qvc"}));

  auto attached = [](const QString& name) {
    return name.compare(QStringLiteral("A.DOC"), Qt::CaseInsensitive) == 0;
  };
  // Only Yes lets an attached name through. OK, which a quiet control gives, leaves it out just as
  // No does.
  for (int answer : {int(qv::answer::No), int(qv::answer::Ok) /* quiet */}) {
    Asked asked;
    asked.answers.push_back(answer);
    const QStringList texts =
        cabinet::dropTexts(*drop, QStringLiteral("5"), QStringLiteral("/w"), attached, asked.fn());
    // The folder was given as "/w" and gets its slash here; "/w/" further down does not get a
    // second one. The name with the quote was parsed but is not asked for.
    EXPECT_EQ(texts, QStringList({"1:5:/w/", "2:b_txt.qvc", "3:END"}));
    ASSERT_EQ(asked.questions.size(), 1u);
    EXPECT_EQ(asked.questions[0], std::make_tuple(513, QStringLiteral("a.doc"), unsigned(qv::mb::YesNo)));
  }
  Asked yes;
  yes.answers.push_back(qv::answer::Yes);
  EXPECT_EQ(cabinet::dropTexts(*drop, QStringLiteral("5"), QStringLiteral("/w/"), attached, yes.fn()),
            QStringList({"1:5:/w/", "2:a_doc.qvc", "2:b_txt.qvc", "3:END"}));
}

TEST_F(Cabinet, ChannelTakesOnlyPlainNamesFromThisUsersPeers) {
  cabinet::CabinetChannel channel;
  ASSERT_TRUE(channel.listening()) << channel.error().toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(cabinet::socketPath(channel.handle())).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // No permission bit may be set for the group or for others.
  EXPECT_EQ(st.st_mode & 077, 0u);
  cabinet::CabinetChannel other;
  EXPECT_NE(other.handle(), channel.handle());

  // The spies are connected before anything is sent, or an early signal would be missed.
  QSignalSpy arrived(&channel, &cabinet::CabinetChannel::fileArrived);
  QSignalSpy refused(&channel, &cabinet::CabinetChannel::refused);
  QSignalSpy texts(&channel, &cabinet::CabinetChannel::textReceived);
  // Fifteen texts, thirteen of them starting with "0:". Two of those arrive, the first and the
  // last, and eleven are refused. "1:ignored" and "x:y" are received as texts but count as
  // neither. The two long names mark the limit: 259 characters are taken, 260 are not.
  const QStringList sent{"0:a_doc.qvc",
                         "1:ignored",
                         "0:../evil",
                         "0:sub/x",
                         "0:a:b",
                         "0:q\"x",
                         "0:",
                         "0:..",
                         "0:" + QString(260, u'n'),
                         "x:y",
                         "0:QvAttachFiles5Load.txt",
                         "0:qvattachfiles5.INFO",
                         "0:QvAttachFiles5Local.DAT",
                         "0:QvAttachFiles5Load_txt.qvc",  // its display name is ours
                         "0:" + QString(259, u'n')};
  QString error;
  ASSERT_TRUE(cabinet::send(channel.handle(), sent, &error)) << error.toStdString();
  // textReceived comes for every text, whatever is decided about it, so once all fifteen are in,
  // the counts below are final.
  ASSERT_TRUE(QTest::qWaitFor([&] { return texts.size() == sent.size(); }, 5000));
  ASSERT_EQ(arrived.size(), 2);
  EXPECT_EQ(arrived[0][0].toString(), QStringLiteral("a_doc.qvc"));
  EXPECT_EQ(arrived[1][0].toString(), QString(259, u'n'));
  EXPECT_EQ(refused.size(), 11);
  EXPECT_FALSE(cabinet::send(QStringLiteral("12345678901"), {"3:END"}));  // nobody listens
  // A handle that is not a number must not be turned into a path leading out of the socket folder.
  EXPECT_FALSE(cabinet::send(QStringLiteral("../x"), {"3:END"}));

  int pair[2];
  // Both ends of the pair belong to this process, so the peer surely has the same user. The
  // descriptor -1 below stands for a peer that cannot be asked, which counts as a stranger.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(cabinet::peerIsSameUser(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_FALSE(cabinet::peerIsSameUser(-1));
}

// The socket lives in the user's private runtime folder: the runtime folder
// when it is private, else a private folder in the temporary folder; where
// neither can be had the channel does not listen and says why.
TEST_F(Cabinet, TheChannelSocketIsInAPrivateRuntimeFolder) {
  const QString temp = env.userTemp();
  // The fallback folder carries the effective user id, so users who share a temporary folder get
  // different ones.
  const QString fallback = temp + "qv-run-" + QString::number(::geteuid()) + "/";
  const QString runtime = env.file("run");
  ASSERT_TRUE(QDir().mkpath(runtime));
  // Keeps the last slash, so the result can be compared with folder names that end in one. An
  // empty socket path gives an empty folder.
  auto folderOfSocket = [](const cabinet::CabinetChannel& c) {
    const QString p = cabinet::socketPath(c.handle());
    return p.left(p.lastIndexOf(u'/') + 1);
  };
  {
    // mkpath() leaves the mode to the umask, so the folder is made private explicitly before the
    // channel looks at it.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    qvtest::EnvGuard xdg("XDG_RUNTIME_DIR", runtime.toUtf8());
    cabinet::CabinetChannel channel;
    EXPECT_TRUE(channel.listening()) << channel.error().toStdString();
    EXPECT_EQ(folderOfSocket(channel), runtime + "/");
    EXPECT_TRUE(cabinet::send(channel.handle(), {"3:END"}));
    // A runtime folder others may write is not used.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0777), 0);
    // Made after the mode was widened, since the folder is chosen for each new channel. The
    // environment still names the runtime folder, so only its mode can cause the switch to the
    // fallback.
    cabinet::CabinetChannel open;
    EXPECT_TRUE(open.listening()) << open.error().toStdString();
    EXPECT_EQ(folderOfSocket(open), fallback);
  }
  qvtest::EnvGuard xdg("XDG_RUNTIME_DIR", "");
  {
    cabinet::CabinetChannel channel;
    EXPECT_TRUE(channel.listening());
    EXPECT_EQ(folderOfSocket(channel), fallback);
    struct stat st {};
    // lstat() does not follow links, so a symbolic link in this place would fail the directory
    // check.
    ASSERT_EQ(::lstat(QFile::encodeName(fallback).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  // Something planted where the private folder goes: no socket anywhere else.
  ASSERT_TRUE(QDir(fallback).removeRecursively());
  // The slash at the end is cut off so that a plain file can take the folder's name. The channel
  // may then neither use it nor turn to another place.
  ASSERT_TRUE(qvtest::writeFile(fallback.chopped(1), "planted"));
  cabinet::CabinetChannel blocked;
  EXPECT_FALSE(blocked.listening());
  EXPECT_EQ(blocked.error(), "no private runtime folder for the socket");
  EXPECT_TRUE(cabinet::socketPath(blocked.handle()).isEmpty());
  QString error;
  // The sender has to find the same folder as the listener, so it fails for the same reason and
  // reports the same text.
  EXPECT_FALSE(cabinet::send(blocked.handle(), {"3:END"}, &error));
  EXPECT_EQ(error, "no private runtime folder for the socket");
}

TEST_F(Cabinet, HandOverStartsTheBrowserAndMarksEditedEntries) {
  install();
  auto a = entry(QStringLiteral("a_doc.qvc"), "MERXGDOC a");
  auto b = entry(QStringLiteral("b_xls.qvc"), "QVX b");
  auto plain = entry(QStringLiteral("c.txt"), "plain");
  auto notOpen = entry(QStringLiteral("d_doc.qvc"), "MERXGDOC d");
  notOpen->protectedOpen = 0;
  std::vector<int> messages;
  QStringList texts;
  cabinet::HandOver h;
  // Four entries, of which two qualify: "c.txt" is no cabinet file and notOpen has protectedOpen
  // 0. The others keep their order in the argument, a_doc.qvc before b_xls.qvc, and b's "QVX"
  // content does not keep it out.
  h.openList = {a.get(), plain.get(), b.get(), notOpen.get()};
  h.mode = 2;
  h.workFolder = work;
  h.confirmOpen = [](AttachItem&) { return true; };
  h.showMessage = [&](int id) { messages.push_back(id); };
  h.showText = [&](const QString& t) { texts << t; };
  user.startForReal(true);

  ASSERT_EQ(cabinet::HandOverToBrowser(h), 1);
  ASSERT_EQ(user.questions().size(), 1u);
  const qvtest::Question& q = user.questions()[0];
  EXPECT_EQ(q.kind, QStringLiteral("startProgram"));
  EXPECT_EQ(q.program, installDir + QStringLiteral("merxmcb.exe"));
  QString folder = work;
  folder.chop(1);
  // Mode 2 gives the flag "1", and the names are joined by colons into a single argument. The
  // folder goes without its last slash.
  const QStringList args{"-P", folder, "1", "a_doc.qvc:b_xls.qvc"};
  EXPECT_EQ(q.args, args);
  EXPECT_EQ(a->cabinetEdit, 1);
  EXPECT_EQ(b->cabinetEdit, 1);
  EXPECT_EQ(plain->cabinetEdit, 0);
  EXPECT_EQ(notOpen->cabinetEdit, 0);
  EXPECT_TRUE(messages.empty());

  // The browser got exactly those arguments and now edits both documents:
  // while either is in the cabinet, a save is blocked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return qvtest::readFile(browserLog).endsWith("--end--\n"); }, 10000));
  // The browser logs one argument on each line, so a name list split or quoted on the way would
  // show here.
  EXPECT_EQ(qvtest::readFile(browserLog), (args.join(u'\n') + QStringLiteral("\n--end--\n")).toUtf8());
  QStringList files = cabinetList();
  EXPECT_TRUE(cabinet::blocksSave(files, a->name, a->cabinetEdit));
  EXPECT_TRUE(cabinet::blocksSave(files, b->name, b->cabinetEdit));
  ASSERT_TRUE(QFile::remove(vaultry + QStringLiteral("/a_doc.qvc")));
  // Read again, because the first list still names the removed file. The block is judged for each
  // entry: a is free now while b still holds the save.
  files = cabinetList();
  EXPECT_FALSE(cabinet::blocksSave(files, a->name, a->cabinetEdit));
  EXPECT_TRUE(cabinet::blocksSave(files, b->name, b->cabinetEdit));
}

TEST_F(Cabinet, HandOverFlagsAndFailures) {
  auto a = entry(QStringLiteral("a_doc.qvc"), "MERXGDOC a");
  // A quote in the name keeps this entry out of the arguments; the successful start below names
  // a_doc.qvc alone.
  auto quoted = entry(QStringLiteral("q\"doc.qvc"), "MERXGDOC q");
  std::vector<int> messages;
  QStringList texts;
  cabinet::HandOver h;
  // confirmOpen stays unset until the end of the test, and the hand-over goes through without it.
  h.openList = {a.get(), quoted.get()};
  h.mode = 0;
  h.workFolder = work;
  h.showMessage = [&](int id) { messages.push_back(id); };
  h.showText = [&](const QString& t) { texts << t; };

  // No install folder: 523, nothing started.
  EXPECT_EQ(cabinet::HandOverToBrowser(h), 0);
  EXPECT_EQ(messages, std::vector<int>{protect::kMsgNoBrowserFolder});
  EXPECT_TRUE(user.questions().empty());

  install();
  messages.clear();
  ASSERT_EQ(cabinet::HandOverToBrowser(h), 1);
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_EQ(user.questions()[0].args[2], QStringLiteral("0"));
  EXPECT_EQ(user.questions()[0].args[3], QStringLiteral("a_doc.qvc"));
  // Mode 0 gives the flag "0" and leaves the entry unmarked, so a later save will not be blocked
  // by it.
  EXPECT_EQ(a->cabinetEdit, 0);

  // The start itself fails now. The system's text is shown as it came, the product's own message
  // is shown as well, and the result is 0.
  user.answerStart(QStringLiteral("No such file"));
  EXPECT_EQ(cabinet::HandOverToBrowser(h), 0);
  EXPECT_EQ(texts, QStringList{"No such file"});
  EXPECT_EQ(messages, std::vector<int>{protect::kMsgBrowserNotStarted});

  // ConfirmOpen refusing every entry: nothing to hand over.
  h.confirmOpen = [](AttachItem&) { return false; };
  // Forgets the earlier starts, so the empty list afterwards proves that none was tried.
  user.clear();
  EXPECT_EQ(cabinet::HandOverToBrowser(h), 0);
  EXPECT_TRUE(user.questions().empty());
}

TEST_F(Cabinet, DropRoundWithTheStandInBrowser) {
  ASSERT_TRUE(qvtest::writeFile(vaultry + QStringLiteral("/a_doc.qvc"), "MERXGDOC a"));
  ASSERT_TRUE(qvtest::writeFile(vaultry + QStringLiteral("/b_txt.qvc"), "MERXGDOC b"));
  // Sockets live in this test's own temporary folder: any number is free.
  const QString browserHandle = QStringLiteral("4242");
  QProcess browser;
  browser.start(QStringLiteral(QV_TEST_BROWSER), {QStringLiteral("--serve"), browserHandle});
  ASSERT_TRUE(browser.waitForReadyRead(10000));
  // Reading this line shows that the browser is ready, and only then may anything be sent to its
  // handle.
  ASSERT_EQ(browser.readLine(), QByteArray("ready\n"));

  cabinet::CabinetChannel list;
  QSignalSpy arrived(&list, &cabinet::CabinetChannel::fileArrived);
  const auto drop = cabinet::parseDropData(utf16le(browserHandle + QStringLiteral(":a_doc.qvc:b_txt.qvc")));
  ASSERT_TRUE(drop);
  // No answer is queued, so the question ends with the default for a closed Yes/No box. That is
  // not Yes, so a_doc.qvc is not asked for.
  Asked asked;  // "a.doc" is attached; the user answers No
  const QStringList texts = cabinet::dropTexts(
      *drop, list.handle(), work, [](const QString& n) { return n == QStringLiteral("a.doc"); }, asked.fn());
  ASSERT_TRUE(cabinet::send(drop->browserHandle, texts));
  ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.size() == 1; }, 10000));
  // The name is sent only once the file is in place, so the work copy can be read right after the
  // signal with no further wait.
  EXPECT_EQ(arrived[0][0].toString(), QStringLiteral("b_txt.qvc"));
  EXPECT_EQ(qvtest::readFile(work + QStringLiteral("b_txt.qvc")), QByteArray("MERXGDOC b"));
  EXPECT_FALSE(QFile::exists(work + QStringLiteral("a_doc.qvc")));
  // The log is read after the browser has ended, so its last line is sure to be written. A process
  // that has already stopped would make waitForFinished() return false, hence the check of its
  // state.
  ASSERT_TRUE(browser.state() == QProcess::NotRunning || browser.waitForFinished(10000));
  EXPECT_EQ(qvtest::readFile(browserLog),
            ("1:" + list.handle() + ":" + work + "\n2:b_txt.qvc\n3:END\n").toUtf8());
}

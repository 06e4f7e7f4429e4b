// The body's transfers with the real transfer engine against a loopback
// server, and local parking in real folders.

#include "common/transfer/transfer.h"

#include "body_fixture.h"
#include "bodytext/body_files.h"
#include "bodytext/body_ids.h"
#include "bodytext/body_streams.h"
#include "common/QvCommon.h"
#include "common/services/workfolders.h"
#include "common/transfer/errors.h"
#include "platform/stop.h"
#include "platform/text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>

#include <thread>

namespace bodytest {
namespace {

using namespace qv::body;
using qvtest::RecordedRequest;

// One part of a multipart/form-data request as partsOf cuts it out. filename and contentType stay
// empty for a plain form field; content is the raw bytes, so zero bytes and UTF-8 survive the
// comparison.
struct Part {
  std::string name, filename, contentType, content;
};

// Splits a recorded multipart request at its boundary. The boundary is taken as everything after
// "boundary=", so it has to be unquoted and the last parameter of the header. Content holding the
// delimiter itself would be cut in two.
std::vector<Part> partsOf(const RecordedRequest& r) {
  const std::string type = r.header("Content-Type");
  const std::string delimiter = "--" + type.substr(type.find("boundary=") + 9);
  std::vector<Part> parts;
  size_t pos = r.body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // The closing delimiter is followed by "--" where an ordinary one has CR LF. Without this test
    // the tail of the body would be parsed as another part.
    if (r.body.compare(pos, 2, "--") == 0) break;
    const size_t next = r.body.find(delimiter, pos);
    const std::string piece = r.body.substr(pos, next - pos);
    const size_t headEnd = piece.find("\r\n\r\n");
    // A piece starts with the CR LF that ends the delimiter line, so the head begins at offset 2
    // and runs up to the blank line.
    const std::string head = piece.substr(2, headEnd - 2);
    Part p;
    // Skips the 4 bytes of the blank line and drops the CR LF before the next delimiter, hence 4 +
    // 2 = 6. For a 40-byte piece with headEnd 30 the content is 40 - 30 - 6 = 4 bytes at offset
    // 34.
    p.content = piece.substr(headEnd + 4, piece.size() - headEnd - 6);
    // Returns the value between key=" and the next quote, or an empty string when the key is
    // absent. The first hit counts, and name=" also occurs inside filename=", so the name has to
    // come first in the part's head.
    auto quoted = [&](const std::string& key) {
      const size_t at = head.find(key + "=\"");
      if (at == std::string::npos) return std::string();
      const size_t start = at + key.size() + 2;
      return head.substr(start, head.find('"', start) - start);
    };
    p.name = quoted("name");
    p.filename = quoted("filename");
    const size_t ct = head.find("Content-Type: ");
    // The head ends before the blank line, so a Content-Type on its last line has no CR LF after
    // it. find then gives npos and the huge count makes substr run to the end of the head.
    if (ct != std::string::npos) p.contentType = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);
    parts.push_back(p);
    pos = next;
  }
  return parts;
}

// RTF writes a UTF-16 unit as a signed 16-bit decimal followed by a fallback character. 26085 is
// U+65E5, 26412 is U+672C, and -30050 + 65536 = 35486 is U+8A9E. The last \par closes the second
// paragraph and is not expected to add an empty third one.
const std::string kRtfJapanese = R"({\rtf1\ansi\ansicpg932\deff0{\fonttbl{\f0\fnil\fcharset128 MS Gothic;}})"
                                 R"(\f0\fs20 \u26085?\u26412?\u-30050?\par \b bold\b0\par})";
// Shape of a localID: "body", 17 digits and, if the text was modified when it was saved, a
// trailing "@". The marker is not part of the folder's name.
const QRegularExpression kLocalId(QStringLiteral("^body\\d{17}@?$"));

class TransferTest : public BodyFixture {
 protected:
  // Loads leave their own requests in the server's record, so the uploads are picked out by
  // method.
  std::vector<RecordedRequest> posts() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }
  // Goes through a real load, which also clears the modified flag. The answer stays registered for
  // /body, so a test that saves afterwards registers its own answer first if the upload's reply
  // matters.
  void loadText(const QString& t) {
    server.serve("/body", 200, t.toStdString(), "text/plain; charset=utf-8");
    ctrl->load();
  }
};

// Runs one control through several answers. The content type is matched without regard to case or
// parameters, and anything that isn't RTF is taken as text.
TEST_F(TransferTest, LoadTakesRtfOrUtf8TextByContentType) {
  struct Case {
    const char* contentType;
    std::string body;
    QString text;
  } cases[] = {
      {"text/rtf", kRtfJapanese, QStringLiteral("日本語\nbold")},
      {"Text/RTF; charset=Shift_JIS", kRtfJapanese, QStringLiteral("日本語\nbold")},
      {"text/plain; charset=utf-8", {}, {}},  // filled below: a zero byte inside
      {"text/plain", "", QString()},
      {"application/octet-stream", "ab", QStringLiteral("ab")},  // short: read as 8-bit text
  };
  // Joined from pieces because a single C string literal would end at the zero byte. CR LF is
  // expected to come back as one paragraph break, while the zero character and the text behind it
  // stay.
  cases[2].body = std::string("日本語のテキスト\r\n二行目") + '\0' + "末尾";
  cases[2].text = QStringLiteral("日本語のテキスト\n二行目") + QChar(0) + QStringLiteral("末尾");
  make(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    // Old text and a raised flag make a load that does nothing visible, above all for the empty
    // body, where the field must really be emptied.
    field()->setPlainText(QStringLiteral("old"));
    doc()->setModified(true);
    server.serve("/body", 200, c.body, c.contentType);
    events.clear();
    EXPECT_TRUE(ctrl->load());
    // Compares the whole list, not just the last event, so a load that reported twice would fail
    // here.
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(text(), c.text);
    EXPECT_FALSE(doc()->isModified());
    EXPECT_TRUE(workFolders(tempRoot()).isEmpty());
  }
  EXPECT_TRUE(user.questionsOf("messageBox").empty());
}

TEST_F(TransferTest, SaveSendsBothBodiesAndTheThreeFields) {
  make(1);
  ctrl->setPostName(QStringLiteral("件名"));
  loadText(QStringLiteral("日本語"));
  // The load and the upload share one address, so the answer is swapped between the two.
  server.serve("/body", 200, "OK");
  field()->moveCursor(QTextCursor::End);
  // Typed through key events, so the modified flag is raised by the field itself and not by the
  // test. Mode 1 would send nothing without it.
  QTest::keyClicks(field(), QStringLiteral("abc"));
  field()->textCursor().insertBlock();
  field()->textCursor().insertText(QStringLiteral("二行目"));
  ASSERT_TRUE(doc()->isModified());
  events.clear();
  ctrl->save();
  EXPECT_EQ(lastEvent(), (std::pair{0, 0}));
  const auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  const auto parts = partsOf(sent[0]);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].name, "body.rtf");
  EXPECT_EQ(parts[0].content, "body.rtf");
  EXPECT_EQ(parts[1].name, "body.txt");
  EXPECT_EQ(parts[1].content, "body.txt");
  EXPECT_EQ(parts[2].name, "name");
  EXPECT_EQ(parts[2].content, "件名");
  EXPECT_EQ(parts[3].name, "rtfbody");
  // Compares the last path component alone, so the test doesn't depend on whether the part carries
  // a folder in its filename.
  EXPECT_EQ(QFileInfo(q(parts[3].filename)).fileName(), "body.rtf");
  EXPECT_EQ(parts[3].contentType, "text/rtf; charset=\"UTF-8\"");
  EXPECT_EQ(parts[3].content.rfind("{\\rtf1", 0), 0u);
  // 26085 is U+65E5, the first character of the text. The RTF body carries it as an escape,
  // whereas the plain body below holds it as UTF-8 bytes.
  EXPECT_NE(parts[3].content.find("\\u26085"), std::string::npos);
  EXPECT_EQ(parts[4].name, "plainbody");
  EXPECT_EQ(QFileInfo(q(parts[4].filename)).fileName(), "body.txt");
  EXPECT_EQ(parts[4].contentType, "text/plain; charset=\"UTF-8\"");
  EXPECT_EQ(parts[4].content, "日本語abc\r\n二行目");  // UTF-8, no byte order mark
  EXPECT_FALSE(doc()->isModified());
  EXPECT_TRUE(kLocalId.match(ctrl->localID()).hasMatch()) << ctrl->localID().toStdString();
  // The marker records the state at the moment of saving. The text was modified then, although the
  // successful upload has since cleared the document's flag.
  EXPECT_TRUE(ctrl->localID().endsWith(u'@'));
  EXPECT_TRUE(workFolders(tempRoot()).isEmpty());
}

// Modes 0 and 1 skip the upload of an unmodified text yet still report success with one {0, 0}
// event. Modes 11 and 12 upload regardless.
TEST_F(TransferTest, SaveWithoutEditsSendsNothingUnlessModeAlwaysSaves) {
  for (short mode : {0, 1, 11, 12}) {
    SCOPED_TRACE(mode);
    make(mode);
    ctrl->setLocalID(QStringLiteral("keep"));
    loadText(QStringLiteral("unchanged"));
    // The server outlives the control that make() replaces. Left uncleared, the upload of mode 11
    // would be counted again in the round for mode 12.
    server.clearRequests();
    events.clear();
    ctrl->save();
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{0, 0}}));
    const bool always = mode == 11 || mode == 12;
    EXPECT_EQ(posts().size(), always ? 1u : 0u);
    // A skipped save leaves the localID alone, so a host can't mistake it for a new upload.
    if (!always) {
      EXPECT_EQ(ctrl->localID(), "keep");
    }
    if (always) {
      EXPECT_TRUE(kLocalId.match(ctrl->localID()).hasMatch());
    }
  }
}

// Mode 0 replaces the text, mode 1 inserts at its end and mode 2 at its start. The insertion adds
// no paragraph break of its own: in mode 1 "line" and "Add" end up in the same paragraph.
TEST_F(TransferTest, ApendReplacesOrInsertsForBothAnswerKinds) {
  struct Case {
    bool rtf;
    short mode;
    QString text;
  } cases[] = {
      {true, 0, "Add\nmore"},  {true, 1, "Base\nlineAdd\nmore"},  {true, 2, "Add\nmoreBase\nline"},
      {false, 0, "Add\nmore"}, {false, 1, "Base\nlineAdd\nmore"}, {false, 2, "Add\nmoreBase\nline"},
  };
  make(1);
  for (const Case& c : cases) {
    // apend(0) leaves the modified flag as it was; an insertion sets it, so
    // that a save in mode 1 sends the appended text.
    for (bool modified : {false, true}) {
      SCOPED_TRACE(std::to_string(c.rtf) + " " + std::to_string(c.mode) + " " + std::to_string(modified));
      loadText(QStringLiteral("Base\nline"));
      // A caret inside the word "Base" shows that the insertion point comes from the mode and not
      // from where the user last clicked.
      QTextCursor middle = field()->textCursor();
      middle.setPosition(2);
      field()->setTextCursor(middle);
      if (c.rtf)
        server.serve("/apend", 200, R"({\rtf1\ansi Add\par more\par})", "text/rtf");
      else
        server.serve("/apend", 200, "Add\r\nmore", "text/plain");
      // Has to follow loadText, which clears the flag. Both starting values are tried because an
      // append in mode 0 must neither raise nor clear it.
      doc()->setModified(modified);
      events.clear();
      ctrl->apend(c.mode);
      EXPECT_EQ(lastEvent(), (std::pair{0, 0}));
      EXPECT_EQ(text(), c.text);
      EXPECT_EQ(doc()->isModified(), modified || c.mode > 0);
      EXPECT_EQ(ctrl->checkModify(), modified || c.mode > 0);
      EXPECT_EQ(server.requests().back().path, "/apend");
    }
  }
  // A text answer shorter than 3 bytes stays unconverted and is inserted as
  // 8-bit text, as a load reads it.
  loadText(QStringLiteral("Base"));
  // Two bytes, one below the shortest text that is converted to UTF-16. The BodyFiles conversion
  // test below pins the same boundary with "ab" and result 2.
  server.serve("/apend", 200, "ok", "text/plain");
  ctrl->apend(1);
  EXPECT_EQ(lastEvent(), (std::pair{0, 0}));
  EXPECT_EQ(text(), "Baseok");
}

TEST_F(TransferTest, UploadOverTheSizeLimitShowsMessage800) {
  make(1, 1);
  server.serve("/body", 200, "OK");
  // 700,000 characters give 700,000 bytes of plain text and at least as many of RTF. Together that
  // passes 1,048,576, the 1 MB set by maxlength 1, which the plain text alone would not.
  field()->setPlainText(QString(700000, u'a'));  // RTF and text together exceed 1 MiB
  // Raised after the text is set, so the flag doesn't depend on what filling the field does to it.
  // In mode 1 an unmodified text would never reach the size check.
  doc()->setModified(true);
  ctrl->save();
  EXPECT_EQ(lastEvent(), (std::pair{int(QV_RESULT_LIMIT), 20001}));
  EXPECT_TRUE(posts().empty());
  const auto boxes = user.questionsOf("messageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The up-loaded total of the size of the file exceeds upper bound value (1MB).");
  // A refused upload keeps the flag, so a later save in mode 1 still tries to send the text.
  EXPECT_TRUE(doc()->isModified());
}

TEST_F(TransferTest, ANegativeMaxlengthMeansNoLimit) {
  make(1, 1, -1);
  server.serve("/body", 200, "OK");
  field()->setPlainText(QString(700000, u'a'));  // beyond 1 MiB as RTF and text
  doc()->setModified(true);
  ctrl->save();
  EXPECT_EQ(lastEvent(), (std::pair{0, 0}));
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_TRUE(user.questionsOf("messageBox").empty());
  EXPECT_FALSE(doc()->isModified());
  // The same setting lifts the field's own limit as well, so a negative maxlength acts on typing
  // room and upload size together.
  EXPECT_EQ(field()->textLimit(), std::numeric_limits<int64_t>::max());
}

// maxlength 0: the field's own limit of 64 Ki characters.
TEST_F(TransferTest, ABodyLongerThanTheTextLimitIsRefusedWholeAndTheFieldKept) {
  // One character over the limit of 65536, the smallest length that has to be refused.
  const std::string longText(65537, 'a');
  const std::string longRtf = R"({\rtf1\ansi )" + longText + "}";
  // With CR LF each paragraph break counts one: this one fits exactly.
  std::string fitting;
  // The first line has 4 characters and the other 16383 add a break and 3 letters: 4 + 16383 * 4 =
  // 65536. In bytes it is 4 + 16383 * 5 = 81919, so a check that counted bytes would refuse it
  // wrongly.
  for (int i = 0; i < 65536 / 4; ++i) fitting += i ? "\r\nabc" : "abcd";
  struct Case {
    const char* what;
    short apendMode;  // -1 load
    std::string body;
    const char* type;
    bool refused;
  } cases[] = {
      {"RTF load", -1, longRtf, "text/rtf", true},
      {"text load", -1, longText, "text/plain", true},
      {"RTF append", 1, R"({\rtf1\ansi )" + std::string(65530, 'b') + "}", "text/rtf", true},
      {"text append", 2, std::string(65530, 'b'), "text/plain", true},
      {"text of CR LF lines at the limit", -1, fitting, "text/plain", false},
  };
  make(1, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    field()->setPlainText(QStringLiteral("keep these edits"));
    doc()->setModified(true);
    server.serve(c.apendMode < 0 ? "/body" : "/apend", 200, c.body, c.type);
    user.clear();
    c.apendMode < 0 ? ctrl->load() : ctrl->apend(c.apendMode);
    if (!c.refused) {
      EXPECT_EQ(lastEvent(), (std::pair{0, 0}));
      EXPECT_EQ(field()->textLength(), 65536);
      continue;
    }
    // The download itself succeeded; the pair is the one used for a body that is too large, and
    // the box shows the matching download message.
    EXPECT_EQ(lastEvent(), (std::pair{int(QV_RESULT_LIMIT), int(qv::transfer::code::kDownloadTooLarge)}));
    const auto boxes = user.questionsOf("messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Failed to download.\nThe received data exceeds the upper bound value.");
    EXPECT_EQ(text(), "keep these edits");
    EXPECT_TRUE(doc()->isModified());
  }
  EXPECT_TRUE(workFolders(tempRoot()).isEmpty());
}

// The page ends (its time limit, a signal) while a long body is read: the
// load ends promptly with the page-ended pair and leaves the field as it was.
TEST_F(TransferTest, TheStopEndsALongLoadPromptly) {
  // Every one of the 60,000 paragraphs refers to the list table through \ls1, which keeps the RTF
  // reader busy with list work as well as text.
  std::string list = R"({\rtf1\ansi{\*\listtable{\list\listid7{\listlevel\levelnfc0{\leveltext\'02\'00.;}}}})"
                     R"({\*\listoverridetable{\listoverride\listid7\ls1}})";
  for (int i = 0; i < 60000; ++i) list += "\\pard\\ls1\\ilvl0 item " + std::to_string(i) + "\\par\n";
  list += "}";
  std::string lines;
  // Comes to almost 20 million bytes. The larger maxlength below keeps the size refusal out of the
  // way, since that would report QV_RESULT_LIMIT where the stop is expected.
  for (int i = 0; i < 1500000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string body;
    const char* type;
  } cases[] = {{"RTF", list, "text/rtf"}, {"text", lines, "text/plain"}};
  make(1, 1, 64);
  ctrl->setErrormsg(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    field()->setPlainText(QStringLiteral("keep"));
    // waitForRequests(1) below counts recorded requests. With the first case's request still
    // there, the second round would raise the stop before its download began.
    server.clearRequests();
    server.serve("/body", 200, c.body, c.type);
    // Raised once the server has sent the body: during the read, or at the
    // very end of the download.
    std::thread page([this] {
      if (server.waitForRequests(1, std::chrono::seconds(60))) qv::requestStop();
    });
    QElapsedTimer clock;
    clock.start();
    ctrl->load();
    // Read before the join, so the time covers the load alone.
    const qint64 ms = clock.elapsed();
    // Joined before the stop is cleared. In the other order the thread could raise it again
    // afterwards and end the next case's load.
    page.join();
    qv::clearStop();
    EXPECT_EQ(lastEvent(), (std::pair{int(QV_RESULT_CANCELLED), int(qv::transfer::code::kPageEnded)}));
    EXPECT_LT(ms, 30000);
    EXPECT_EQ(text(), "keep");
  }
}

// Finds the file relative to this source file, so the source tree has to be present where it was
// compiled. An unreadable fixture gives an empty array, which the caller asserts against.
QByteArray officeFixture(const char* name) {
  QFile f(QFileInfo(QStringLiteral(__FILE__)).absolutePath() +
          QStringLiteral("/../../rtf/tests/fixtures/rtf/") + QString::fromUtf8(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bodies LibreOffice wrote (a table; text in the document's default font,
// \deff3) survive load, an edit and a save: LibreOffice reads the saved RTF
// back with its table and font.
TEST_F(TransferTest, OfficeSuiteBodiesKeepTheirTableAndFontThroughASave) {
  // Looked up before a control is made, so a machine without the program skips the test at no
  // cost.
  const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (soffice.isEmpty()) GTEST_SKIP() << "LibreOffice is not installed";
  make(1, 1);
  struct Case {
    const char* file;
    QStringList inHtml;
  } cases[] = {
      {"officesuite_table.rtf",
       {"<table", "alpha", "second row", "Liberation Serif", "After the table edited"}},
      {"officesuite_serif.rtf", {"<font face=\"Liberation Serif, serif\">Second paragraph. edited</font>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QByteArray rtf = officeFixture(c.file);
    ASSERT_FALSE(rtf.isEmpty());
    // Drops the previous file's upload, so that exactly one POST is expected in each round.
    server.clearRequests();
    server.serve("/body", 200, rtf.toStdString(), "text/rtf");
    ctrl->load();
    ASSERT_EQ(lastEvent(), (std::pair{0, 0}));
    QTextCursor end(doc());
    end.movePosition(QTextCursor::End);
    // Typing goes to the field's own caret, so the cursor moved to the end has to be handed back
    // first. " edited" then joins the last paragraph, as the expected HTML shows.
    field()->setTextCursor(end);
    QTest::keyClicks(field(), QStringLiteral(" edited"));
    server.serve("/body", 200, "OK");
    ctrl->save();
    ASSERT_EQ(posts().size(), 1u);
    std::string saved;
    for (const Part& p : partsOf(posts()[0]))
      if (p.name == "rtfbody") saved = p.content;
    ASSERT_FALSE(saved.empty());
    const QString dir = env.file(QStringLiteral("office"));
    QDir().mkpath(dir);
    qvtest::writeFile(dir + QStringLiteral("/saved.rtf"), QByteArray::fromStdString(saved));
    QProcess office;
    office.setWorkingDirectory(dir);
    // A profile of its own inside the temporary folder keeps the run apart from the user's
    // settings and from an instance that is already open.
    office.start(soffice,
                 {QStringLiteral("--headless"),
                  QStringLiteral("-env:UserInstallation=file://") + dir + QStringLiteral("/profile"),
                  QStringLiteral("--convert-to"), QStringLiteral("html"), QStringLiteral("saved.rtf")});
    // Allows three minutes, as a first start also has to create the profile.
    ASSERT_TRUE(office.waitForFinished(180000));
    QFile html(dir + QStringLiteral("/saved.html"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    // The HTML writer may wrap lines inside a sentence. simplified() turns each run of white space
    // into one space, so the expected strings match wherever the wraps fall.
    const QString text = QString::fromUtf8(html.readAll()).simplified();
    for (const QString& needle : c.inHtml) EXPECT_TRUE(text.contains(needle)) << needle.toStdString();
  }
}

// Mode 1 skips an unmodified text, so this works because the insertion itself raises the flag.
// Nothing is typed here and the test doesn't set the flag.
TEST_F(TransferTest, AnAppendIntoAnUnmodifiedTextIsSentByTheNextSave) {
  make(1);
  loadText(QStringLiteral("Base"));
  ASSERT_FALSE(doc()->isModified());
  server.serve("/apend", 200, "Reply", "text/plain");
  ctrl->apend(1);
  server.serve("/body", 200, "OK");
  ctrl->save();
  ASSERT_EQ(posts().size(), 1u);
  const auto parts = partsOf(posts()[0]);
  const auto plain =
      std::find_if(parts.begin(), parts.end(), [](const Part& p) { return p.name == "plainbody"; });
  // Guards the dereference below: a request without the plain body ends the test here.
  ASSERT_NE(plain, parts.end());
  EXPECT_EQ(plain->content, "BaseReply");
}

TEST_F(TransferTest, LocalSaveAndLoadWithTheModifiedMarker) {
  make(1);
  // A path given by the host is refused without this, as the first cases of the next test show.
  ctrl->setLocalFilesTrusted(true);
  const QString park = env.file("park");
  ASSERT_TRUE(QDir().mkpath(park));
  struct Case {
    QString path;
    bool modified;
  } cases[] = {{park, true}, {park + "/", false}, {QString(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    field()->setPlainText(QStringLiteral("parked 本文"));
    doc()->setModified(c.modified);
    ctrl->localSave(c.path);
    EXPECT_EQ(lastEvent(), (std::pair{0, 0}));
    const QString id = ctrl->localID();
    EXPECT_TRUE(kLocalId.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id.endsWith(u'@'), c.modified);
    EXPECT_EQ(doc()->isModified(), c.modified);  // localSave leaves it
    // An empty path parks below the control's temp root. The folder's name is the localID without
    // its marker: "body20240101000000000@" lies in "body20240101000000000/".
    const QString folder =
        (c.path.isEmpty() ? tempRoot() : park + "/") + id.chopped(c.modified ? 1 : 0) + "/";
    EXPECT_TRUE(QFile::exists(folder + "body.rtf"));
    EXPECT_TRUE(qv::workfolders::isParked(folder));
    // body.txt stays UTF-16 in a parked folder.
    EXPECT_EQ(qvtest::readFile(folder + "body.txt").left(4), QByteArray("p\0a\0", 4));

    // Text and flag are both set to the opposite of what was parked, so the load has to restore
    // each of them. The flag comes back from the marker in the localID.
    field()->setPlainText(QStringLiteral("other"));
    doc()->setModified(!c.modified);
    ctrl->setLocalID(id);
    ctrl->localLoad(c.path);
    EXPECT_EQ(lastEvent(), (std::pair{0, 0}));
    EXPECT_EQ(text(), "parked 本文");
    EXPECT_EQ(doc()->isModified(), c.modified);
  }
  // Two of the three cases parked here; the one with the empty path went to the temp root.
  EXPECT_EQ(workFolders(park).size(), 2u);  // both forms of the path name one place

  // Parked folders outlive the sweep of later transfers: one made two days
  // ago is still there after the next work folder is made beside it.
  const QString old = park + "/body20000101000000000";
  // A folder that was really parked is renamed, so it keeps the contents localSave gave it and
  // differs in name alone.
  ASSERT_TRUE(QDir().rename(park + "/" + workFolders(park).first(), old));
  char16_t out[260] = {};
  ASSERT_EQ(tempDirMake(qv::u16(park + "/"), u"body", out), 1);
  EXPECT_TRUE(QFileInfo(old).isDir());
}

// Trust is checked before the localID: an untrusted load with a well-formed id reports the trust
// code. The id is then judged without its marker, so "@" counts as empty and "..@" as the parent
// folder, and neither reaches the disk as a path.
TEST_F(TransferTest, LocalFailuresAndRefusals) {
  make(1);
  field()->setPlainText(QStringLiteral("keep"));
  const QString park = env.file("park");
  ASSERT_TRUE(QDir().mkpath(park));
  struct Case {
    const char* what;
    bool trusted;
    bool save;
    QString localID;
    QString path;
    std::pair<int, int> result;
  } cases[] = {
      {"folders need trust", false, true, "", park, {3, code::LocalFolderNotTrusted}},
      {"loading too", false, false, "body20240101000000000", park, {3, code::LocalFolderNotTrusted}},
      {"empty localID", true, false, "", park, {3, code::NoLocalId}},
      {"only the marker", true, false, "@", park, {3, code::NoLocalId}},
      {"a separator", true, false, "../body20240101000000000", park, {3, code::NoLocalId}},
      {"a parent", true, false, "..@", park, {3, code::NoLocalId}},
      {"missing folder", true, false, "body20240101000000000@", park, {3, code::EditorRead}},
      {"the base is a file", true, true, "", env.file("afile"), {3, code::WorkFolder}},
  };
  // The table above holds just the path. The file has to exist before the last case runs, so that
  // no work folder can be made below it.
  qvtest::writeFile(env.file("afile"), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctrl->setLocalFilesTrusted(c.trusted);
    ctrl->setLocalID(c.localID);
    // Cleared for each case, so a failed load that marked the text as modified would show up
    // below.
    doc()->setModified(false);
    user.clear();
    c.save ? ctrl->localSave(c.path) : ctrl->localLoad(c.path);
    EXPECT_EQ(lastEvent(), c.result);
    // The control's own failures show message 820 with their code.
    const auto boxes = user.questionsOf("messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("The system  error occurred.（%1）\nPlease contact the manager.")
                                 .arg(c.result.second));
    EXPECT_EQ(text(), "keep");
    // A read that changed nothing leaves the flag as it was.
    EXPECT_FALSE(doc()->isModified());
  }
  EXPECT_TRUE(workFolders(park).isEmpty());
}

// Three failures in a row on one text: an HTTP error on load, an answer the field can't read, and
// an HTTP error on save. Each must leave the edits both visible and modified.
TEST_F(TransferTest, ServerFailuresPassThroughAndLeaveTheText) {
  make(1);
  ctrl->setErrormsg(1);  // no boxes, events still fire
  field()->setPlainText(QStringLiteral("keep"));
  doc()->setModified(true);
  server.serve("/body", 404, "");
  ctrl->load();
  EXPECT_EQ(lastEvent(), (std::pair{int(QV_RESULT_HTTP_STATUS), 404}));
  EXPECT_EQ(text(), "keep");
  EXPECT_TRUE(doc()->isModified());
  // An RTF answer that is not RTF: the field cannot read it and the edits
  // on screen stay modified, so a save in mode 1 still sends them.
  server.serve("/body", 200, "plain words", "text/rtf");
  ctrl->load();
  EXPECT_EQ(lastEvent(), (std::pair{3, int(code::EditorRead)}));
  EXPECT_EQ(text(), "keep");
  EXPECT_TRUE(doc()->isModified());
  server.serve("/body", 500, "");
  // Reaches the server because the flag survived the two failed loads; in mode 1 the save would
  // otherwise send nothing and report {0, 0}.
  ctrl->save();
  EXPECT_EQ(lastEvent(), (std::pair{int(QV_RESULT_HTTP_STATUS), 500}));
  EXPECT_TRUE(doc()->isModified());
  EXPECT_TRUE(workFolders(tempRoot()).isEmpty());
  EXPECT_TRUE(user.questionsOf("messageBox").empty());
}

TEST_F(TransferTest, ABodyBeyondItsCeilingIsRefusedAndLeavesNothing) {
  make(1);
  ctrl->setErrormsg(1);
  field()->setPlainText(QStringLiteral("keep"));
  qvtest::Reply huge;
  // One byte above the ceiling. The result is the same pair as for a text beyond the field's
  // limit, so a host can't tell the two refusals apart by the event.
  huge.generatedSize = static_cast<uint64_t>(qv::transfer::kBodyCeiling) + 1;
  huge.contentType = "text/plain";
  server.serve("/body", std::move(huge));
  ctrl->load();
  EXPECT_EQ(lastEvent(), (std::pair{int(QV_RESULT_LIMIT), int(qv::transfer::code::kDownloadTooLarge)}));
  EXPECT_EQ(text(), "keep");
  EXPECT_TRUE(workFolders(tempRoot()).isEmpty());
}

TEST_F(TransferTest, TheDebugSwitchKeepsTheWorkFolders) {
  char16_t ini[260] = {};
  ASSERT_EQ(iniDirMake(ini), 1);
  ASSERT_EQ(SetIniDebug(1), 1);
  // Mode 11 uploads the unmodified text, so the load and the save leave one folder each.
  make(11);
  loadText(QStringLiteral("debug body"));
  server.serve("/body", 200, "OK");
  ctrl->save();
  EXPECT_EQ(lastEvent(), (std::pair{0, 0}));
  // entryList sorts by name, and the digits in the names grow with time, so kept[0] is the load's
  // folder and kept[1] the save's.
  const QStringList kept = workFolders(tempRoot());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(QFile::exists(tempRoot() + kept[0] + "/body.dat"));
  EXPECT_EQ(qvtest::readFile(tempRoot() + kept[1] + "/body.txt"), "debug body");  // converted to UTF-8
  // The names match exactly because the text was not modified, so the localID carries no marker.
  EXPECT_EQ(ctrl->localID(), kept[1]);  // a save names its folder too
  ASSERT_EQ(SetIniDebug(0), 1);
}

// A text body far beyond the text limit is refused before it is converted:
// the kept download is still the server's UTF-8.
TEST_F(TransferTest, ATextBodyBeyondTheLimitIsRefusedBeforeItIsConverted) {
  char16_t ini[260] = {};
  ASSERT_EQ(iniDirMake(ini), 1);
  ASSERT_EQ(SetIniDebug(1), 1);
  make(1, 1, 0);  // 64 Ki characters
  ctrl->setErrormsg(1);
  // Four times the limit of 65536 characters, 262,144 bytes of ASCII.
  const std::string body(4 * 65536, 'a');
  server.serve("/body", 200, body, "text/plain");
  ctrl->load();
  EXPECT_EQ(lastEvent(), (std::pair{int(QV_RESULT_LIMIT), int(qv::transfer::code::kDownloadTooLarge)}));
  const QStringList kept = workFolders(tempRoot());
  ASSERT_EQ(kept.size(), 1u);
  // As UTF-16 the file would have grown to at least 524,288 bytes, so an unchanged size proves
  // that the refusal came first.
  EXPECT_EQ(QFileInfo(tempRoot() + kept[0] + "/body.dat").size(), qint64(body.size()));
  ASSERT_EQ(SetIniDebug(0), 1);
}

TEST(BodyFiles, ConversionsConvertEveryByteInPlace) {
  qvtest::TempEnv env;
  const QString f = env.file("body.txt");
  // The inputs with zero bytes carry an explicit length, as QByteArray would otherwise stop at the
  // first zero. A byte order mark is converted when present (EF BB BF to FF FE) and not added when
  // absent.
  struct Case {
    QByteArray in;
    bool toUtf8;
    QByteArray out;
    int result;  // Utf8Conversion, or 1/0 for the other direction
  } cases[] = {
      {QByteArray("a\0\0\0b\0", 6), true, QByteArray("a\0b", 3), 1},  // past a zero unit
      {QByteArray("x"), true, QByteArray("x"), 1},                    // shorter than 2 bytes
      {QByteArray("\xE6\x97\xA5\0z", 5), false, QByteArray("\xE5\x65\0\0z\0", 6), 1},
      {QByteArray("\xEF\xBB\xBFok"), false, QByteArray("\xFF\xFEo\0k\0", 6), 1},
      {QByteArray("ab"), false, QByteArray("ab"), 2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(qvtest::writeFile(f, c.in));
    const int r = c.toUtf8 ? int(Utf16ToUtf8File(f)) : int(Utf8ToUtf16File(f));
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(qvtest::readFile(f), c.out);
    // The conversion has to leave the folder with the one file it was given, whatever it used on
    // the way.
    EXPECT_EQ(QDir(env.path()).entryList(QDir::Files), QStringList{"body.txt"});  // no temporary left
  }
  EXPECT_FALSE(Utf16ToUtf8File(env.file("missing")));
  EXPECT_EQ(Utf8ToUtf16File(env.file("missing")), Utf8Conversion::Failed);
}

// Both files of a save, each failure told apart: the text file is written
// on a worker while the RTF is written here.
TEST(BodyFiles, SaveBodyWritesBothFilesAndTellsWhichFailed) {
  qvtest::TempEnv env;
  QTextEdit edit;
  edit.setPlainText(QStringLiteral("日本語\nabc"));
  // Its folder is never created, so neither writer can open a file there.
  const QString missing = env.file("missing/x");
  struct Case {
    QString rtf, text;
    SaveKind kind;
    BodySaveFailure failure;
    QByteArray textBytes;  // when written
  } cases[] = {
      {env.file("a.rtf"), env.file("a.txt"), SaveKind::Utf8Text, BodySaveFailure::None,
       QByteArray("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\nabc")},
      {env.file("b.rtf"), env.file("b.txt"), SaveKind::Text, BodySaveFailure::None,
       QByteArray("\xE5\x65\x2C\x67\x9E\x8A\r\0\n\0a\0b\0c\0", 16)},
      {missing, env.file("c.txt"), SaveKind::Utf8Text, BodySaveFailure::Rtf, {}},
      {env.file("d.rtf"), missing, SaveKind::Utf8Text, BodySaveFailure::Text, {}},
      {missing, missing, SaveKind::Text, BodySaveFailure::Rtf, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SaveBody(edit, c.rtf, c.text, c.kind, {.codePage = 932}), c.failure);
    // A failed text file doesn't hold back the RTF, so it is checked in that case too.
    if (c.failure != BodySaveFailure::Rtf) {
      EXPECT_TRUE(qvtest::readFile(c.rtf).startsWith("{\\rtf1\\ansi"));
    }
    if (c.failure == BodySaveFailure::None) {
      EXPECT_EQ(qvtest::readFile(c.text), c.textBytes);
    }
  }
}

}  // namespace
}  // namespace bodytest

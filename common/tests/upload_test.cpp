// nHttpUpload against the loopback server: the exact request, statuses and
// the 400 message, limits, local file failures, retries.

#include "common/QvCommon.h"
#include "common/services/catalog.h"
#include "common/tests/network_failures.h"
#include "platform/format.h"
#include "platform/interaction.h"
#include "platform/text.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>

using qvtest::HttpServer;
using qvtest::Reply;

namespace {

// 29 hyphens and 14 characters. The Content-Type header names the boundary with 27 hyphens,
// because multipart puts two more in front of it on each delimiter line.
const std::string kDelimiter = "-----------------------------7d52c138280a6a\r\n";
// Two hyphens after the boundary end the whole body; this line comes once, after the last part.
const std::string kClosing = "-----------------------------7d52c138280a6a--\r\n";

// Starts from a zeroed entry and fills both slots, whose size of 260 is passed on so that the text
// is kept within them.
QvRequestEntry field(const QString& name, const QString& value) {
  QvRequestEntry e{};
  qv::toU16Slot(name, e.name, 260);
  qv::toU16Slot(value, e.value, 260);
  return e;
}

// Type and field name may stay empty. The request then says application/octet-stream and the field
// name nothing, as the second file of RequestBytesMatchTheLayout shows.
QvFileRequestEntry file(const QString& name, const QString& type = {}, const QString& fieldName = {}) {
  QvFileRequestEntry e{};
  qv::toU16Slot(name, e.fileName, 256);
  qv::toU16Slot(type, e.contentType, 256);
  qv::toU16Slot(fieldName, e.fieldName, 256);
  return e;
}

// Name and value must be given in UTF-8, as they travel. A blank line parts the header from the
// value, and the CRLF after the value belongs to the layout, not to the value.
std::string fieldPart(const std::string& name, const std::string& value) {
  return kDelimiter + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

class UploadTest : public ::testing::Test {
 protected:
  struct Upload {
    QvUploadResult result{};
    // -1 can't be taken for the 0 of a success.
    int32_t returned = -1;
  };

  // Passes each table with its own length, so an empty list arrives as a count of 0. The return
  // value is kept beside the filled result for tests that check both.
  Upload upload(const std::string& url, const std::vector<QvFileRequestEntry>& files,
                const std::vector<QvRequestEntry>& fields, int32_t maxTotal = -1, int16_t silent = 1) {
    Upload u;
    const QString qurl = QString::fromStdString(url);
    u.returned = nHttpUpload(nullptr, qv::u16(base), u"/tmp/log/x.log", 1, silent, 1000000, 0, qv::u16(qurl),
                             static_cast<int32_t>(files.size()), files.data(), maxTotal,
                             static_cast<int32_t>(fields.size()), fields.data(), &u.result);
    return u;
  }

  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  HttpServer server;
  // Ends with a slash because file names are appended to it directly, here and in the expected
  // request.
  QString base = env.file(QStringLiteral("files")) + QLatin1Char('/');
  // The request carries the full local path as the file name, in UTF-8, so the expected bytes are
  // built from this form.
  std::string baseUtf8 = base.toStdString();
};

}  // namespace

TEST_F(UploadTest, RequestBytesMatchTheLayout) {
  std::string blob(70000, '\0');  // several packets
  // 31 is odd, so the bytes run through all 256 values before they repeat: zero, CR and LF are
  // among them, and a body treated as text would not compare equal.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("a.txt"), "abc"));
  ASSERT_TRUE(
      qvtest::writeFile(base + QStringLiteral("\u65e5\u672c.bin"), QByteArray(blob.data(), blob.size())));
  // An empty file passes here because the URL has Body in it; EmptyFileOnlyForBodyUrls shows the
  // refusal without it.
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("empty"), ""));
  server.serve("/saveBody", 200, "ok");

  const std::vector<QvRequestEntry> fields = {
      field(QStringLiteral("dir"), QStringLiteral("x")),
      field(QStringLiteral("\u00dc"), QStringLiteral("\u00dc")),
  };
  const std::vector<QvFileRequestEntry> files = {
      file(QStringLiteral("a.txt"), QStringLiteral("text/plain"), QStringLiteral("attach[0]")),
      file(QStringLiteral("\u65e5\u672c.bin")),
      file(QStringLiteral("empty"), QStringLiteral("text/plain"), QStringLiteral("infofile")),
  };
  const std::string url = server.url("/saveBody?id=1");
  const Upload u = upload(url, files, fields);
  EXPECT_EQ(u.returned, 0);
  EXPECT_EQ(u.result.type, 0);
  EXPECT_EQ(u.result.code, 0);

  // Fields come before files, each group in the order of its table. The empty file keeps its blank
  // line and its closing CRLF with nothing between them.
  const std::string expected =
      fieldPart("dir", "x") + fieldPart("\xc3\x9c", "\xc3\x9c") +  //
      kDelimiter + "Content-Disposition: form-data; name=\"attach[0]\"; filename=\"" + baseUtf8 +
      "a.txt\"\r\nContent-Type: text/plain\r\n\r\nabc\r\n" +  //
      kDelimiter + "Content-Disposition: form-data; name=\"nothing\"; filename=\"" + baseUtf8 +
      "\xe6\x97\xa5\xe6\x9c\xac.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + blob + "\r\n" +  //
      kDelimiter + "Content-Disposition: form-data; name=\"infofile\"; filename=\"" + baseUtf8 +
      "empty\"\r\nContent-Type: text/plain\r\n\r\n\r\n" + kClosing;

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/saveBody?id=1");
  EXPECT_TRUE(r.bodyComplete);
  // The sizes are compared first for a readable number; the bodies go through EXPECT_TRUE so that
  // a mismatch doesn't print 70,000 binary bytes.
  EXPECT_EQ(r.body.size(), expected.size());
  EXPECT_TRUE(r.body == expected);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(r.header("Content-Type"),
            "multipart/form-data; boundary=---------------------------7d52c138280a6a");
  // The header goes out under the name Refer and holds the full URL with its query; the standard
  // spelling must not appear beside it.
  EXPECT_EQ(r.header("Refer"), url);
  EXPECT_EQ(r.header("Proxy-Connection"), "Keep-Alive");
  EXPECT_EQ(r.header("User-Agent"), "QvCommon");
  // libcurl adds Expect: 100-continue to larger bodies by itself and may then wait for an interim
  // answer before it sends the body.
  EXPECT_FALSE(r.hasHeader("Expect"));
  EXPECT_FALSE(r.hasHeader("Referer"));
}

TEST_F(UploadTest, FieldsOnlyBodyAndLength) {
  server.serve("/save", 200, "ok");
  const Upload u = upload(server.url("/save"), {},
                          {field(QStringLiteral("a"), QStringLiteral("1")),
                           field(QStringLiteral("b"), QStringLiteral("\u00dc"))});
  EXPECT_EQ(u.result.type, 0);
  const std::string expected = fieldPart("a", "1") + fieldPart("b", "\xc3\x9c") + kClosing;
  // at() throws when no request arrived, which fails the test instead of reading past the end.
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.body, expected);
  // Six field elements in UTF-8 plus 47: the closing line.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size()));
  // The first part has 92 bytes and the second 93, as its value takes two bytes in UTF-8; with the
  // closing line the length is 232.
  EXPECT_EQ(expected.size(), fieldPart("a", "1").size() + fieldPart("b", "\xc3\x9c").size() + 47);
}

TEST_F(UploadTest, StatusHandling) {
  struct Case {
    int status;
    int32_t type;
  };
  // Anything from 200 to 299 is a success with code 0, even 201; the other statuses give type 6
  // with the status itself as the code.
  for (const Case c : {Case{200, 0}, Case{201, 0}, Case{299, 0}, Case{302, 6}, Case{404, 6}, Case{500, 6}}) {
    SCOPED_TRACE(c.status);
    server.clearRequests();
    Reply r;
    r.status = c.status;
    r.body = "answer";
    // The redirect has a real destination on the same server, so following it would show as a
    // second request.
    if (c.status == 302) r.redirectTo = server.url("/elsewhere");
    server.serve("/s", r);
    const Upload u = upload(server.url("/s"), {}, {field(QStringLiteral("a"), QStringLiteral("1"))});
    EXPECT_EQ(u.result.type, c.type);
    EXPECT_EQ(u.result.code, c.type ? c.status : 0);
    EXPECT_EQ(u.result.attempts, 0);
    // The server did send a text, but these statuses don't pass it on;
    // BadRequestCarriesTheAnswerText covers the one that does.
    EXPECT_EQ(u.result.message[0], 0);
    EXPECT_EQ(server.requestCount(), 1u);  // one attempt, no redirect followed
  }
  EXPECT_TRUE(user.questions().empty());
}

TEST_F(UploadTest, AnAnswerCutShortKeepsItsStatus) {
  // The server has the whole request and answers; its answer's body is cut.
  // The status decides (a success is not sent again), and nothing is retried.
  struct Case {
    int status;
    int32_t type;
  };
  for (const Case c : {Case{200, 0}, Case{201, 0}, Case{500, 6}, Case{404, 6}}) {
    SCOPED_TRACE(c.status);
    server.clearRequests();
    Reply cut;
    cut.status = c.status;
    cut.body = std::string(5000, 'a');
    // The connection closes after 10 of 5,000 bytes. Taken as a connection failure, this would
    // start the retries and send the form again.
    cut.closeAfter = 10;
    server.serve("/cut", cut);
    const Upload u = upload(server.url("/cut"), {}, {field(QStringLiteral("a"), QStringLiteral("1"))});
    EXPECT_EQ(u.result.type, c.type);
    EXPECT_EQ(u.result.code, c.type ? c.status : 0);
    EXPECT_EQ(u.result.attempts, 0);
    EXPECT_EQ(server.requestCount(), 1u);
  }
  EXPECT_TRUE(user.questions().empty());
}

TEST_F(UploadTest, BadRequestCarriesTheAnswerText) {
  const QString german = QStringLiteral("Ung\u00fcltige Anfrage \u65e5\u672c");
  const QString utf16 = QStringLiteral("bad \u00fc");
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
    QString want;
  };
  // Five UTF-16 units make 10 bytes. The length is given because the ASCII letters have a zero
  // byte each, which would end a plain C string early.
  const std::string utf16Bytes(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
  const std::string sjis = "\x93\xfa\x96\x7b";  // "日本" in Shift-JIS
  // The charset may stand in quotes, and an answer without one is read as UTF-16. The message slot
  // has 260 units including the terminator, so 259 of the 1,000 letters remain.
  const Case cases[] = {
      {"declared utf-8", "text/plain; charset=UTF-8", german.toStdString(), german},
      {"declared quoted shift_jis", "text/html; charset=\"Shift_JIS\"", sjis, QStringLiteral("\u65e5\u672c")},
      {"no charset: UTF-16 code units", "text/plain", utf16Bytes, utf16},
      {"long answer is cut", "text/plain; charset=utf-8", std::string(1000, 'x'),
       QString(259, QLatin1Char('x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/bad", 400, c.body, c.contentType);
    const Upload u = upload(server.url("/bad"), {}, {});
    EXPECT_EQ(u.result.type, 6);
    EXPECT_EQ(u.result.code, 400);
    EXPECT_EQ(qv::fromU16Slot(u.result.message, 260), c.want);
  }
}

TEST_F(UploadTest, RefusedConnectionRetriesFourTimesThenAsks) {
  const std::string url = "http://127.0.0.1:" + std::to_string(qvtest::refusedPort()) + "/x";
  // The answers are used in order: Retry after the first series starts a second one, and Cancel
  // ends that.
  user.answerNext(qv::answer::Retry);
  user.answerNext(qv::answer::Cancel);
  const Upload u = upload(url, {}, {field(QStringLiteral("a"), QStringLiteral("1"))});
  EXPECT_EQ(u.result.type, 2);
  EXPECT_EQ(u.result.code, 12029);
  // 4 and not 8 after two series: the count starts again with each of them.
  EXPECT_EQ(u.result.attempts, 4);
  ASSERT_EQ(user.questions().size(), 2u);
  EXPECT_EQ(user.questions()[0].text,
            qv::formatMessage(qv::loadText(404, 1), {12029}) + qv::loadText(402, 1));
  EXPECT_EQ(user.questions()[0].caption, QStringLiteral("Qv ActiveX"));
}

TEST_F(UploadTest, LimitsBeforeAnyNetworkWork) {
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("a"), "12345"));
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("b"), "678"));
  server.serve("/save", 200, "ok");
  const std::string url = server.url("/save");

  // 10,001 files are refused at once; 10,000 pass the count (and here meet
  // the size limit, still before the network).
  std::vector<QvFileRequestEntry> many(10001, file(QStringLiteral("a")));
  Upload u = upload(url, many, {});
  EXPECT_EQ(u.result.type, 1);
  EXPECT_EQ(u.result.code, 20002);
  many.pop_back();
  // 10,000 times 5 bytes are 50,000, one more than allowed: a file named again is added again.
  u = upload(url, many, {}, 49999);
  EXPECT_EQ(u.result.type, 1);
  EXPECT_EQ(u.result.code, 20001);
  // 5 and 3 bytes are 8, one beyond the limit of 7.
  u = upload(url, {file(QStringLiteral("a")), file(QStringLiteral("b"))}, {}, 7);
  EXPECT_EQ(u.result.type, 1);
  EXPECT_EQ(u.result.code, 20001);
  // One missing file refuses the whole upload, though the first one could be sent.
  u = upload(url, {file(QStringLiteral("a")), file(QStringLiteral("missing"))}, {});
  EXPECT_EQ(u.result.type, 3);
  EXPECT_EQ(u.result.code, 20005);
  EXPECT_EQ(server.requestCount(), 0u);

  // Exactly the total, and no limit at all, are accepted.
  EXPECT_EQ(upload(url, {file(QStringLiteral("a")), file(QStringLiteral("b"))}, {}, 8).result.type, 0);
  EXPECT_EQ(upload(url, {file(QStringLiteral("a"))}, {}, -1).result.type, 0);
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(UploadTest, EmptyFileOnlyForBodyUrls) {
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("empty"), ""));
  server.serve("/attach", 200, "ok");
  // The word counts anywhere in the URL, here in the middle of a path segment.
  server.serve("/xbodyx", 200, "ok");
  Upload u = upload(server.url("/attach"), {file(QStringLiteral("empty"))}, {});
  EXPECT_EQ(u.result.type, 4);
  // The code is the same as for a total that is too large; only the type, 4 instead of 1, tells
  // the two apart.
  EXPECT_EQ(u.result.code, 20001);
  u = upload(server.url("/xbodyx"), {file(QStringLiteral("empty"))}, {});
  EXPECT_EQ(u.result.type, 0);
}

TEST_F(UploadTest, FileHeldOpenByAnotherProgram) {
  const QString path = base + QStringLiteral("doc.odt");
  ASSERT_TRUE(qvtest::writeFile(path, "content"));
  server.serve("/save", 200, "ok");

  // A flock belongs to the open file description, so this descriptor conflicts with a later open
  // in the same process just as another program's would.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Upload u = upload(server.url("/save"), {file(QStringLiteral("doc.odt"))}, {});
  EXPECT_EQ(u.result.type, 3);
  EXPECT_EQ(u.result.code, 20009);
  ::close(fd);

  // Closing the descriptor released the lock, so the same upload now goes through.
  u = upload(server.url("/save"), {file(QStringLiteral("doc.odt"))}, {});
  EXPECT_EQ(u.result.type, 0);
  EXPECT_TRUE(user.questions().empty());
}

TEST_F(UploadTest, NullTablesGiveClearResults) {
  QvUploadResult r{};
  // Two files are announced without a table, so the call has to return before it looks at an
  // entry.
  EXPECT_EQ(nHttpUpload(nullptr, nullptr, nullptr, 1, 1, 0, 0, nullptr, 2, nullptr, -1, 0, nullptr, &r), 2);
  // With both counts at 0 the null tables are in order; what is missing now is the base folder and
  // the URL.
  EXPECT_EQ(nHttpUpload(nullptr, nullptr, nullptr, 1, 1, 0, 0, nullptr, 0, nullptr, -1, 0, nullptr, &r), 2);
  EXPECT_EQ(r.code, 20001);
}

TEST_F(UploadTest, NetworkFailuresEndWithClearPairs) {
  Reply hang;
  hang.neverAnswer = true;
  server.serve("/hang", hang);
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("a"), QByteArray(100000, 'a')));

  for (const auto& c : qvtest::networkFailures(server)) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop, so the time-out set for one case is undone before the next.
    std::optional<qvtest::EnvGuard> timeout;
    if (c.timeout) timeout.emplace("QV_HTTP_TIMEOUT", c.timeout);
    user.clear();
    // A single answer is enough: the four tries run without asking, and the box comes once after
    // them.
    user.answerNext(qv::answer::Cancel);
    const Upload u = upload(c.url, {file(QStringLiteral("a"))}, {});
    EXPECT_EQ(u.result.code, c.code);
    EXPECT_EQ(u.result.attempts, 4);
    EXPECT_EQ(user.questions().size(), 1u);
  }
  // The held requests arrived whole: the body was sent before the wait.
  const auto reqs = server.requests();
  // Four recorded requests over all the cases equal the four tries of a single series.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_TRUE(reqs[0].bodyComplete);
}

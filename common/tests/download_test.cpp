// nHttpDownload against the loopback server: statuses, content kinds,
// request headers, retries and the Retry/Cancel box, network failures.

#include "common/QvCommon.h"
#include "common/services/catalog.h"
#include "common/tests/network_failures.h"
#include "common/transfer/transfer.h"
#include "platform/format.h"
#include "platform/interaction.h"
#include "platform/text.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace std::chrono_literals;
using qvtest::HttpServer;
using qvtest::Reply;

namespace {

struct Download {
  QvDownloadResult result{};
  int32_t returned = -1;
};

Download download(const std::string& url, const QString& target, int16_t silent = 1, int32_t expected = 0) {
  Download d;
  const QString u = QString::fromStdString(url);
  d.returned = nHttpDownload(nullptr, u"/tmp/x.log", 1, silent, 1000000, 0, expected, qv::u16(u),
                             qv::u16(target), &d.result);
  return d;
}

// A scripted user who also notes whether a file exists while each box is up.
class FileWatchingUser : public qvtest::ScriptedInteraction {
 public:
  explicit FileWatchingUser(QString path) : path_(std::move(path)) {}
  int messageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override {
    existed.push_back(QFile::exists(path_));
    return ScriptedInteraction::messageBox(owner, text, caption, style);
  }
  std::vector<bool> existed;

 private:
  QString path_;
};

// What an observer saw of the body since the last attempt began.
struct SeenBody final : qv::transfer::BodyObserver {
  void begin() override {
    ++begins;
    bytes.clear();
  }
  void received(const char* data, size_t size) override { bytes.append(data, static_cast<qsizetype>(size)); }
  int begins = 0;
  QByteArray bytes;
};

// Answers the Retry box with Retry after running `mend`.
class MendingUser : public qvtest::ScriptedInteraction {
 public:
  explicit MendingUser(std::function<void()> mend) : mend_(std::move(mend)) {}
  int messageBox(QWidget*, const QString&, const QString&, unsigned) override {
    mend_();
    return qv::answer::Retry;
  }

 private:
  std::function<void()> mend_;
};

class DownloadTest : public ::testing::Test {
 protected:
  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  HttpServer server;
  QString target = env.file(QStringLiteral("got.bin"));
};

}  // namespace

TEST_F(DownloadTest, StatusAndContentKind) {
  struct Case {
    const char* name;
    int status;
    std::string type;
    std::string body;
    int32_t wantType, wantCode, wantKind;
  };
  const Case cases[] = {
      {"plain", 200, "text/plain; charset=utf-8", "hello", 0, 0, 1},
      {"rtf in capitals", 200, "Text/RTF; charset=shift_jis", "{\\rtf1}", 0, 0, 2},
      {"plain wins over rtf", 200, "text/rtf; x=text/plain", "x", 0, 0, 1},
      {"other", 200, "application/octet-stream", std::string("\0\1\2", 3), 0, 0, 0},
      {"empty body", 200, "text/html", "", 0, 0, 0},
      {"not found", 404, "text/plain", "missing", 6, 404, 1},
      {"created is not 200", 201, "text/plain", "x", 6, 201, 1},
      {"server error", 500, "text/html", "oops", 6, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(target);
    server.clearRequests();
    server.serve("/f", c.status, c.body, c.type);
    const Download d = download(server.url("/f"), target);
    EXPECT_EQ(d.returned, c.wantType);
    EXPECT_EQ(d.result.type, c.wantType);
    EXPECT_EQ(d.result.code, c.wantCode);
    EXPECT_EQ(d.result.contentKind, c.wantKind);
    EXPECT_EQ(d.result.attempts, 0);
    EXPECT_EQ(server.requestCount(), 1u);
    if (c.wantType == 0) {
      ASSERT_TRUE(QFile::exists(target));
      EXPECT_EQ(qvtest::readFile(target).toStdString(), c.body);
    } else {
      EXPECT_FALSE(QFile::exists(target));
    }
  }
  EXPECT_TRUE(user.questions().empty());
}

TEST_F(DownloadTest, RequestHeadersAndRedirects) {
  server.serve("/real", 200, "moved body", "text/plain");
  Reply moved;
  moved.redirectTo = server.url("/real");
  server.serve("/old", moved);

  const std::string url = server.url("/old?id=5&name=\xE6\x97\xA5");  // sent percent-encoded
  const Download d = download(url, target);
  EXPECT_EQ(d.result.type, 0);
  EXPECT_EQ(qvtest::readFile(target), "moved body");

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/old?id=5&name=%E6%97%A5");
  EXPECT_EQ(reqs[0].header("Connection"), "Keep-Alive");
  // The server library decodes percent-escapes in header values.
  EXPECT_EQ(reqs[0].header("Referer"), url);
  EXPECT_EQ(reqs[0].header("User-Agent"), "QvCommon");
  EXPECT_EQ(reqs[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(reqs[1].target, "/real");

  // The connection carries no user name or password, even when the URL names them.
  server.clearRequests();
  const std::string withUser = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/real";
  EXPECT_EQ(download(withUser, target).result.type, 0);
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_FALSE(server.requests()[0].hasHeader("Authorization"));
}

TEST_F(DownloadTest, LargeBodyIsExactAcrossBlocksAndPacketSizes) {
  char16_t dir[qv::kPathChars] = {};
  ASSERT_EQ(iniDirMake(dir), 1);
  Reply big;
  big.generatedSize = 1'000'003;
  big.chunkBytes = 7000;
  server.serve("/big", big);
  for (int32_t packet : {20, 64, 0}) {  // 0 counts as the default 20
    SCOPED_TRACE(packet);
    ASSERT_EQ(SetIniBlockSize(packet), 1);
    const Download d = download(server.url("/big"), target);
    ASSERT_EQ(d.result.type, 0);
    const QByteArray got = qvtest::readFile(target);
    ASSERT_EQ(got.size(), 1'000'003);
    EXPECT_EQ(qvtest::fnv1a(got.constData(), got.size()), [&] {
      std::string s(1'000'003, '\0');
      for (std::size_t i = 0; i < s.size(); ++i) s[i] = qvtest::patternByte(i);
      return qvtest::fnv1a(s.data(), s.size());
    }());
  }
}

TEST_F(DownloadTest, AnObserverSeesEachAttemptsBodyAsItComes) {
  // Four attempts cut mid-body, then the user retries against a whole body
  // sent in pieces that do not line up with the blocks.
  Reply cut;
  cut.body = std::string(50000, 'q');
  cut.closeAfter = 30000;
  server.serve("/list", cut);
  Reply whole;
  whole.generatedSize = 300'007;
  whole.chunkBytes = 7000;
  MendingUser mending([&] { server.serve("/list", whole); });
  SeenBody seen;
  qv::transfer::DownloadRequest request;
  request.url = QString::fromStdString(server.url("/list"));
  request.target = target;
  request.observer = &seen;
  QvDownloadResult result{};
  ASSERT_EQ(qv::transfer::download(nullptr, 1, true, request, result), 0);
  EXPECT_EQ(seen.begins, 5);
  EXPECT_EQ(seen.bytes.size(), 300'007);
  EXPECT_EQ(seen.bytes, qvtest::readFile(target));
}

TEST_F(DownloadTest, UnusableUrlsAreFinal) {
  struct Case {
    const char* url;
    int32_t code;
  };
  for (const Case& c : {Case{"ftp://127.0.0.1/file", 20002}, Case{"not a url", 20001}, Case{"", 20001},
                        Case{"http://", 20001}}) {
    SCOPED_TRACE(c.url);
    const Download d = download(c.url, target, 0);
    EXPECT_EQ(d.result.type, 2);
    EXPECT_EQ(d.result.code, c.code);
    EXPECT_EQ(d.result.attempts, 0);
  }
  EXPECT_TRUE(user.questions().empty());
}

TEST_F(DownloadTest, RefusedConnectionRetriesFourTimesThenAsks) {
  const std::string url = "http://127.0.0.1:" + std::to_string(qvtest::refusedPort()) + "/x";
  user.answerNext(qv::answer::Retry);
  user.answerNext(qv::answer::Cancel);
  const Download d = download(url, target, 1);  // the box comes even when silent
  EXPECT_EQ(d.result.type, 2);
  EXPECT_EQ(d.result.code, 12029);
  EXPECT_EQ(d.result.attempts, 4);
  ASSERT_EQ(user.questions().size(), 2u);
  const auto& q = user.questions()[0];
  EXPECT_EQ(q.caption, QStringLiteral("Qv ActiveX"));
  EXPECT_EQ(q.text, qv::formatMessage(qv::loadText(406, 1), {12029}) + qv::loadText(402, 1));
  EXPECT_EQ(q.style, unsigned(qv::mb::RetryCancel));  // Retry and Cancel, no icon
  EXPECT_FALSE(QFile::exists(target));
}

TEST_F(DownloadTest, ConnectionClosedMidBodyIsRetriedAndLeavesNoFile) {
  Reply cut;
  cut.body = std::string(200000, 'q');
  cut.closeAfter = 70000;
  server.serve("/cut", cut);
  user.answerNext(qv::answer::Retry);
  user.answerNext(qv::answer::Cancel);
  const Download d = download(server.url("/cut"), target, 1);
  EXPECT_EQ(d.result.type, 2);
  EXPECT_EQ(d.result.code, 12030);
  EXPECT_EQ(server.requestCount(), 8u);
  EXPECT_EQ(user.questions().size(), 2u);
  EXPECT_FALSE(QFile::exists(target));
}

TEST_F(DownloadTest, FailureAfterTheBodyBeganShowsMessage408) {
  // Cut after some body bytes, and right after the 200 header (no body byte).
  for (const int64_t closeAfter : {100, 0}) {
    SCOPED_TRACE(closeAfter);
    FileWatchingUser watching(target);
    Reply cut;
    cut.body = std::string(50000, 'q');
    cut.closeAfter = closeAfter;
    server.serve("/cut", cut);
    ASSERT_TRUE(qvtest::writeFile(target, "old"));
    watching.answerNext(qv::answer::Cancel);
    const Download d = download(server.url("/cut"), target, 0);
    EXPECT_EQ(d.result.type, 2);
    EXPECT_EQ(d.result.code, 12030);
    EXPECT_EQ(d.result.contentKind, 1);
    ASSERT_EQ(watching.questions().size(), 5u);  // 408 after each of four attempts, then the box
    EXPECT_EQ(watching.questions()[0].text, qv::formatMessage(qv::loadText(408, 1), {target}));
    EXPECT_EQ(watching.questions()[4].style & qv::mb::TypeMask, unsigned(qv::mb::RetryCancel));
    EXPECT_FALSE(QFile::exists(target));                       // the receiver's file is gone
    EXPECT_EQ(watching.existed, std::vector<bool>(5, false));  // already while 408 is up
  }
}

TEST_F(DownloadTest, AnAnswerCutShortKeepsItsStatus) {
  // The status line and headers came whole; only the body was cut. The answer
  // is the server's (type 6, never retried), and the target is left as it was.
  struct Case {
    int status;
    int64_t closeAfter;
  };
  for (const Case c : {Case{404, 0}, Case{500, 100}, Case{503, 0}}) {
    SCOPED_TRACE(c.status);
    server.clearRequests();
    user.clear();
    ASSERT_TRUE(qvtest::writeFile(target, "old"));
    Reply cut;
    cut.status = c.status;
    cut.body = std::string(5000, 'e');
    cut.closeAfter = c.closeAfter;
    server.serve("/cut", cut);
    const Download d = download(server.url("/cut"), target, 0);
    EXPECT_EQ(d.result.type, 6);
    EXPECT_EQ(d.result.code, c.status);
    EXPECT_EQ(d.result.attempts, 0);
    EXPECT_EQ(d.result.contentKind, 1);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(user.questions().empty());  // no 408, no Retry/Cancel
    EXPECT_EQ(qvtest::readFile(target), "old");
  }

  // A redirect is no answer: when the request it leads to fails, that is a
  // connection failure, retried and then asked about.
  Reply moved;
  moved.redirectTo = "http://127.0.0.1:" + std::to_string(qvtest::refusedPort()) + "/x";
  server.serve("/moved", moved);
  user.clear();
  user.answerNext(qv::answer::Cancel);
  const Download d = download(server.url("/moved"), target, 1);
  EXPECT_EQ(d.result.type, 2);
  EXPECT_EQ(d.result.code, 12029);
  EXPECT_EQ(d.result.attempts, 4);
  EXPECT_EQ(user.questions().size(), 1u);
}

TEST_F(DownloadTest, NetworkFailuresEndWithClearPairs) {
  Reply hang;
  hang.neverAnswer = true;
  server.serve("/hang", hang);

  for (const auto& c : qvtest::networkFailures(server)) {
    SCOPED_TRACE(c.name);
    std::optional<qvtest::EnvGuard> timeout;
    if (c.timeout) timeout.emplace("QV_HTTP_TIMEOUT", c.timeout);
    user.clear();
    user.answerNext(qv::answer::Cancel);
    const Download d = download(c.url, target, 1);
    EXPECT_EQ(d.result.type, 2);
    EXPECT_EQ(d.result.code, c.code);
    EXPECT_EQ(d.result.attempts, 4);
    EXPECT_EQ(user.questions().size(), 1u);
    EXPECT_FALSE(QFile::exists(target));
  }
}

TEST_F(DownloadTest, LocalFileFailures) {
  // A failure before the body leaves an existing target untouched.
  ASSERT_TRUE(qvtest::writeFile(target, "old"));
  server.serve("/gone", 404, "", "text/plain");
  EXPECT_EQ(download(server.url("/gone"), target).result.type, 6);
  EXPECT_EQ(qvtest::readFile(target), "old");

  // A target that cannot be created: 436, then 408.
  server.serve("/f", 200, "data", "text/plain");
  const QString bad = env.file(QStringLiteral("no/such/folder/f.bin"));
  const Download d = download(server.url("/f"), bad, 0);
  EXPECT_EQ(d.result.type, 3);
  EXPECT_EQ(d.result.code, 20001);
  EXPECT_EQ(server.requestCount(), 2u);  // never retried
  ASSERT_EQ(user.questions().size(), 2u);
  EXPECT_EQ(user.questions()[0].text, qv::loadText(436, 1));
  EXPECT_EQ(user.questions()[1].text, qv::formatMessage(qv::loadText(408, 1), {bad}));
  for (const auto& q : user.questions()) {
    EXPECT_EQ(q.style, unsigned(qv::mb::Ok));  // OK button, no icon
    EXPECT_EQ(q.caption, QStringLiteral("Qv ActiveX"));
  }
}

TEST_F(DownloadTest, NullArgumentsGiveClearResults) {
  QvDownloadResult r{};
  EXPECT_EQ(nHttpDownload(nullptr, nullptr, 1, 1, 0, 0, 0, nullptr, nullptr, &r), 2);
  EXPECT_EQ(r.code, 20001);
  server.serve("/f", 200, "x", "text/plain");
  const QString u = QString::fromStdString(server.url("/f"));
  EXPECT_EQ(nHttpDownload(nullptr, nullptr, 1, 1, 0, 0, 0, qv::u16(u), nullptr, nullptr), 3);
}

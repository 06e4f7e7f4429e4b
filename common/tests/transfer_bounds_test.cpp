// The engine's C++ entry and its limits: the packet size followed through a
// transfer, the download ceiling, the page's end stopping any transfer, and work
// files opened without following links.

#include "common/QvCommon.h"
#include "common/services/settings.h"
#include "common/transfer/errors.h"
#include "common/transfer/transfer.h"
#include "common/transfer/ui.h"
#include "platform/stop.h"
#include "platform/text.h"
#include "testsupport/http_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using qvtest::HttpServer;
using qvtest::Reply;
namespace qt = qv::transfer;

namespace {

// A user side that shows nothing and records what the engine asks of it.
class RecordingUi : public qt::TransferUi {
 public:
  void open(int, int64_t, int) override { opened = true; }
  void finish(const qt::Outcome& o) override { finished = o; }
  // False lets the transfer run on, so each test sees the whole sequence of blocks or the engine's
  // own end.
  bool step(int64_t bytes) override {
    std::lock_guard lock(mutex);
    blocks.push_back(bytes);
    // The block is recorded before the callback, so the first call gets 1. The lock is still held
    // here: a callback that locked mutex itself would deadlock.
    if (onStep) onStep(blocks.size());
    return false;
  }
  bool stopRequested() const override { return false; }
  void error(int32_t id, const QString&) override {
    std::lock_guard lock(mutex);
    errors.push_back(id);
  }
  // Turns down each offer to try again, so a failing transfer ends after its first series.
  bool retry(int32_t, int32_t) override { return false; }

  // Guards blocks and errors, which the engine may add to from its worker. The tests read both
  // without it, once the transfer call has returned.
  std::mutex mutex;
  bool opened = false;
  qt::Outcome finished{-1, -1};
  std::vector<int64_t> blocks;
  std::vector<int32_t> errors;
  std::function<void(std::size_t)> onStep;  // on the worker, after block n
};

// The stop request is shared by the whole process. Clearing it on both sides keeps an earlier stop
// from cancelling this test and this test's stop from reaching the next.
class StopGuard {
 public:
  StopGuard() { qv::clearStop(); }
  ~StopGuard() { qv::clearStop(); }
};

class TransferBoundsTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so env is already in force when the settings
  // folder is made, and the folder is there before any test calls SetIniBlockSize.
  TransferBoundsTest() {
    char16_t dir[qv::kPathChars] = {};
    iniDirMake(dir);
  }
  // Aims at the fixture's target; the ceiling and the work flag keep their defaults unless a test
  // sets them on the returned request.
  qt::DownloadRequest request(const std::string& path, int64_t expected = 1) {
    qt::DownloadRequest r;
    r.url = QString::fromStdString(server.url(path));
    r.target = target;
    r.expectedSize = expected;  // with threshold 0: the progress display is open
    return r;
  }

  // Must stay first: target takes its path from env while the members are built in this order, and
  // env goes last, after the server has stopped.
  qvtest::TempEnv env;
  qvtest::ScriptedInteraction user;
  StopGuard stop;
  HttpServer server;
  QString target = env.file(QStringLiteral("got.bin"));
};

}  // namespace

// The settings file is looked at by time, not per block: after a change the
// worker waits out the look interval, so the next block has the new size.
TEST_F(TransferBoundsTest, PacketSizeChangedDuringATransferIsHonouredFromTheNextBlock) {
  constexpr int64_t kSize = 1'000'000;
  Reply big;
  big.generatedSize = kSize;
  server.serve("/big", big);
  server.serve("/up", 200, "ok");
  const QString base = env.file(QStringLiteral("up")) + QLatin1Char('/');
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("f.bin"), QByteArray(kSize, 'u')));
  // That is 40,964 bytes. A packet size raised later can't grow the buffer, so this is the most a
  // block can hold.
  constexpr int64_t kBuffer = 2 * 20 * 1024 + 4;  // allocated for the first packet size
  struct Case {
    int32_t newKiB;
    int64_t want;
  };
  for (const bool upload : {false, true}) {
    // 30 and 5 KiB fit the buffer and are used as they stand; 64 KiB is 65,536 bytes and is held
    // to 40,964; 0 falls back to 20 KiB.
    for (const Case c : {Case{30, 30 * 1024}, Case{5, 5 * 1024}, Case{64, kBuffer}, Case{0, 20 * 1024}}) {
      SCOPED_TRACE(testing::Message() << (upload ? "upload " : "download ") << c.newKiB);
      // Set before each transfer, because the case before left its own value and the buffer is
      // sized from the setting found at the start.
      ASSERT_EQ(SetIniBlockSize(20), 1);
      RecordingUi ui;
      ui.onStep = [&](std::size_t n) {
        // n counts from 1, so the change falls after blocks[2], and blocks[3] is the first that
        // may have the new size.
        if (n != 3) return;
        SetIniBlockSize(c.newKiB);
        std::this_thread::sleep_for(qv::settings::kBlockSizeLookInterval + 20ms);
      };
      if (upload) {
        qt::UploadRequest r;
        r.url = QString::fromStdString(server.url("/up"));
        r.baseFolder = base;
        r.files.push_back({QStringLiteral("f.bin"), {}, {}});
        QvUploadResult result{};
        ASSERT_EQ(qt::upload(r, ui, result), QV_RESULT_OK);
      } else {
        QvDownloadResult result{};
        ASSERT_EQ(qt::download(request("/big"), ui, result), QV_RESULT_OK);
        EXPECT_EQ(qvtest::readFile(target).size(), kSize);
      }
      // Makes the fixed indexes below valid and leaves at least two full blocks for the loop to
      // compare.
      ASSERT_GT(ui.blocks.size(), 5u);
      EXPECT_EQ(ui.blocks[0], 20 * 1024);
      EXPECT_EQ(ui.blocks[2], 20 * 1024);
      // The last block is left out because it holds the remainder. With 30 KiB, 1,000,000 less
      // three blocks of 20,480 is 938,560: thirty blocks of 30,720 and a last one of 16,960.
      for (std::size_t i = 3; i + 1 < ui.blocks.size(); ++i) ASSERT_EQ(ui.blocks[i], c.want) << i;
      int64_t sum = 0;
      for (int64_t b : ui.blocks) sum += b;
      // Holds for uploads too, so the steps count the file's bytes and not the multipart lines
      // around them.
      EXPECT_EQ(sum, kSize);
    }
  }
  // Uploads run second, so the last request is an upload whose block size changed on the way; its
  // body must still reach the announced length.
  const auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_TRUE(reqs.back().bodyComplete);
}

TEST_F(TransferBoundsTest, AnOversizedPacketSettingIsNotAllocatedAsItStands) {
  // A hand-edited "blocksize" of two thousand million KiB: the buffer is
  // sized for the dialog's largest packet, and each block fills it.
  Reply small;
  small.generatedSize = 100'000;
  server.serve("/small", small);
  // The number still fits an int32_t, but as bytes it is 2,048,000,000,000, so the setter accepts
  // what the engine then has to limit.
  ASSERT_EQ(SetIniBlockSize(2'000'000'000), 1);
  RecordingUi ui;
  QvDownloadResult result{};
  ASSERT_EQ(qt::download(request("/small"), ui, result), QV_RESULT_OK);
  EXPECT_EQ(qvtest::readFile(target).size(), 100'000);
  SetIniBlockSize(20);
}

TEST_F(TransferBoundsTest, ADownloadEndsAtItsCeilingWithoutAPartialFile) {
  Reply exact;
  exact.generatedSize = 300'000;
  server.serve("/f", exact);
  Reply endless;  // announces a length far beyond any ceiling
  // 64 GiB; the shift is done in 64 bits because it would overflow an int.
  endless.generatedSize = uint64_t{64} << 30;
  endless.chunkBytes = 65536;
  server.serve("/endless", endless);
  struct Case {
    const char* name;
    const char* path;
    int64_t ceiling, expected;
    int32_t type, code;
  };
  // The ceiling is inclusive: 300,000 bytes pass at 300,000 and fail at 299,999, whether or not
  // the progress display is open.
  const Case cases[] = {
      {"exactly the ceiling", "/f", 300'000, 1, QV_RESULT_OK, 0},
      {"one byte beyond", "/f", 299'999, 1, QV_RESULT_LIMIT, qt::code::kDownloadTooLarge},
      {"without a progress display", "/f", 299'999, 0, QV_RESULT_LIMIT, qt::code::kDownloadTooLarge},
      {"an endless body", "/endless", 1 << 20, 1, QV_RESULT_LIMIT, qt::code::kDownloadTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An older file stands at the target, so its absence after a refusal shows that neither the
    // old content nor a part of the new one is left.
    ASSERT_TRUE(qvtest::writeFile(target, "old"));
    RecordingUi ui;
    qt::DownloadRequest r = request(c.path, c.expected);
    r.ceiling = c.ceiling;
    QvDownloadResult result{};
    EXPECT_EQ(qt::download(r, ui, result), c.type);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.attempts, 0);  // never retried
    EXPECT_EQ(QFile::exists(target), c.type == QV_RESULT_OK);
    if (c.type != QV_RESULT_OK) {
      // The braces make a list of one element, 408, so exactly one notice is expected.
      EXPECT_EQ(ui.errors, std::vector<int32_t>{408});
    }
  }
}

TEST_F(TransferBoundsTest, ThePagesEndStopsAnyTransferPromptlyWithoutANotice) {
  Reply hang;
  hang.neverAnswer = true;
  server.serve("/hang", hang);
  Reply slow;
  // 52,428,800 bytes in chunks of 16,384 are 3,200 chunks, about 64 seconds with the pauses, so a
  // stop after 300 ms falls in mid-body.
  slow.generatedSize = 50 << 20;
  slow.chunkBytes = 16384;
  slow.chunkPause = 20ms;
  server.serve("/slow", slow);
  const QString base = env.file(QStringLiteral("up")) + QLatin1Char('/');
  ASSERT_TRUE(qvtest::writeFile(base + QStringLiteral("f.bin"), QByteArray(100000, 'u')));

  struct Case {
    const char* name;
    bool upload;
    const char* path;
    int32_t expected;  // with threshold 0: the progress dialog with its stop button
    std::chrono::milliseconds after;
  };
  const Case cases[] = {
      {"download, stalled server", false, "/hang", 0, 300ms},
      {"download, mid-body", false, "/slow", 50 << 20, 300ms},
      {"upload, stalled server", true, "/hang", 0, 300ms},
      {"download, stopped before it began", false, "/slow", 0, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left the stop set; without this the next transfer would be cancelled at once
    // and pass without having been interrupted.
    qv::clearStop();
    user.clear();
    server.clearRequests();
    QFile::remove(target);
    // A timer can't fire before an event loop runs, so this direct call is what makes the stop
    // precede the transfer.
    if (c.after == 0ms) qv::requestStop();
    // The timer belongs to this thread, so it fires only if the transfer call handles events while
    // it waits.
    QTimer::singleShot(c.after, [] { qv::requestStop(); });
    QElapsedTimer clock;
    clock.start();
    const QString url = QString::fromStdString(server.url(c.path));
    int32_t type = -1, code = -1;
    if (c.upload) {
      QvFileRequestEntry f{};
      qv::toU16Slot(QStringLiteral("f.bin"), f.fileName, 256);
      QvUploadResult r{};
      // One file, no limit on the total (-1) and no form fields.
      nHttpUpload(nullptr, qv::u16(base), u"/tmp/x.log", 1, 0, 0, 0, qv::u16(url), 1, &f, -1, 0, nullptr, &r);
      type = r.type;
      code = r.code;
    } else {
      QvDownloadResult r{};
      nHttpDownload(nullptr, u"/tmp/x.log", 1, 0, 0, 0, c.expected, qv::u16(url), qv::u16(target), &r);
      type = r.type;
      code = r.code;
      EXPECT_EQ(r.attempts, 0);
    }
    EXPECT_EQ(type, QV_RESULT_CANCELLED);
    EXPECT_EQ(code, qt::code::kPageEnded);
    // Includes the wait of up to 300 ms before the stop, which leaves at least 2.2 seconds for the
    // transfer to unwind.
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(user.questions().empty());  // no 408, no retry box, no stop notice
    if (c.after == 0ms) {
      EXPECT_EQ(server.requestCount(), 0u);
    }
  }
}

// A work folder where another local user planted a link to a file of the
// user's: a work target or source is never written or read through it; a
// destination or source the user chose keeps a plain open.
TEST_F(TransferBoundsTest, WorkFilesAreNotOpenedThroughLinks) {
  Reply file;
  file.body = "payload";
  server.serve("/f", file);
  server.serve("/up", 200, "ok");
  const QString victim = env.file(QStringLiteral("victim.txt"));
  const QString work = env.file(QStringLiteral("work"));
  const QString open = env.file(QStringLiteral("open"));  // writable by others
  ASSERT_TRUE(QDir().mkpath(work));
  ASSERT_TRUE(QDir().mkpath(open));
  // The mode mkpath gives depends on the umask, so write access for others is set outright.
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
  ASSERT_TRUE(qvtest::writeFile(open + QStringLiteral("/plain.bin"), "plain"));
  ASSERT_TRUE(qvtest::writeFile(work + QStringLiteral("/plain.bin"), "plain"));
  // The link dangles until the loop writes the victim, which it does before each transfer.
  ASSERT_TRUE(QFile::link(victim, work + QStringLiteral("/link.bin")));

  struct Case {
    const char* name;
    QString folder;
    const char* file;
    bool work;
    int32_t download, upload;  // result types
  };
  const Case cases[] = {
      {"work file", work, "plain.bin", true, QV_RESULT_OK, QV_RESULT_OK},
      {"link in a work folder", work, "link.bin", true, QV_RESULT_LOCAL_FILE, QV_RESULT_LOCAL_FILE},
      {"work folder open to others", open, "plain.bin", true, QV_RESULT_LOCAL_FILE, QV_RESULT_LOCAL_FILE},
      {"link the user chose", work, "link.bin", false, QV_RESULT_OK, QV_RESULT_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = c.folder + QLatin1Char('/') + QLatin1String(c.file);
    // Both result columns agree in each row, so the download's decides for the upload as well.
    const bool refused = c.download != QV_RESULT_OK;

    ASSERT_TRUE(qvtest::writeFile(victim, "SECRET"));
    RecordingUi down;
    qt::DownloadRequest d = request("/f");
    d.target = path;
    d.workTarget = c.work;
    QvDownloadResult dr{};
    EXPECT_EQ(qt::download(d, down, dr), c.download);
    if (refused) {
      EXPECT_EQ(dr.code, qt::code::kTargetNotCreated);
      // Two notices in this order: 436 first, then 408.
      EXPECT_EQ(down.errors, (std::vector<int32_t>{436, 408}));
      EXPECT_EQ(qvtest::readFile(victim), "SECRET");
      EXPECT_EQ(QFileInfo(path).isSymLink(), QLatin1String(c.file) == QLatin1String("link.bin"));
      EXPECT_TRUE(QFileInfo::exists(path));  // the refused name is left alone
    } else {
      EXPECT_EQ(qvtest::readFile(path), "payload");
    }

    // A download through the link the user chose has overwritten the victim with the payload; the
    // upload needs the marker text back to show what it read.
    ASSERT_TRUE(qvtest::writeFile(victim, "SECRET"));
    // An accepted download has replaced this content too, so the upload starts from the same file
    // in each case.
    ASSERT_TRUE(qvtest::writeFile(c.folder + QStringLiteral("/plain.bin"), "plain"));
    server.clearRequests();
    RecordingUi up;
    qt::UploadRequest u;
    u.baseFolder = c.folder + QLatin1Char('/');
    u.url = QString::fromStdString(server.url("/up"));
    u.files = {{QLatin1String(c.file), {}, QStringLiteral("attach[0]")}};
    u.workSources = c.work;
    QvUploadResult ur{};
    EXPECT_EQ(qt::upload(u, up, ur), c.upload);
    bool secretSent = false;
    for (const auto& req : server.requests()) secretSent |= req.body.find("SECRET") != std::string::npos;
    if (refused) {
      EXPECT_EQ(ur.code, qt::code::kSourceNotOpened);
      EXPECT_EQ(up.errors, std::vector<int32_t>{412});
      EXPECT_FALSE(secretSent);
    } else {
      EXPECT_EQ(ur.code, 0);
      // Only the link the user chose may deliver the victim's text; the accepted work file is a
      // plain one and sends its own.
      EXPECT_EQ(secretSent, !c.work);
    }
  }
}

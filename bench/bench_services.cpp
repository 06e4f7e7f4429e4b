// Benchmarks of the common services: code page conversion of a large text
// and removal of a large folder tree.

#include "common/QvCommon.h"
#include "platform/codepage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// About 4 MiB of Shift-JIS: Japanese prose with ASCII and line breaks.
constexpr qsizetype kTextBytes = qsizetype{4} * 1024 * 1024;

QByteArray shiftJisText() {
  const QString line = QStringLiteral(
      "\u6DFB\u4ED8\u30D5\u30A1\u30A4\u30EB\u306E\u4E00\u89A7\u3092\u4FDD\u5B58\u3057\u307E\u3059 "
      "attachment list 2007-10-11 \u3042\u3044\u3046\u3048\u304A\uFF21\uFF22\uFF23\r\n");
  // The line is converted once and repeated whole, so no two-byte character or line break is cut.
  // The text ends less than one unit past 4 MiB, which the reserve covers.
  const QByteArray unit = *qv::codepage::fromUnicode(line, 932);
  QByteArray text;
  text.reserve(kTextBytes + unit.size());
  while (text.size() < kTextBytes) text += unit;
  return text;
}

void BM_MultiByteChange_ShiftJisToUtf8(benchmark::State& state) {
  const QByteArray source = shiftJisText();
  // The conversion is not told the target's size, so the buffer must be large enough beforehand.
  // One Shift-JIS byte becomes at most three in UTF-8 (half-width katakana), so six times the
  // source leaves ample room.
  std::vector<char> target(static_cast<size_t>(source.size()) * 6 + 12);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const int32_t n = MultiByteChange(source.constData(), target.data(), 932, 65001);
    if (n <= 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(n);
  }
  // Throughput counts the Shift-JIS bytes read, not the UTF-8 bytes written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * source.size());
}
BENCHMARK(BM_MultiByteChange_ShiftJisToUtf8)->Unit(benchmark::kMillisecond);

// 10,000 files of 100 bytes in 100 folders of 100.
void makeTree(const QByteArray& top) {
  mkdir(top.constData(), 0700);
  const char bytes[100] = {};
  for (int d = 0; d < 100; ++d) {
    const QByteArray dir = top + "/d" + QByteArray::number(d);
    mkdir(dir.constData(), 0700);
    for (int f = 0; f < 100; ++f) {
      const QByteArray file = dir + "/file" + QByteArray::number(f) + ".txt";
      // Files 0, 10, up to 90 of each folder are read-only, 1,000 in all, so removal meets them
      // too. The mode applies to later opens, so this descriptor can still write.
      const int fd = open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, f % 10 == 0 ? 0444 : 0644);
      if (fd >= 0) {
        (void)!write(fd, bytes, sizeof bytes);
        close(fd);
      }
    }
  }
}

void BM_bDirDelelte_10000Files(benchmark::State& state) {
  QTemporaryDir tmp;
  const QString top = tmp.filePath(QStringLiteral("tree"));
  const QByteArray native = QFile::encodeName(top);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    // Each pass deletes the tree, so it is rebuilt with the clock stopped and only the removal is
    // timed.
    state.PauseTiming();
    makeTree(native);
    state.ResumeTiming();
    if (bDirDelelte(reinterpret_cast<const char16_t*>(top.utf16())) != 1) state.SkipWithError("not removed");
  }
  // This number must follow makeTree: 100 times 100 files, with the 101 folders not counted.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}
// The count is fixed because the untimed rebuilding costs real time in each pass; the library's
// own choice could ask for many more trees.
BENCHMARK(BM_bDirDelelte_10000Files)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

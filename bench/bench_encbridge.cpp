// KS_Encription of 64 bytes per call (key schedule included) against
// OpenSSL's BF_set_key + BF_ecb_encrypt doing the same work, with the ratio.

#define OPENSSL_SUPPRESS_DEPRECATED
#include "encbridge/KsEncCom.h"

#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Each benchmark repeats one encryption with a fresh key schedule, and the reporter keeps one CPU
// time per benchmark name as results come in. Once the run is over, the reporter divides the two
// kept times and prints the quotient under the usual table. The quotient only means something
// while both loops do the same work, so a change to the sizes or the key must reach both.
constexpr int kPlain = 64;
constexpr int kCipher = kPlain + 8;
const uint8_t kKey[16] = {'c', 'o', 'm', 'p', 'a', 'n', 'y', '-', 'c', 'o', 'd', 'e', '-', '0', '0', '1'};

void BM_KS_Encription(benchmark::State& state) {
  uint8_t plain[kPlain + 8], key[sizeof kKey], cipher[kCipher + 8];
  std::memset(plain, 0x5A, sizeof plain);
  std::memcpy(key, kKey, sizeof key);
  for (auto _ : state) {
    // The call gets the spans by pointer, so they are built anew each time; the output span starts
    // at length 0 over an 80-byte buffer.
    KsByteSpan p{plain, kPlain}, k{key, int32_t(sizeof key)}, c{cipher, 0};
    KS_Encription(&p, &k, &c);
    benchmark::DoNotOptimize(cipher);
  }
  state.SetBytesProcessed(state.iterations() * kPlain);
}

void BM_OpenSSL_BF(benchmark::State& state) {
  uint8_t plain[kCipher], cipher[kCipher];
  std::memset(plain, 0x5A, kPlain);
  // 64 is a multiple of the 8-byte block, so PKCS padding adds a whole block of eights: 72 bytes,
  // nine blocks per pass.
  std::memset(plain + kPlain, 8, 8);  // the padding block
  for (auto _ : state) {
    BF_KEY key;
    BF_set_key(&key, int(sizeof kKey), kKey);
    for (int i = 0; i < kCipher; i += 8) BF_ecb_encrypt(plain + i, cipher + i, &key, BF_ENCRYPT);
    benchmark::DoNotOptimize(cipher);
  }
  state.SetBytesProcessed(state.iterations() * kPlain);
}

BENCHMARK(BM_KS_Encription);
BENCHMARK(BM_OpenSSL_BF);

// Console output plus the ratio of the two times per call.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median when repetitions are asked for, else the single run.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      // Other aggregates, such as mean and stddev, are ignored; once a median is stored, medians_
      // keeps single runs from overwriting it.
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : !medians_.count(name))
        times_[name] = run.GetAdjustedCPUTime();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ours = times_.find("BM_KS_Encription"), theirs = times_.find("BM_OpenSSL_BF");
    // A benchmark filter can leave one side out, and then no ratio is printed. 900 ns against 600
    // ns prints 1.50.
    if (ours != times_.end() && theirs != times_.end() && theirs->second > 0)
      std::printf("ratio KS_Encription / OpenSSL BF (CPU time per 64-byte call): %.2f\n",
                  ours->second / theirs->second);
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// A converter run of the benchmark is charged with the converter's own memory, whatever the
// benchmark holds when it starts the run, and the preloaded counter still reaches the converter.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <memory>

#include "bench/bench_convert.h"
#include "cli_run.h"

namespace {

int FirstAllowedCpu() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

TEST(BenchRun, PeakMemoryIsTheConvertersOwnWhateverTheBenchHolds) {
  const cli_test::fs::path work = cli_test::scratch_dir("bench_run");
  // The bench after a large layout: many pages resident when it starts the next run.
  constexpr size_t kHeld = size_t{256} << 20;
  const std::unique_ptr<volatile uint8_t[]> held(new volatile uint8_t[kHeld]);
  for (size_t at = 0; at < kHeld; at += 4096) held[at] = 1;

  for (const bool no_temporary_file : {false, true}) {
    SCOPED_TRACE(no_temporary_file ? "no temporary file" : "temporary folder");
    const RunStats run = Convert("/bin/true", {}, work, FirstAllowedCpu(), 60, no_temporary_file);
    EXPECT_EQ(run.code, 0);
    EXPECT_GT(run.max_rss_kib, 0);
    EXPECT_LT(run.max_rss_kib, long{kHeld >> 10} / 8);
    EXPECT_LT(run.anon_peak_kib, long{kHeld >> 10} / 8);
    // The counter was loaded into the run, which inflated nothing.
    EXPECT_EQ(run.inflated, 0);
  }
  EXPECT_EQ(held[kHeld - 4096], 1);
}

}  // namespace

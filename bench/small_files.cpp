/*
 * Benchmarks converters on many small inputs. It writes 2000 reference traces once, then runs each
 * converter `runs` times in each of two modes, without and with -d, into an output folder emptied
 * before every run. After each run it checks the outputs against the references and counts the
 * inputs still left. Inputs are written before the first run and again after every run in the
 * deleting mode. Per mode, it prints a table row per converter from Summary's figures, and rates
 * the first converter against the second.
 */
#include "bench/small_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/bench_layouts.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kInputs = 2000;
constexpr uint64_t kFrames = 500;

// Zero-padded to four digits, so index 7 gives "small_0007"; CheckRun finds each output's
// reference by this same file name.
std::string InputName(uint64_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "small_%04llu", (unsigned long long)index);
  return name;
}

// Removes the folder first, so nothing left from an earlier run counts as an input; stops at the
// first input that fails to write.
bool MakeInputs(const fs::path& in) {
  fs::remove_all(in);
  fs::create_directories(in);
  for (uint64_t k = 0; k < kInputs; ++k) {
    if (!WriteSmallInput((in / (InputName(k) + ".mf4")).string(), k, kFrames)) return false;
  }
  return true;
}

// Writes out what the file system holds in memory, so that a run waits for its own writes only.
void SettleDisk(const fs::path& dir) {
  // syncfs needs a descriptor on the file system, so the folder itself is opened.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

// What one run left: its files against the references, the inputs still there.
struct RunCheck {
  uint64_t whole = 0;   // traces identical to their reference
  std::string fault;    // the first file that is not, or a trace missing
  uint64_t inputs = 0;  // inputs left
};

// Outputs are matched by file name alone, at any depth under out, and only the first difference is
// kept. With no fault and 1998 whole traces, fault becomes "2 traces missing". Only regular files
// count as inputs left.
RunCheck CheckRun(const fs::path& out, const fs::path& references, const fs::path& in) {
  RunCheck check;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const std::string diff = Difference(entry.path(), references / name);
    if (diff.empty()) {
      ++check.whole;
    } else if (check.fault.empty()) {
      check.fault = name + ": " + diff;
    }
  }
  if (check.whole < kInputs && check.fault.empty()) {
    check.fault = std::to_string(kInputs - check.whole) + " traces missing";
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(in)) {
    check.inputs += entry.is_regular_file();
  }
  return check;
}

// `deletes` adds -d to the converter's arguments, and `bound` is the wall-time ratio the first
// converter may reach against the second.
struct Mode {
  const char* name;
  bool deletes;
  double bound;  // most wall time against the baseline
};

}  // namespace

bool RunSmallFiles(const fs::path& dir, const std::vector<Converter>& converters, int runs, int cpu,
                   double timeout) {
  const fs::path root = dir / "small", in = root / "in", references = root / "reference",
                 out = root / "out";
  fs::remove_all(root);
  fs::create_directories(references);
  auto start = std::chrono::steady_clock::now();
  for (uint64_t k = 0; k < kInputs; ++k) {
    if (!WriteSmallInputReference(references.string(), InputName(k), k, kFrames)) {
      std::fprintf(stderr, "cannot write the reference trace of input %llu\n",
                   (unsigned long long)k);
      return false;
    }
  }
  std::fprintf(stderr, "wrote %llu reference traces in %.1f s\n", (unsigned long long)kInputs,
               SecondsSince(start));

  std::printf(
      "\n| many small files: %llu inputs of %llu frames | converter | median s | median cpu s | "
      "peak RSS MiB | exit | traces | inputs left | time vs baseline (wall, cpu) | bound (wall) "
      "|\n|---|---|---|---|---|---|---|---|---|---|\n",
      (unsigned long long)kInputs, (unsigned long long)kFrames);
  const Mode modes[] = {{"without -d", false, 1.3}, {"with -d", true, 2}};
  bool inputs_made = false;
  for (const Mode& mode : modes) {
    std::vector<std::vector<RunStats>> stats(converters.size());
    std::vector<RunCheck> worst(converters.size());
    for (int r = 0; r < runs; ++r) {
      for (size_t c = 0; c < converters.size(); ++c) {
        // Set on the first run, and after every run in a mode without -d, so inputs are rewritten
        // only when a -d run may have removed them.
        if (!inputs_made) {
          start = std::chrono::steady_clock::now();
          if (!MakeInputs(in)) {
            std::fprintf(stderr, "cannot write the inputs in %s\n", in.c_str());
            return false;
          }
          std::fprintf(stderr, "wrote %llu inputs in %.1f s\n", (unsigned long long)kInputs,
                       SecondsSince(start));
          inputs_made = true;
        }
        fs::remove_all(out);
        fs::create_directories(out);
        // Flushes the writes of the inputs and of the emptied output folder before the run, so the
        // converter is not charged with them.
        SettleDisk(root);
        std::vector<std::string> args;
        if (mode.deletes) args.push_back("-d");
        args.insert(args.end(), {"-O", out.string(), in.string()});
        stats[c].push_back(Convert(converters[c].binary, args, dir, cpu, timeout));
        inputs_made = !mode.deletes;
        const RunCheck check = CheckRun(out, references, in);
        std::fprintf(
            stderr, "  %s %s run %d: %.2f s (cpu %.2f s), exit %s, %llu whole traces%s%s\n",
            mode.name, converters[c].label, r + 1, stats[c].back().seconds,
            stats[c].back().cpu_seconds, ExitText(stats[c].back()).c_str(),
            (unsigned long long)check.whole, check.fault.empty() ? "" : ", ", check.fault.c_str());
        // Across runs, keeps the first fault seen and the largest count of inputs left; the count
        // of whole traces is not kept.
        RunCheck& kept = worst[c];
        if (kept.fault.empty()) kept.fault = check.fault;
        kept.inputs = std::max(kept.inputs, check.inputs);
      }
    }
    fs::remove_all(out);

    std::vector<RunStats> summary;
    for (const std::vector<RunStats>& s : stats) summary.push_back(Summary(s));
    for (size_t c = 0; c < converters.size(); ++c) {
      const RunStats& s = summary[c];
      const RunCheck& check = worst[c];
      std::string traces = check.fault.empty() ? "all whole" : "FAULT: " + check.fault;
      std::string inputs = std::to_string(check.inputs);
      // A -d run must leave no input, so only zero passes.
      if (mode.deletes) inputs += check.inputs == 0 ? ": PASS" : ": FAIL";
      std::string ratio = "-", bound = "-";
      // Only the first converter is compared, with the second as baseline: 2.6 s against 2.0 s
      // gives 1.30x, which passes the 1.3 bound unless the first converter timed out.
      if (c == 0 && converters.size() > 1) {
        const RunStats& b = summary[1];
        char text[96];
        std::snprintf(text, sizeof text, "%.2fx, %.2fx", s.seconds / b.seconds,
                      s.cpu_seconds / b.cpu_seconds);
        ratio = text;
        std::snprintf(text, sizeof text, "<= %.1fx: %s", mode.bound,
                      !s.timed_out && s.seconds <= mode.bound * b.seconds ? "PASS" : "FAIL");
        bound = text;
      }
      std::printf("| %s | %s | %.2f | %.2f | %.1f | %s | %s | %s | %s | %s |\n", mode.name,
                  converters[c].label, s.seconds, s.cpu_seconds, s.max_rss_kib / 1024.0,
                  ExitText(s).c_str(), traces.c_str(), inputs.c_str(), ratio.c_str(),
                  bound.c_str());
    }
    std::fflush(stdout);
  }
  fs::remove_all(root);
  return true;
}

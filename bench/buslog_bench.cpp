// Conversion benchmark: writes synthetic logger files of several layouts at the
// given frame counts, converts each with the built converter (and, interleaved,
// with a baseline build when one is given) pinned to one core, and prints the
// median wall and CPU time, frames/s, MB/s of input, peak memory and the time
// ratio between frame counts, and the bytes each run inflated against what the file's
// compressed blocks declare. Traces of the two converters are compared byte for byte.
// The many-group layouts ("groups", "stored-dz") and the layouts of one large block or scattered
// values ("apart", each at its own frame count, or at those of --apart-frames) are also checked
// against the trace of their frames merged whole, the many-group ones timed against their
// family's first layout; the hostile files
// ("hostile") are converted once per run each and held to a bound of time and memory; the
// many-small-files run ("small-files") converts a folder of small inputs with and without "-d".
//
//   buslog_bench [frames[,frames...] [dir]] [--keep] [--no-temporary-file] [--baseline=PATH]
//                [--apart-frames=frames[,frames...]] [--converter=PATH] [--runs=N] [--cpu=N]
//                [--timeout=S] [--layouts=a,b,...]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_convert.h"
#include "bench/bench_layouts.h"
#include "bench/small_files.h"
#include "support/logger_file_writer.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::vector<uint64_t> frame_counts = {1000000, 10000000};
  // The counts of the layouts of a fixed shape, in place of their own: how their cost grows with
  // the file shows in the time ratios between counts.
  std::vector<uint64_t> apart_frame_counts;
  fs::path dir = VANDREL_BENCH_DIR;
  bool keep = false;
  std::string converter = VANDREL_BINARY;
  std::string baseline;
  int runs = 3;
  int cpu = -1;         // the last core this process may run on
  double timeout = 60;  // seconds a run may take before it is killed
  std::vector<std::string> layouts;
  std::vector<std::string> hostile;  // names of the hostile files to run
  bool small_files = false;
  bool no_temporary_file = false;  // the converters may make no temporary file in any folder
};

struct Measured {
  const BenchLayout* layout = nullptr;
  uint64_t frames = 0;
  uint64_t input_bytes = 0;
  int64_t declared_inflated = -1;       // what the DZ blocks declare; -1 when unknown
  std::vector<RunStats> per_converter;  // median seconds, worst memory, worst exit
  std::string trace_check;
  // Layouts with a reference trace, per converter: its last trace against the reference,
  // and the frames it holds.
  std::vector<std::string> reference_check;
  std::vector<uint64_t> trace_frames;
};

bool Measure(const Options& o, const std::vector<Converter>& converters, const BenchLayout& layout,
             uint64_t frames, Measured& m) {
  const fs::path input =
      o.dir / ("bench_" + std::string(layout.name) + "_" + std::to_string(frames) + ".mf4");
  auto start = std::chrono::steady_clock::now();
  if (!layout.write(input.string(), frames)) {
    std::fprintf(stderr, "cannot write %s\n", input.c_str());
    return false;
  }
  std::fprintf(stderr, "wrote %s in %.1f s\n", input.c_str(), SecondsSince(start));
  m.layout = &layout;
  m.frames = frames;
  m.input_bytes = fs::file_size(input);
  m.declared_inflated = DeclaredInflated(input);

  const std::string trace = input.stem().string() + "_CAN.trc";
  const fs::path reference_dir = o.dir / "reference";
  if (layout.reference) {
    start = std::chrono::steady_clock::now();
    fs::remove_all(reference_dir);
    fs::create_directories(reference_dir);
    if (!layout.reference(reference_dir.string(), input.stem().string(), frames)) {
      std::fprintf(stderr, "cannot write the reference trace of %s\n", input.c_str());
      return false;
    }
    std::fprintf(stderr, "wrote its reference trace in %.1f s\n", SecondsSince(start));
  }

  std::vector<fs::path> out_dirs;
  std::vector<std::vector<RunStats>> runs(converters.size());
  for (size_t c = 0; c < converters.size(); ++c) {
    out_dirs.push_back(o.dir / ("out_" + std::to_string(c)));
  }
  for (int r = 0; r < o.runs; ++r) {
    for (size_t c = 0; c < converters.size(); ++c) {
      fs::remove_all(out_dirs[c]);
      fs::create_directories(out_dirs[c]);
      runs[c].push_back(Convert(converters[c].binary, {"-O", out_dirs[c].string(), input.string()},
                                o.dir, o.cpu, o.timeout, o.no_temporary_file));
      std::fprintf(stderr, "  %s run %d: %.2f s (cpu %.2f s), exit %s\n", converters[c].label,
                   r + 1, runs[c].back().seconds, runs[c].back().cpu_seconds,
                   ExitText(runs[c].back()).c_str());
    }
  }
  for (const auto& r : runs) m.per_converter.push_back(Summary(r));
  if (converters.size() > 1) {
    const std::string diff = Difference(out_dirs[0] / trace, out_dirs[1] / trace);
    m.trace_check = diff.empty() ? "identical" : "TRACES DIFFER: " + diff;
    std::fprintf(stderr, "  traces: %s\n", m.trace_check.c_str());
  }
  if (layout.reference) {
    for (size_t c = 0; c < converters.size(); ++c) {
      const std::string diff = Difference(out_dirs[c] / trace, reference_dir / trace);
      m.reference_check.push_back(diff.empty() ? "identical" : "DIFFERS: " + diff);
      m.trace_frames.push_back(TraceFrames(out_dirs[c] / trace));
      std::fprintf(stderr, "  %s trace against the reference: %s, %llu frames\n",
                   converters[c].label, m.reference_check.back().c_str(),
                   (unsigned long long)m.trace_frames.back());
    }
    fs::remove_all(reference_dir);
  }
  for (const fs::path& d : out_dirs) fs::remove_all(d);
  if (!o.keep) fs::remove(input);
  return true;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

bool StartsWith(const std::string& s, const char* prefix, std::string& rest) {
  const size_t n = std::strlen(prefix);
  if (s.compare(0, n, prefix) != 0) return false;
  rest = s.substr(n);
  return true;
}

// Layout names, family names ("groups", "stored-dz", "apart"), hostile file names, "hostile" for
// all of them, and "small-files"; none selects the default layouts.
bool SelectLayouts(const std::vector<std::string>& names, Options& o) {
  o.layouts.clear();
  for (const std::string& name : names) {
    if (name == "small-files") {
      o.small_files = true;
      continue;
    }
    bool known = false;
    for (const HostileFile& f : HostileFiles()) {
      if (name == f.name || name == "hostile") {
        o.hostile.push_back(f.name);
        known = true;
      }
    }
    for (const BenchLayout& l : BenchLayouts()) {
      if (name == l.name || name == l.family) {
        o.layouts.push_back(l.name);
        known = true;
      }
    }
    if (!known) {
      std::fprintf(stderr, "unknown layout %s\n", name.c_str());
      return false;
    }
  }
  if (names.empty()) {
    for (const BenchLayout& l : BenchLayouts()) {
      if (*l.family == '\0') o.layouts.push_back(l.name);
    }
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  int positional = 0;
  std::vector<std::string> layouts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    if (arg == "--help") {
      return false;
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--no-temporary-file") {
      o.no_temporary_file = true;
    } else if (StartsWith(arg, "--baseline=", value)) {
      o.baseline = value;
    } else if (StartsWith(arg, "--apart-frames=", value)) {
      for (const std::string& n : Split(value))
        o.apart_frame_counts.push_back(std::strtoull(n.c_str(), nullptr, 10));
    } else if (StartsWith(arg, "--converter=", value)) {
      o.converter = value;
    } else if (StartsWith(arg, "--runs=", value)) {
      o.runs = std::atoi(value.c_str());
    } else if (StartsWith(arg, "--cpu=", value)) {
      o.cpu = std::atoi(value.c_str());
    } else if (StartsWith(arg, "--timeout=", value)) {
      o.timeout = std::atof(value.c_str());
    } else if (StartsWith(arg, "--layouts=", value)) {
      layouts = Split(value);
    } else if (arg.compare(0, 2, "--") != 0 && positional == 0) {
      o.frame_counts.clear();
      for (const std::string& n : Split(arg))
        o.frame_counts.push_back(std::strtoull(n.c_str(), nullptr, 10));
      ++positional;
    } else if (arg.compare(0, 2, "--") != 0 && positional == 1) {
      o.dir = arg;
      ++positional;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  if (o.runs < 1 || !(o.timeout > 0)) return false;
  for (uint64_t n : o.frame_counts) {
    if (n == 0) return false;
  }
  for (uint64_t n : o.apart_frame_counts) {
    if (n == 0) return false;
  }
  if (!SelectLayouts(layouts, o)) return false;
  if (o.cpu < 0) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) o.cpu = c;
    }
  }
  return true;
}

// Keeps this process (the poller) off the core the conversions run on.
void LeaveCore(int cpu) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return;
  CPU_CLR(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

const char* Verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

// Bytes inflated against the bytes the compressed blocks declare, with the verdict of a bound
// of `bound` times when there is one; "-" when either is unknown or nothing is declared.
std::string InflatedRatio(int64_t inflated, int64_t declared, double bound) {
  if (inflated < 0 || declared <= 0) return "-";
  const double ratio = (double)inflated / (double)declared;
  char text[64];
  if (bound > 0) {
    std::snprintf(text, sizeof text, "%.2fx (<= %.0fx: %s)", ratio, bound, Verdict(ratio <= bound));
  } else {
    std::snprintf(text, sizeof text, "%.2fx", ratio);
  }
  return text;
}

void PrintTable(const std::vector<Converter>& converters, const std::vector<Measured>& all) {
  std::printf(
      "| layout | frames | input MB | converter | median s | median cpu s | frames/s | "
      "MB/s | peak RSS MiB | peak RssAnon MiB | declared inflated MB | inflated MB | inflated vs "
      "declared | exit |");
  if (converters.size() > 1) std::printf(" speed vs %s (wall, cpu) | trace |", converters[1].label);
  std::printf("\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|%s\n",
              converters.size() > 1 ? "---|---|" : "");
  for (const Measured& m : all) {
    for (size_t c = 0; c < converters.size(); ++c) {
      const RunStats& s = m.per_converter[c];
      std::printf(
          "| %s | %llu | %.1f | %s | %.2f | %.2f | %.0f | %.1f | %.1f | %.1f | %s | %s | %s | %s |",
          m.layout->name, (unsigned long long)m.frames, m.input_bytes / 1e6, converters[c].label,
          s.seconds, s.cpu_seconds, m.frames / s.seconds, m.input_bytes / 1e6 / s.seconds,
          s.max_rss_kib / 1024.0, s.anon_peak_kib / 1024.0, Megabytes(m.declared_inflated).c_str(),
          Megabytes(s.inflated).c_str(), InflatedRatio(s.inflated, m.declared_inflated, 2).c_str(),
          ExitText(s).c_str());
      if (converters.size() > 1) {
        if (c == 0) {
          std::printf(" %.2fx, %.2fx | %s |", m.per_converter[1].seconds / s.seconds,
                      m.per_converter[1].cpu_seconds / s.cpu_seconds, m.trace_check.c_str());
        } else {
          std::printf(" | |");
        }
      }
      std::printf("\n");
    }
  }

  // Time of each count against the smallest count of the same layout.
  std::printf(
      "\n| layout | converter | frames | time ratio to fewest frames (wall, cpu) |\n"
      "|---|---|---|---|\n");
  for (const Measured& m : all) {
    const Measured* smallest = &m;
    for (const Measured& other : all) {
      if (other.layout == m.layout && other.frames < smallest->frames) smallest = &other;
    }
    if (smallest == &m) continue;
    for (size_t c = 0; c < converters.size(); ++c) {
      std::printf("| %s | %s | %llu / %llu | %.2f, %.2f |\n", m.layout->name, converters[c].label,
                  (unsigned long long)m.frames, (unsigned long long)smallest->frames,
                  m.per_converter[c].seconds / smallest->per_converter[c].seconds,
                  m.per_converter[c].cpu_seconds / smallest->per_converter[c].cpu_seconds);
    }
  }
}

// The family's first layout (groups4 for the many-group layouts): the one the others are timed
// against.
const BenchLayout* FamilyBase(const BenchLayout& layout) {
  for (const BenchLayout& l : BenchLayouts()) {
    if (std::strcmp(l.family, layout.family) == 0) return &l;
  }
  return nullptr;
}

// Layouts with a reference: the trace against it, the CPU time against the family's first layout
// at the same frame count and peak memory against 64 MiB plus the input, each as pass or fail.
void PrintReferenceTable(const std::vector<Converter>& converters,
                         const std::vector<Measured>& all) {
  std::printf(
      "\n| layout | frames | input MB | converter | exit | trace vs reference | frames in trace | "
      "median s | median cpu s | time vs base (wall, cpu) | time bound (cpu) | peak RSS MiB | "
      "memory bound: 64 MiB + input |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Measured& m : all) {
    if (!m.layout->reference) continue;
    const BenchLayout* base_layout = FamilyBase(*m.layout);
    const Measured* base = nullptr;
    for (const Measured& other : all) {
      if (other.layout == base_layout && other.frames == m.frames) base = &other;
    }
    for (size_t c = 0; c < converters.size(); ++c) {
      const RunStats& s = m.per_converter[c];
      std::string ratio = "no " + std::string(base_layout->name) + " run", bound = "-";
      if (m.layout->frames != 0) {
        ratio = "-";  // a shape of its own: nothing to time it against
      } else if (base == &m) {
        ratio = "base";
      } else if (base != nullptr) {
        const RunStats& b = base->per_converter[c];
        const double cpu = s.cpu_seconds / b.cpu_seconds;
        char text[96];
        std::snprintf(text, sizeof text, "%.2fx, %.2fx", s.seconds / b.seconds, cpu);
        ratio = text;
        if (m.layout->time_bound > 0) {
          std::snprintf(text, sizeof text, "<= %.1fx of %s: %s", m.layout->time_bound,
                        base_layout->name,
                        Verdict(!s.timed_out && !b.timed_out && cpu <= m.layout->time_bound));
          bound = text;
        }
      }
      const double memory_mib = s.max_rss_kib / 1024.0;
      const double memory_bound = 64 + m.input_bytes / 1048576.0;
      std::printf(
          "| %s | %llu | %.1f | %s | %s | %s | %llu | %.2f | %.2f | %s | %s | %.1f | <= %.1f: %s "
          "|\n",
          m.layout->name, (unsigned long long)m.frames, m.input_bytes / 1e6, converters[c].label,
          ExitText(s).c_str(), m.reference_check[c].c_str(), (unsigned long long)m.trace_frames[c],
          s.seconds, s.cpu_seconds, ratio.c_str(), bound.c_str(), memory_mib, memory_bound,
          Verdict(memory_mib <= memory_bound));
    }
  }
}

// Each selected hostile file once per run and converter; a converter that ran into the timeout
// is not run on that file again. Bound: the run ends within the file's time and 256 MiB plus
// its size, and a valid file gives all its frames with exit 0.
bool RunHostileFiles(const Options& o, const std::vector<Converter>& converters) {
  std::printf(
      "\n| hostile file | shape | size KB | converter | exit | median s | median cpu s | peak RSS "
      "MiB | peak RssAnon MiB | declared inflated MB | inflated MB | inflated vs declared | frames "
      "in trace | bound: time, 256 MiB + size |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const HostileFile& file : HostileFiles()) {
    if (!std::count(o.hostile.begin(), o.hostile.end(), file.name)) continue;
    const fs::path input = o.dir / ("hostile_" + std::string(file.name) + ".mf4");
    auto start = std::chrono::steady_clock::now();
    if (!fixture::WriteImage(file.build(), input.string())) {
      std::fprintf(stderr, "cannot write %s\n", input.c_str());
      return false;
    }
    std::fprintf(stderr, "wrote %s in %.1f s\n", input.c_str(), SecondsSince(start));
    const uint64_t size = fs::file_size(input);
    const int64_t declared = DeclaredInflated(input);
    const std::string trace = input.stem().string() + "_CAN.trc";
    for (size_t c = 0; c < converters.size(); ++c) {
      const fs::path out_dir = o.dir / ("out_" + std::to_string(c));
      std::vector<RunStats> runs;
      uint64_t frames = 0;
      for (int r = 0; r < o.runs && (runs.empty() || !runs.back().timed_out); ++r) {
        fs::remove_all(out_dir);
        fs::create_directories(out_dir);
        runs.push_back(Convert(converters[c].binary, {"-O", out_dir.string(), input.string()},
                               o.dir, o.cpu, o.timeout, o.no_temporary_file));
        frames = TraceFrames(out_dir / trace);
        std::fprintf(stderr, "  %s run %d: %.2f s (cpu %.2f s), exit %s, %llu frames\n",
                     converters[c].label, r + 1, runs.back().seconds, runs.back().cpu_seconds,
                     ExitText(runs.back()).c_str(), (unsigned long long)frames);
      }
      fs::remove_all(out_dir);
      const RunStats s = Summary(runs);
      const double memory_mib = s.max_rss_kib / 1024.0;
      const double memory_bound = 256 + size / 1048576.0;
      bool pass = !s.timed_out && s.seconds <= file.seconds && memory_mib <= memory_bound;
      std::string valid = "";
      if (file.valid_frames != 0) {
        pass = pass && s.code == 0 && frames == file.valid_frames;
        valid = ", all " + std::to_string(file.valid_frames) + " frames, exit 0";
      }
      std::printf(
          "| %s | %s | %.0f | %s | %s | %s%.2f | %.2f | %.1f | %.1f | %s | %s | %s | %llu | <= "
          "%.0f "
          "s, <= %.1f MiB%s: %s |\n",
          file.name, file.description, size / 1e3, converters[c].label, ExitText(s).c_str(),
          s.timed_out ? ">= " : "", s.seconds, s.cpu_seconds, memory_mib, s.anon_peak_kib / 1024.0,
          Megabytes(declared).c_str(), Megabytes(s.inflated).c_str(),
          InflatedRatio(s.inflated, declared, 0).c_str(), (unsigned long long)frames, file.seconds,
          memory_bound, valid.c_str(), Verdict(pass));
      std::fflush(stdout);
    }
    if (!o.keep) fs::remove(input);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [frames[,frames...] [dir]] [--keep] [--no-temporary-file] "
                 "[--baseline=PATH] [--apart-frames=frames[,frames...]] "
                 "[--converter=PATH] [--runs=N] [--cpu=N] [--timeout=S] "
                 "[--layouts=dt,dz,sd,sd-hl,lin,groups4,groups60,groups500,groups2000,stored60,"
                 "dz200,stored200-dz,stored200-dzt,vlsd-apart-dz,dzt-26m,vlsd-shuffled-dz,"
                 "sd-apart-dz,dgs21-dz,groups,stored-dz,apart,hostile,small-files,...]\n"
                 "  groups, stored-dz: the many-group layouts (stored-dz's at 4000000 frames "
                 "hold 20,000 frames per group); apart: the layouts of one large DZ block or "
                 "scattered values, each at a frame count of its own or at those of "
                 "--apart-frames; hostile: the hostile files, "
                 "or one by its name "
                 "(bomb-shared, bomb-groups, parked, groups8000, dg5000, sd-scattered, zbx1g, "
                 "gs200k, vlsd-shared, vlsd-shared130m); small-files: 2,000 inputs of 500 frames, "
                 "converted without and with "
                 "-d (the frame counts do not apply to these)\n",
                 argv[0]);
    return 2;
  }
  fs::create_directories(o.dir);
  LeaveCore(o.cpu);
  std::vector<Converter> converters = {{"new", o.converter}};
  if (!o.baseline.empty()) converters.push_back({"baseline", o.baseline});

  const std::time_t now = std::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  std::printf("%s, core %d, median of %d runs%s\n", date, o.cpu, o.runs,
              converters.size() > 1 ? ", converters interleaved" : "");
  for (const Converter& c : converters) std::printf("- %s: %s\n", c.label, c.binary.c_str());
  for (const BenchLayout& l : BenchLayouts()) {
    if (std::count(o.layouts.begin(), o.layouts.end(), l.name)) {
      std::printf("- %s: %s\n", l.name, l.description);
    }
  }
  std::printf(
      "peak RSS is the converter's own ru_maxrss (mapped input pages included), not the bench's; "
      "peak RssAnon is the largest RssAnon in its /proc/<pid>/status, polled every 2 ms; the "
      "last run's messages are in %s\n\n",
      (o.dir / "converter.log").c_str());
  std::fflush(stdout);

  // The layouts at each count asked for, then those of a fixed shape at their own or at the
  // counts asked for them.
  std::vector<std::pair<const BenchLayout*, uint64_t>> runs;
  for (uint64_t frames : o.frame_counts) {
    for (const BenchLayout& l : BenchLayouts()) {
      if (l.frames == 0 && std::count(o.layouts.begin(), o.layouts.end(), l.name))
        runs.emplace_back(&l, frames);
    }
  }
  for (const BenchLayout& l : BenchLayouts()) {
    if (l.frames == 0 || !std::count(o.layouts.begin(), o.layouts.end(), l.name)) continue;
    if (o.apart_frame_counts.empty()) runs.emplace_back(&l, l.frames);
    for (uint64_t frames : o.apart_frame_counts) runs.emplace_back(&l, frames);
  }
  std::vector<Measured> all;
  for (const auto& [layout, frames] : runs) {
    Measured m;
    if (!Measure(o, converters, *layout, frames, m)) return 1;
    all.push_back(m);
  }
  if (!all.empty()) {
    PrintTable(converters, all);
    if (std::any_of(all.begin(), all.end(),
                    [](const Measured& m) { return bool(m.layout->reference); })) {
      PrintReferenceTable(converters, all);
    }
  }
  if (!o.hostile.empty() && !RunHostileFiles(o, converters)) return 1;
  if (o.small_files && !RunSmallFiles(o.dir, converters, o.runs, o.cpu, o.timeout)) return 1;
  return 0;
}

// Conversion benchmark: writes synthetic logger files of several layouts at the
// given frame counts, converts each with the built converter (and, interleaved,
// with a baseline build when one is given) pinned to one core, and prints the
// median wall and CPU time, frames/s, MB/s of input, peak memory and the time
// ratio between frame counts. Traces of the two converters are compared byte for byte.
//
//   buslog_bench [frames[,frames...] [dir]] [--keep] [--baseline=PATH]
//                [--converter=PATH] [--runs=N] [--cpu=N] [--layouts=a,b,...]
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/logger_bench_writer.h"
#include "support/logger_file_writer.h"

namespace {

namespace fs = std::filesystem;

// Three classic frames, then one CAN FD frame with 64 bytes; 10 kHz.
fixture::LogFrame FrameAt(uint64_t i) {
  fixture::LogFrame f;
  f.time = (double)i * 1e-4;
  f.bus = (uint8_t)(1 + (i & 1));
  f.id = (uint32_t)(0x100 + (i * 7) % 0x600);
  f.ide = (i % 16) == 5;
  if (f.ide) f.id |= 0x18000000u;
  f.edl = (i % 4) == 3;
  f.brs = f.edl;
  f.dlc = f.edl ? 15 : 8;
  f.data.resize(f.edl ? 64 : 8);
  for (size_t k = 0; k < f.data.size(); ++k) f.data[k] = (uint8_t)((i >> (k % 4 * 8)) + k);
  return f;
}

// FrameAt, with every eighth frame (a classic one) a LIN frame instead.
fixture::LogFrame BusFrameAt(uint64_t i) {
  if (i % 8 != 6) return FrameAt(i);
  fixture::LogFrame f;
  f.time = (double)i * 1e-4;
  f.bus = 1;
  f.id = (uint32_t)(i % 64);
  f.dir = (i & 8) != 0;
  f.data.resize(8);
  for (size_t k = 0; k < f.data.size(); ++k) f.data[k] = (uint8_t)(i + k);
  f.received = 8;
  return f;
}

using fixture::LogFrameKind;
using fixture::Payload;
using fixture::StreamedGroup;

// Classic and CAN FD groups, a LIN group when `lin` is set; group 1 takes the EDL frames.
bool WriteStreamed(const std::string& path, uint64_t frames, Payload payload, bool compressed,
                   bool lin) {
  fixture::StreamedLoggerLayout logger;
  logger.groups = {StreamedGroup{LogFrameKind::CanData, false, payload},
                   StreamedGroup{LogFrameKind::CanData, true, payload}};
  if (lin) logger.groups.push_back(StreamedGroup{LogFrameKind::Lin, false, Payload::Record});
  logger.compressed = compressed;
  return fixture::WriteStreamedLoggerFile(path, logger, frames,
                                          [lin](uint64_t i, fixture::LogFrame& frame) -> size_t {
                                            frame = lin ? BusFrameAt(i) : FrameAt(i);
                                            if (lin && i % 8 == 6) return 2;
                                            return frame.edl ? 1 : 0;
                                          });
}

struct Layout {
  const char* name;
  const char* description;
  std::function<bool(const std::string&, uint64_t)> write;
};

const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = {
      {"dt", "classic + FD groups, records in DT blocks under a DL",
       [](const std::string& p, uint64_t n) {
         return fixture::WriteLargeLoggerFile(p, n, FrameAt, false);
       }},
      {"dz", "classic + FD groups, records in DZ blocks under a DL",
       [](const std::string& p, uint64_t n) {
         return fixture::WriteLargeLoggerFile(p, n, FrameAt, true);
       }},
      {"sd", "frame bytes as VLSD in SD blocks under a DL, records in DT blocks under a DL",
       [](const std::string& p, uint64_t n) {
         return WriteStreamed(p, n, Payload::SignalData, false, false);
       }},
      {"sd-hl", "frame bytes as VLSD, records and signal data in DZ blocks under an HL",
       [](const std::string& p, uint64_t n) {
         return WriteStreamed(p, n, Payload::SignalData, true, false);
       }},
      {"lin", "classic, FD and LIN groups (1 in 8 frames LIN), DT blocks under a DL",
       [](const std::string& p, uint64_t n) {
         return WriteStreamed(p, n, Payload::Record, false, true);
       }},
  };
  return layouts;
}

struct Options {
  std::vector<uint64_t> frame_counts = {1000000, 10000000};
  fs::path dir = VANDREL_BENCH_DIR;
  bool keep = false;
  std::string converter = VANDREL_BINARY;
  std::string baseline;
  int runs = 3;
  int cpu = -1;  // the last core this process may run on
  std::vector<std::string> layouts;
};

struct RunStats {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system time of the converter
  long max_rss_kib = 0;    // ru_maxrss: includes mapped file pages
  long anon_peak_kib = 0;  // largest RssAnon seen while polling
  int code = -1;
};

long RssAnonKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 8, "RssAnon:") == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return 0;
}

// Runs the converter on one core, polling its anonymous memory every 2 ms from elsewhere.
RunStats Convert(const std::string& binary, const fs::path& input, const fs::path& out_dir,
                 int cpu) {
  RunStats stats;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    std::string out = out_dir.string();
    std::string in = input.string();
    execl(binary.c_str(), binary.c_str(), "--verbosity=0", "-O", out.c_str(), in.c_str(),
          (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    stats.anon_peak_kib = std::max(stats.anon_peak_kib, RssAnonKib(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stats.cpu_seconds = (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
                      (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
  stats.max_rss_kib = usage.ru_maxrss;
  stats.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return stats;
}

// Empty when the files are equal, else where they first differ.
std::string Difference(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return "missing trace";
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (uint64_t offset = 0;;) {
    fa.read(ba.data(), (std::streamsize)ba.size());
    fb.read(bb.data(), (std::streamsize)bb.size());
    const size_t na = (size_t)fa.gcount(), nb = (size_t)fb.gcount();
    const size_t n = std::min(na, nb);
    const auto mismatch = std::mismatch(ba.begin(), ba.begin() + n, bb.begin());
    if (mismatch.first != ba.begin() + n) {
      return "differ at byte " + std::to_string(offset + (mismatch.first - ba.begin()));
    }
    if (na != nb) return "one ends at byte " + std::to_string(offset + n);
    if (na == 0) return "";
    offset += n;
  }
}

struct Converter {
  const char* label;
  std::string binary;
};

struct Measured {
  std::string layout;
  uint64_t frames = 0;
  uint64_t input_bytes = 0;
  std::vector<RunStats> per_converter;  // median seconds, worst memory, worst exit
  std::string trace_check;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

RunStats Summary(const std::vector<RunStats>& runs) {
  RunStats s;
  std::vector<double> seconds, cpu_seconds;
  for (const RunStats& r : runs) {
    seconds.push_back(r.seconds);
    cpu_seconds.push_back(r.cpu_seconds);
    s.max_rss_kib = std::max(s.max_rss_kib, r.max_rss_kib);
    s.anon_peak_kib = std::max(s.anon_peak_kib, r.anon_peak_kib);
    if (s.code <= 0) s.code = r.code;
  }
  s.seconds = Median(seconds);
  s.cpu_seconds = Median(cpu_seconds);
  return s;
}

bool Measure(const Options& o, const std::vector<Converter>& converters, const Layout& layout,
             uint64_t frames, Measured& m) {
  const fs::path input =
      o.dir / ("bench_" + std::string(layout.name) + "_" + std::to_string(frames) + ".mf4");
  auto start = std::chrono::steady_clock::now();
  if (!layout.write(input.string(), frames)) {
    std::fprintf(stderr, "cannot write %s\n", input.c_str());
    return false;
  }
  std::fprintf(stderr, "wrote %s in %.1f s\n", input.c_str(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  m.layout = layout.name;
  m.frames = frames;
  m.input_bytes = fs::file_size(input);

  std::vector<fs::path> out_dirs;
  std::vector<std::vector<RunStats>> runs(converters.size());
  for (size_t c = 0; c < converters.size(); ++c) {
    out_dirs.push_back(o.dir / ("out_" + std::to_string(c)));
  }
  for (int r = 0; r < o.runs; ++r) {
    for (size_t c = 0; c < converters.size(); ++c) {
      fs::remove_all(out_dirs[c]);
      fs::create_directories(out_dirs[c]);
      runs[c].push_back(Convert(converters[c].binary, input, out_dirs[c], o.cpu));
      std::fprintf(stderr, "  %s run %d: %.2f s (cpu %.2f s), exit %d\n", converters[c].label,
                   r + 1, runs[c].back().seconds, runs[c].back().cpu_seconds, runs[c].back().code);
    }
  }
  for (const auto& r : runs) m.per_converter.push_back(Summary(r));
  const std::string trace = input.stem().string() + "_CAN.trc";
  if (converters.size() > 1) {
    const std::string diff = Difference(out_dirs[0] / trace, out_dirs[1] / trace);
    m.trace_check = diff.empty() ? "identical" : "TRACES DIFFER: " + diff;
    std::fprintf(stderr, "  traces: %s\n", m.trace_check.c_str());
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

bool ParseOptions(int argc, char** argv, Options& o) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    if (arg == "--help") {
      return false;
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (StartsWith(arg, "--baseline=", value)) {
      o.baseline = value;
    } else if (StartsWith(arg, "--converter=", value)) {
      o.converter = value;
    } else if (StartsWith(arg, "--runs=", value)) {
      o.runs = std::atoi(value.c_str());
    } else if (StartsWith(arg, "--cpu=", value)) {
      o.cpu = std::atoi(value.c_str());
    } else if (StartsWith(arg, "--layouts=", value)) {
      o.layouts = Split(value);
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
  if (o.runs < 1) return false;
  for (uint64_t n : o.frame_counts) {
    if (n == 0) return false;
  }
  for (const std::string& name : o.layouts) {
    if (std::none_of(Layouts().begin(), Layouts().end(),
                     [&](const Layout& l) { return name == l.name; })) {
      std::fprintf(stderr, "unknown layout %s\n", name.c_str());
      return false;
    }
  }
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

void PrintTable(const std::vector<Converter>& converters, const std::vector<Measured>& all) {
  std::printf(
      "| layout | frames | input MB | converter | median s | median cpu s | frames/s | "
      "MB/s | peak RSS MiB | peak RssAnon MiB | exit |");
  if (converters.size() > 1) std::printf(" speed vs %s (wall, cpu) | trace |", converters[1].label);
  std::printf("\n|---|---|---|---|---|---|---|---|---|---|---|%s\n",
              converters.size() > 1 ? "---|---|" : "");
  for (const Measured& m : all) {
    for (size_t c = 0; c < converters.size(); ++c) {
      const RunStats& s = m.per_converter[c];
      std::printf("| %s | %llu | %.1f | %s | %.2f | %.2f | %.0f | %.1f | %.1f | %.1f | %d |",
                  m.layout.c_str(), (unsigned long long)m.frames, m.input_bytes / 1e6,
                  converters[c].label, s.seconds, s.cpu_seconds, m.frames / s.seconds,
                  m.input_bytes / 1e6 / s.seconds, s.max_rss_kib / 1024.0, s.anon_peak_kib / 1024.0,
                  s.code);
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
      std::printf("| %s | %s | %llu / %llu | %.2f, %.2f |\n", m.layout.c_str(), converters[c].label,
                  (unsigned long long)m.frames, (unsigned long long)smallest->frames,
                  m.per_converter[c].seconds / smallest->per_converter[c].seconds,
                  m.per_converter[c].cpu_seconds / smallest->per_converter[c].cpu_seconds);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [frames[,frames...] [dir]] [--keep] [--baseline=PATH] "
                 "[--converter=PATH] [--runs=N] [--cpu=N] [--layouts=dt,dz,sd,sd-hl,lin]\n",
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
  for (const Layout& l : Layouts()) {
    if (o.layouts.empty() || std::count(o.layouts.begin(), o.layouts.end(), l.name)) {
      std::printf("- %s: %s\n", l.name, l.description);
    }
  }
  std::printf(
      "peak RSS is ru_maxrss (mapped input pages included); peak RssAnon is the largest "
      "RssAnon in /proc/<pid>/status, polled every 2 ms\n\n");
  std::fflush(stdout);

  std::vector<Measured> all;
  for (uint64_t frames : o.frame_counts) {
    for (const Layout& l : Layouts()) {
      if (!o.layouts.empty() && !std::count(o.layouts.begin(), o.layouts.end(), l.name)) {
        continue;
      }
      Measured m;
      if (!Measure(o, converters, l, frames, m)) return 1;
      all.push_back(m);
    }
  }
  PrintTable(converters, all);
  return 0;
}

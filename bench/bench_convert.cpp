/*
 * Runs a converter through a starter program pinned to one CPU, with its output and errors sent to
 * a log file, and measures it. Wall time comes from the polling loop here; CPU time, peak resident
 * size and the exit status come from the starter's report on descriptor 3; peak anonymous memory
 * comes from polling /proc; bytes inflated come from a counter file. Summary folds several runs
 * into medians and maxima. The other helpers compare two traces byte by byte, count a trace's
 * frame lines and add up the inflated sizes that an input's DZ blocks declare.
 */
#include "bench/bench_convert.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Gives the RssAnon field of /proc/<pid>/status in kiB, or 0 when the line is missing or the
// process is already gone and the file cannot be read.
long RssAnonKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 8, "RssAnon:") == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return 0;
}

// The counter file: whether the counter was loaded, then the bytes inflated.
bool ResetCounter(const fs::path& counter) {
  // Two zero words, so a run that never loads the counter leaves the first word at 0 and
  // CountedBytes gives -1; a failed write returns false, which turns counting off for the run.
  std::ofstream out(counter, std::ios::binary | std::ios::trunc);
  const uint64_t words[2] = {0, 0};
  out.write(reinterpret_cast<const char*>(words), sizeof words);
  return static_cast<bool>(out);
}

// -1 for a short or unreadable file, or when the first word is not 1.
int64_t CountedBytes(const fs::path& counter) {
  std::ifstream in(counter, std::ios::binary);
  uint64_t words[2] = {0, 0};
  in.read(reinterpret_cast<char*>(words), sizeof words);
  return in && words[0] == 1 ? static_cast<int64_t>(words[1]) : -1;
}

// For an even count it takes the upper middle: sorted {1,2,3,4} gives index 2, value 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The descriptor on which the converter's starter (run_alone.c) reports it.
constexpr int kReportFd = 3;

// What the starter reported of the converter so far.
struct Report {
  pid_t pid = 0;  // 0 until the converter is forked
  bool ended = false;
  int status = 0;  // as wait4 gives it
  long long user_us = 0, system_us = 0;
  long max_rss_kib = 0;
  std::string text;

  // Reads what the starter has written since, from a descriptor that does not block.
  void Take(int fd) {
    // Reads until read returns 0 or fails, which on the nonblocking descriptor includes having no
    // data yet. The pid is taken from a "started" line once a line break has arrived, and the
    // ended fields are taken only once their whole line is in.
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, (size_t)n);
    const size_t line = text.find('\n');
    if (pid == 0 && line != std::string::npos) {
      int started = 0;
      if (std::sscanf(text.c_str(), "started %d", &started) == 1) pid = started;
    }
    const size_t last = text.find("ended ");
    if (!ended && last != std::string::npos && text.find('\n', last) != std::string::npos) {
      ended = std::sscanf(text.c_str() + last, "ended %d %lld %lld %ld", &status, &user_us,
                          &system_us, &max_rss_kib) == 4;
    }
  }
};

// Little-endian: bytes {0,1,0,0,0,0,0,0} give 256.
uint64_t U64At(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int k = 7; k >= 0; --k) value = value << 8 | bytes[k];
  return value;
}

}  // namespace

std::string ExitText(const RunStats& s) { return s.timed_out ? "timeout" : std::to_string(s.code); }

RunStats Convert(const std::string& binary, const std::vector<std::string>& args,
                 const fs::path& work, int cpu, double timeout, bool no_temporary_file) {
  RunStats stats;
  const fs::path log = work / "converter.log", counter = work / "inflated.count";
  const bool counting = ResetCounter(counter);
  std::string preload = counting ? INFLATE_COUNTER : "";
  if (no_temporary_file) preload += std::string(preload.empty() ? "" : ":") + NO_TEMPORARY_FILES;
  // The words must not change after this point: argv holds pointers into their buffers.
  std::vector<std::string> words = {RUN_ALONE, preload, binary, "--verbosity=0"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int report[2];
  // Close-on-exec keeps the read end out of the converter. The write end is moved to kReportFd
  // with that flag cleared, so that it survives execv.
  if (pipe2(report, O_CLOEXEC) != 0) return stats;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // 126 marks a failed setup in the child and 127 a failed execv.
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log_fd < 0 || dup2(log_fd, 1) < 0 || dup2(log_fd, 2) < 0) _exit(126);
    if (dup2(report[1], kReportFd) < 0 || fcntl(kReportFd, F_SETFD, 0) != 0) _exit(126);
    if (counting) setenv("INFLATE_COUNTER_FILE", counter.c_str(), 1);
    execv(RUN_ALONE, argv.data());
    _exit(127);
  }
  // Closing the parent's write end leaves the child as the only writer.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return stats;
  }
  // Without this flag, Take would block the loop until the starter writes, and the timeout and
  // memory polling would stall.
  fcntl(report[0], F_SETFL, O_NONBLOCK);
  Report converter;
  int status = 0;
  // Polls every 2 ms until the starter exits.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    converter.Take(report[0]);
    if (converter.pid > 0) {
      stats.anon_peak_kib = std::max(stats.anon_peak_kib, RssAnonKib(converter.pid));
    }
    if (!stats.timed_out && SecondsSince(start) > timeout) {
      // The converter alone: its starter then reports it as usual.
      kill(converter.pid > 0 ? converter.pid : pid, SIGKILL);
      stats.timed_out = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stats.seconds = SecondsSince(start);
  converter.Take(report[0]);
  close(report[0]);
  // When the starter reported an end, the converter's own status replaces the starter's.
  if (converter.ended) {
    stats.cpu_seconds = (converter.user_us + converter.system_us) * 1e-6;
    stats.max_rss_kib = converter.max_rss_kib;
    status = converter.status;
  }
  stats.inflated = counting ? CountedBytes(counter) : -1;
  // A signal gives 1000 plus its number: SIGKILL (9) gives 1009.
  stats.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return stats;
}

RunStats Summary(const std::vector<RunStats>& runs) {
  RunStats s;
  std::vector<double> seconds, cpu_seconds;
  for (const RunStats& r : runs) {
    seconds.push_back(r.seconds);
    cpu_seconds.push_back(r.cpu_seconds);
    s.max_rss_kib = std::max(s.max_rss_kib, r.max_rss_kib);
    s.anon_peak_kib = std::max(s.anon_peak_kib, r.anon_peak_kib);
    s.inflated = std::max(s.inflated, r.inflated);
    // Keeps the first nonzero code; when every run gave 0, the result is 0.
    if (s.code <= 0) s.code = r.code;
    s.timed_out = s.timed_out || r.timed_out;
  }
  s.seconds = Median(seconds);
  s.cpu_seconds = Median(cpu_seconds);
  return s;
}

// Gives an empty string for equal files, otherwise the offset where they first differ. For
// example, 10 and 12 bytes that agree over the first 10 give "one ends at byte 10".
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

uint64_t TraceFrames(const fs::path& trace) {
  std::ifstream in(trace, std::ios::binary);
  uint64_t frames = 0;
  // Header lines begin with ';', so only nonempty lines that do not begin with ';' are counted.
  for (std::string line; std::getline(in, line);) frames += !line.empty() && line[0] != ';';
  return frames;
}

int64_t DeclaredInflated(const fs::path& file) {
  // Blocks follow the 64-byte identification at 8-byte aligned positions: "##" and two
  // characters, 4 reserved bytes, the block's length and its link count, then its links. A DZ
  // block's data starts with its type, zip type and parameter (8 bytes), then its inflated size.
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const uint64_t size = fs::file_size(file, error);
  if (!in || error) return -1;
  // -1 for an unreadable file, a block without "##", a length under 24 or past the file's end, or
  // a failed read.
  int64_t declared = 0;
  for (uint64_t at = 64; at < size;) {
    uint8_t header[24];
    in.seekg((std::streamoff)at);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return -1;
    const uint64_t length = U64At(header + 8);
    if (std::memcmp(header, "##", 2) != 0 || length < sizeof header || length > size - at) {
      return -1;
    }
    if (std::memcmp(header, "##DZ", 4) == 0) {
      uint8_t inflated[8];
      // The inflated size sits after the 24-byte header, 8 bytes per link and the 8-byte type
      // field: with 2 links it is at at + 48.
      in.seekg((std::streamoff)(at + sizeof header + 8 * U64At(header + 16) + 8));
      if (!in.read(reinterpret_cast<char*>(inflated), sizeof inflated)) return -1;
      declared += (int64_t)U64At(inflated);
    }
    // Blocks start on 8-byte boundaries: a length of 30 advances 32.
    at += (length + 7) / 8 * 8;
  }
  return declared;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Megabytes(int64_t bytes) {
  // Negative counts, such as the -1 for no count, are shown as "-"; otherwise the value is in
  // decimal megabytes, so 2,340,000 bytes show as "2.3".
  if (bytes < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / 1e6);
  return text;
}

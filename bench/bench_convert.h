// One converter run of the benchmark, pinned to one core, with its time, peak memory and the
// bytes it inflated; and the checks the benchmark makes on the files around a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct Converter {
  const char* label;
  std::string binary;
};

struct RunStats {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system time of the converter
  long max_rss_kib = 0;    // ru_maxrss of the converter alone: includes mapped file pages
  long anon_peak_kib = 0;  // largest RssAnon seen while polling
  int64_t inflated = -1;   // bytes zlib's inflate() put out; -1 when they could not be counted
  int code = -1;
  bool timed_out = false;  // killed after the timeout; seconds is the time until then
};

std::string ExitText(const RunStats& s);

// Runs `binary --verbosity=0 args...` on core `cpu` as the child of a small starter, so that its
// CPU time and peak memory are its own, its messages into <work>/converter.log,
// polling its anonymous memory every 2 ms from elsewhere and counting the bytes it inflates
// through the preloaded counter (in <work>/inflated.count); a run still going after `timeout`
// seconds is killed. With `no_temporary_file`, no folder lets the run make a temporary file.
RunStats Convert(const std::string& binary, const std::vector<std::string>& args,
                 const std::filesystem::path& work, int cpu, double timeout,
                 bool no_temporary_file = false);

// The median times, the worst memory, the most bytes inflated, the first failing exit.
RunStats Summary(const std::vector<RunStats>& runs);

// Empty when the files are equal, else where they first differ.
std::string Difference(const std::filesystem::path& a, const std::filesystem::path& b);

// Frame lines of a trace (those not starting with ';'); 0 when there is no trace.
uint64_t TraceFrames(const std::filesystem::path& trace);

// The sizes the DZ blocks of an MDF 4 file declare their data inflates to, summed over its
// blocks as they lie one after another in the file; -1 when the file is not laid out so.
int64_t DeclaredInflated(const std::filesystem::path& file);

double SecondsSince(std::chrono::steady_clock::time_point start);

// Text of a byte count in MB, "-" for an unknown count.
std::string Megabytes(int64_t bytes);

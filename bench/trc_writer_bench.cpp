// Trace writer alone: formats N frames (three classic CAN frames, then one CAN
// FD frame of 64 bytes, 10 kHz) into a trace file of each version and prints
// the time per frame. `build/bench/trc_writer_bench [frames] [output folder]`;
// the folder "-" sends the trace text nowhere, timing the formatting alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/trc_writer.h"

namespace {

namespace fs = std::filesystem;

int64_t DiscardWrite(strm*, const void*, uint64_t n) { return (int64_t)n; }

int DiscardClose(strm*) { return 0; }

const strm_ops kDiscardOps = {nullptr, DiscardWrite, nullptr, nullptr, DiscardClose};
strm discard = {&kDiscardOps};

BusFrame FrameAt(uint64_t i, double start) {
  BusFrame f;
  f.time = start + (double)i * 1e-4;
  f.type = BusFrameType::CanDataFrame;
  f.channel = (uint8_t)(1 + (i & 1));
  f.id = (uint32_t)(0x100 + (i * 7) % 0x600);
  f.can.ide = (i % 16) == 5;
  if (f.can.ide) f.id |= 0x98000000u;
  f.can.edl = (i % 4) == 3;
  f.can.brs = f.can.edl;
  f.can.dlc = f.can.edl ? 15 : 8;
  char data[64];
  size_t n = f.can.edl ? 64 : 8;
  for (size_t k = 0; k < n; ++k) data[k] = (char)((i >> (k % 4 * 8)) + k);
  sstr_assign(&f.data, data, (int64_t)n);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1000000;
  bool keep_text = !(argc > 2 && std::string(argv[2]) == "-");
  fs::path dir =
      argc > 2 && keep_text ? fs::path(argv[2]) : fs::temp_directory_path() / "trc_writer_bench";
  fs::create_directories(dir);
  std::string root = dir.string() + "/";
  fsys* out = fsys_posix_new(root.c_str(), (int64_t)root.size());
  if (!out) return 1;
  const double start = 1700000000.0;
  // A pool of prepared frames reused with fresh times keeps the input side cheap.
  std::vector<BusFrame> pool;
  for (uint64_t i = 0; i < 4096; ++i) pool.push_back(FrameAt(i, start));
  for (int version = 1; version <= 2; ++version) {
    trc_writer* w = trc_writer_new(out, version);
    record_sink* sink = (record_sink*)w;
    InputFileInfo info{};
    std::string base = "bench_v" + std::to_string(version);
    sstr_assign(&info.output_base, base.data(), (int64_t)base.size());
    auto t0 = std::chrono::steady_clock::now();
    bool ok = sink->ops->new_file(sink, &info);
    if (ok && !keep_text) {
      strm_close(w->output);
      w->output = &discard;
    }
    for (uint64_t i = 0; ok && i < count; ++i) {
      BusFrame& f = pool[i & 4095];
      f.time = start + (double)i * 1e-4;
      ok = sink->ops->handle_record(sink, &f);
    }
    ok = sink->ops->end_file(sink, &info, true) && ok;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("format %d.1: %llu frames in %.3f s, %.1f ns/frame%s\n", version,
           (unsigned long long)count, s, s * 1e9 / (double)count, ok ? "" : " (FAILED)");
    sstr_drop(&info.output_base);
    trc_writer_free(w);
  }
  fsys_free(out);
  return 0;
}

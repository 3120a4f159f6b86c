// Writes the logger files that show what checking deflate blocks too large to inflate whole
// costs a converter (not a test): `bench_check_cost_files DIR [G...]`.
//
//   short-group-dz.mf4    one data group in one DZ block of 27 MB: a CAN group of 10 frames at
//                         the block's start and one of 1,080,000 frames
//   dgsG-dz.mf4           G data groups one after another in time, each one CAN group in one DZ
//                         block of 30 MB (G = 2, 4, 8, 16 unless given)
//   dgsG-dz-damaged.mf4   the same with the last byte of the middle block's stream (its
//                         Adler-32) changed: zlib finds it only at that block's end
//
// Run each converter on them with the benchmark's inflate counter preloaded to compare the bytes
// inflated against the sizes the DZ blocks declare.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/logger_bench_writer.h"
#include "support/mdf4_aux_writer.h"

namespace {

// Classic frames at 10 kHz whose bytes vary from frame to frame.
fixture::LogFrame FrameAt(uint64_t i) {
  fixture::LogFrame f;
  f.time = (double)i * 1e-4;
  f.id = (uint32_t)(0x100 + (i * 7) % 0x600);
  f.dlc = 8;
  f.data.resize(8);
  for (size_t k = 0; k < f.data.size(); ++k) f.data[k] = (uint8_t)((i >> (k % 4 * 8)) + k);
  return f;
}

fixture::StreamedLoggerLayout OneBlockPerDataGroup(size_t groups, size_t data_groups) {
  fixture::StreamedLoggerLayout layout;
  layout.groups.resize(groups);
  layout.record_id_size = groups > 1 ? 1 : 0;
  layout.blocks = fixture::StreamedBlocks::Deflate;
  layout.block_bytes = 64u << 20;
  layout.data_groups = data_groups;
  return layout;
}

bool WriteShortGroup(const std::string& path) {
  constexpr uint64_t kShort = 10;
  return fixture::WriteStreamedLoggerFile(path, OneBlockPerDataGroup(2, 1), kShort + 1080000,
                                          [](uint64_t i, fixture::LogFrame& frame) -> size_t {
                                            frame = FrameAt(i);
                                            return i < kShort ? 0 : 1;
                                          });
}

// Changes the last byte of the stream of the DZ block in the middle of the file's.
bool DamageMiddleBlock(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  const std::vector<size_t> blocks = fixture::BlocksOf(image, "##DZ");
  if (blocks.empty()) return false;
  const size_t block = blocks[blocks.size() / 2];
  uint64_t compressed = 0;  // the field behind the block's header, links and sizes
  std::memcpy(&compressed, &image[block + 40], sizeof compressed);
  image[block + 48 + compressed - 1] ^= 0xFF;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), (std::streamsize)image.size());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [G...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<size_t> counts;
  for (int i = 2; i < argc; ++i) counts.push_back((size_t)std::strtoul(argv[i], nullptr, 10));
  if (counts.empty()) counts = {2, 4, 8, 16};
  bool ok = WriteShortGroup(dir + "/short-group-dz.mf4");
  // 30 MB of 24-byte records in each data group.
  constexpr uint64_t kFramesPerDataGroup = 1250000;
  for (size_t g : counts) {
    const std::string intact = dir + "/dgs" + std::to_string(g) + "-dz.mf4";
    ok = ok &&
         fixture::WriteStreamedLoggerFile(intact, OneBlockPerDataGroup(1, g),
                                          g * kFramesPerDataGroup,
                                          [](uint64_t i, fixture::LogFrame& frame) -> size_t {
                                            frame = FrameAt(i);
                                            return 0;
                                          }) &&
         DamageMiddleBlock(intact, dir + "/dgs" + std::to_string(g) + "-dz-damaged.mf4");
  }
  if (!ok) std::fprintf(stderr, "could not write the files in %s\n", dir.c_str());
  return ok ? 0 : 1;
}

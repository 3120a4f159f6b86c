// One bit changed at every k-th byte of a DZ block's compressed stream, read as the converter
// reads, in its memory and in small ones that stream the block, with and without a temporary
// folder: whether the change damaged the block is told by zlib itself, apart from the library. A
// change that still passes zlib's check (Adler-32 misses a few) is counted apart: no reader can
// tell it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "mdf/recordcursor.h"
#include "mdf/vlsdreader.h"
#include "support/mdf4_aux_writer.h"
#include "support/memory_streambuf.h"
#include "support/test_inputs.h"

namespace {

constexpr uint64_t kConverterMemory = uint64_t{48} << 20;
constexpr uint64_t kNoBudget = UINT64_MAX;

using fixture::Field64;
using fixture::FixtureFile;
using fixture::NoTemporaryFolder;

// What zlib alone makes of the DZ block at `block` of an image whose intact stream is `intact`'s.
enum class Verdict {
  Intact,  // it inflates to the intact bytes
  Failed,  // zlib rejects it, or it inflates to another size than the block declares
  Passed,  // it passes zlib's check, yet inflates to other bytes: no reader can tell
};

Verdict Inflated(const std::vector<uint8_t>& image, const std::vector<uint8_t>& intact,
                 size_t block) {
  const uint64_t declared = Field64(intact, block + 32);
  const uint64_t compressed = Field64(intact, block + 40);
  std::vector<uint8_t> got(declared + 1), want(declared + 1);
  uLongf got_size = got.size(), want_size = want.size();
  const int got_result = uncompress(got.data(), &got_size, image.data() + block + 48, compressed);
  const int want_result =
      uncompress(want.data(), &want_size, intact.data() + block + 48, compressed);
  EXPECT_EQ(want_result, Z_OK);
  if (got_result != Z_OK || got_size != declared) return Verdict::Failed;
  return got == want ? Verdict::Intact : Verdict::Passed;
}

mdf::IChannel* VlsdChannel(const std::vector<mdf::IChannel*>& channels) {
  for (mdf::IChannel* channel : channels) {
    if (channel == nullptr) continue;
    if (channel->Type() == mdf::ChannelType::VariableLength) return channel;
    if (mdf::IChannel* inner = VlsdChannel(channel->ChannelCompositions())) return inner;
  }
  return nullptr;
}

// What the readers of a file's first data group handed out: each group's records, and the values
// its VLSD channel gave, taking turns a record at a time; and whether each reader ended whole: a
// cursor complete, a VLSD reader that read every value it was asked for; and whether a block
// withdrew bytes it had handed out. `check_first`: streamed blocks are checked before use, as
// for a file known to hold damage.
struct Read {
  std::vector<std::vector<std::vector<uint8_t>>> records;
  std::vector<std::vector<std::vector<uint8_t>>> values;
  std::vector<bool> whole;
  bool handed_out_damaged = false;
};

Read ReadFile(const std::vector<uint8_t>& image, uint64_t memory, bool check_first = false) {
  auto file = std::make_shared<fixture::MemoryStreambuf>(image);
  mdf::MdfReader reader(file);
  EXPECT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup& data_group = *reader.Header()->DataGroups().front();
  std::vector<mdf::IChannelGroup*> groups;
  for (mdf::IChannelGroup* group : data_group.ChannelGroups()) {
    if ((group->Flags() & mdf::ChannelGroupFlag::VlsdChannel) == 0) groups.push_back(group);
  }
  mdf::ReadBuffers buffers(memory, 1, 2 * groups.size(), kNoBudget);
  if (check_first) buffers.CheckStreamedBlocksFirst();
  const auto source = mdf::RecordSource::Open(*file, data_group, buffers);
  std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
  std::vector<mdf::IChannel*> channels;
  std::vector<std::unique_ptr<mdf::VlsdReader>> value_readers;
  for (mdf::IChannelGroup* group : groups) {
    cursors.push_back(std::make_unique<mdf::RecordCursor>(source, *group));
    channels.push_back(VlsdChannel(group->Channels()));
    value_readers.push_back(channels.back() != nullptr
                                ? std::make_unique<mdf::VlsdReader>(source, *channels.back())
                                : nullptr);
  }
  Read read;
  read.records.resize(groups.size());
  read.values.resize(groups.size());
  std::vector<bool> values_whole(groups.size(), true);
  for (bool more = true; more;) {
    more = false;
    for (size_t g = 0; g < groups.size(); ++g) {
      if (!cursors[g]->Next()) continue;
      more = true;
      const uint8_t* record = cursors[g]->Data();
      read.records[g].emplace_back(record, record + cursors[g]->Size());
      if (!value_readers[g]) continue;
      uint64_t offset = 0;
      std::memcpy(&offset, record + channels[g]->ByteOffset(), sizeof offset);
      const uint8_t* data = nullptr;
      uint64_t size = 0;
      if (value_readers[g]->Read(offset, data, size)) {
        read.values[g].emplace_back(data, data + size);
      } else {
        values_whole[g] = false;
      }
    }
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    read.whole.push_back(cursors[g]->Complete() && values_whole[g]);
  }
  value_readers.clear();
  read.handed_out_damaged = buffers.HandedOutDamaged();
  return read;
}

// Records or values handed out that differ from those of the intact read at the same place.
uint64_t Wrong(const std::vector<std::vector<std::vector<uint8_t>>>& got,
               const std::vector<std::vector<std::vector<uint8_t>>>& intact) {
  uint64_t wrong = 0;
  for (size_t g = 0; g < got.size(); ++g) {
    for (size_t r = 0; r < got[g].size(); ++r) {
      wrong += r >= intact[g].size() || got[g][r] != intact[g][r];
    }
  }
  return wrong;
}

// Three CAN groups stored one after another in one DZ block, and one CAN group whose data bytes
// lie in signal data in one DZ block. In the converter's memory the blocks are inflated whole:
// nothing wrong comes out. In 4 KiB they are streamed, and records go out before the check, unless
// streamed blocks are checked first, as a converter reads a file that turned out damaged; in any
// memory no reader that read a damaged block ends whole.
TEST(DamagedBlockSweep, NoWrongRecordInTheConvertersMemoryAndNoReaderWholeAfterADamagedBlock) {
  struct Shape {
    const char* file;
    size_t every;  // a bit is changed at every this many bytes of the stream
  };
  const Shape shapes[] = {{"records-in-a-dz.intact.mf4", 23}, {"values-in-a-dz.intact.mf4", 7}};
  for (const Shape& shape : shapes) {
    const std::vector<uint8_t> intact = FixtureFile(shape.file);
    const std::vector<size_t> blocks = fixture::BlocksOf(intact, "##DZ");
    ASSERT_EQ(blocks.size(), 1u) << shape.file;
    const size_t block = blocks[0];
    const uint64_t compressed = Field64(intact, block + 40);
    struct Reading {
      uint64_t memory;
      bool check_first;
    };
    for (const Reading reading : {Reading{kConverterMemory, false}, Reading{64 << 10, false},
                                  Reading{4 << 10, false}, Reading{4 << 10, true}}) {
      const uint64_t memory = reading.memory;
      for (bool folder : {true, false}) {
        std::unique_ptr<NoTemporaryFolder> no_folder;
        if (!folder) no_folder = std::make_unique<NoTemporaryFolder>();
        const std::string name = std::string(shape.file) + ", memory " + std::to_string(memory) +
                                 (reading.check_first ? ", streamed blocks checked first" : "") +
                                 (folder ? "" : ", no temporary folder");
        const Read whole = ReadFile(intact, kConverterMemory);
        uint64_t flips = 0, damaged = 0, passed = 0, wrong = 0, left_whole = 0, sound_changed = 0,
                 withdrawn = 0;
        for (size_t at = 0; at < compressed; at += shape.every, ++flips) {
          std::vector<uint8_t> image = intact;
          image[block + 48 + at] ^= (uint8_t)(1u << (flips % 8));
          const Read got = ReadFile(image, memory, reading.check_first);
          const uint64_t handed_out_wrong =
              Wrong(got.records, whole.records) + Wrong(got.values, whole.values);
          switch (Inflated(image, intact, block)) {
            case Verdict::Intact:
              sound_changed += handed_out_wrong > 0 || got.whole != whole.whole;
              break;
            case Verdict::Passed: ++passed; break;
            case Verdict::Failed:
              ++damaged;
              wrong += handed_out_wrong;
              withdrawn += got.handed_out_damaged;
              for (bool reader_whole : got.whole) left_whole += reader_whole;
              break;
          }
        }
        std::cout << name << ": " << flips << " bits changed, " << damaged
                  << " failed zlib's check, " << passed
                  << " passed it with other bytes; after a failed check " << wrong
                  << " records or values handed out wrong, " << left_whole
                  << " readers left whole\n";
        EXPECT_EQ(sound_changed, 0u) << name;
        EXPECT_EQ(left_whole, 0u) << name;
        if (memory >= kConverterMemory || reading.check_first) {
          EXPECT_EQ(wrong, 0u) << name;
          EXPECT_EQ(withdrawn, 0u) << name;
        }
      }
    }
  }
}

}  // namespace

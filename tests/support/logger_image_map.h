// Reading a BuildLoggerImage image back, to rearrange its blocks into other files: where each
// data group's channel groups, records and signal data lie. Positions are byte offsets into
// the image; every read is checked against its size.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

uint64_t U64At(const std::vector<uint8_t>& image, uint64_t at);
uint32_t U32At(const std::vector<uint8_t>& image, uint64_t at);
void PutU64At(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value);
// Position of the block's data section behind its links.
uint64_t BodyOf(const std::vector<uint8_t>& image, int64_t block);
// Position and size of the data section of a single DT or SD block.
std::pair<uint64_t, uint64_t> DataOf(const std::vector<uint8_t>& image, int64_t block);

struct GroupMap {
  int64_t cg = 0;
  uint64_t record_id = 0;
  uint32_t record_bytes = 0;   // without the record id
  int64_t signal_channel = 0;  // the VLSD channel, 0 when the data bytes are in the record
  uint32_t signal_offset = 0;  // its byte offset in the record (after the record id)
};

struct ImageMap {
  int64_t dg = 0;
  uint8_t record_id_size = 0;
  std::vector<GroupMap> groups;
};

// Every data group of the image, in file order.
std::vector<ImageMap> MapDataGroups(const std::vector<uint8_t>& image);
// The channel (CN block) named `name`; throws when there is none.
int64_t ChannelNamed(const std::vector<uint8_t>& image, const std::string& name);
// Where the data blocks of the image begin: BuildLoggerImage writes them behind all metadata.
uint64_t DataStart(const std::vector<uint8_t>& image, const std::vector<ImageMap>& data_groups);

}  // namespace fixture

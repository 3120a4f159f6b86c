// Byte-level builders of the MDF 4 attachment, event, channel-hierarchy, sample-reduction and
// channel-array blocks, assembled field by field and independent of the library under test.
// A block comes back as its id, links and data section; append it to an image with
// AppendAuxBlock (or hand the three parts to any other fixture writer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct AuxBlock {
  std::string id;  // "##XX"
  std::vector<int64_t> links;
  std::vector<uint8_t> data;
};

// An image that begins with 64 zero bytes in place of the identification block.
std::vector<uint8_t> AuxImage();
// Appends the block at the next 8-byte boundary and returns its position. The length field
// is 24 + 8 * links + data unless `length` is given; `link_count` overrides the stored count.
int64_t AppendAuxBlock(std::vector<uint8_t>& image, const AuxBlock& block, uint64_t length = 0);
int64_t AppendAuxBlock(std::vector<uint8_t>& image, const AuxBlock& block, uint64_t length,
                       uint64_t link_count);
int64_t AppendTx(std::vector<uint8_t>& image, const std::string& text);
void SetAuxLink(std::vector<uint8_t>& image, int64_t block, size_t index, int64_t target);
// Reading an image back to hang more blocks on it: the positions of the blocks with the given
// id, in file order, and a block's link.
std::vector<size_t> BlocksOf(const std::vector<uint8_t>& image, const std::string& id);
int64_t LinkOf(const std::vector<uint8_t>& image, int64_t block, size_t index);
// Bytes the image's DZ blocks declare they inflate to.
uint64_t DeclaredInflated(const std::vector<uint8_t>& image);

// Independent digests and zlib streams for attachment fixtures.
std::vector<uint8_t> Md5Of(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ZlibStream(const std::vector<uint8_t>& bytes);

struct AtFields {
  int64_t next = 0, file_name = 0, mime_type = 0, comment = 0;
  uint16_t flags = 0;  // 1 embedded, 2 compressed, 4 MD5 valid
  uint16_t creator_index = 0;
  std::vector<uint8_t> md5;  // 16 bytes or empty (zeros)
  uint64_t original_size = 0;
  std::vector<uint8_t> embedded;  // the stored bytes; the embedded size is their count
};
AuxBlock AtBlock(const AtFields& fields);

struct EvFields {
  int64_t next = 0, parent = 0, range = 0, name = 0, comment = 0;
  std::vector<int64_t> scopes;
  std::vector<int64_t> attachments;
  int64_t group_name = 0;  // written as the last link when above 0
  uint8_t type = 6, sync_type = 1, range_type = 0, cause = 0, flags = 0;
  // Counts stored in the data section; -1 takes the list sizes.
  int64_t scope_count = -1, attachment_count = -1;
  uint16_t creator_index = 0;
  int64_t sync_base = 0;
  double sync_factor = 1.0;
};
AuxBlock EvBlock(const EvFields& fields);

struct ChElement {
  int64_t dg = 0, cg = 0, cn = 0;
};
struct ChFields {
  int64_t next = 0, first_child = 0, name = 0, comment = 0;
  std::vector<ChElement> elements;
  int64_t element_count = -1;  // -1 takes the element count
  uint8_t type = 0;
};
AuxBlock ChBlock(const ChFields& fields);

struct SrFields {
  int64_t next = 0, data = 0;
  uint64_t samples = 0;
  double interval = 0.0;
  uint8_t sync_type = 1, flags = 0;
};
AuxBlock SrBlock(const SrFields& fields);

// A data block ("##RD", "##DT", "##RV", "##RI" ...) holding the bytes as they are.
AuxBlock RawDataBlock(const std::string& id, const std::vector<uint8_t>& bytes);

struct CaFields {
  std::vector<int64_t> links{0};  // composition link first, then the groups in order
  uint8_t type = 0, storage = 0;
  uint32_t flags = 0;
  int32_t byte_offset_base = 0;
  uint32_t invalid_bit_base = 0;
  std::vector<uint64_t> dimensions;
  int64_t dimension_count = -1;  // -1 takes the dimension list size
  std::vector<double> axis_values;
  std::vector<uint64_t> cycle_counts;
};
AuxBlock CaBlock(const CaFields& fields);

}  // namespace fixture

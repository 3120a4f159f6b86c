/*
 * Each *Block function only fills an AuxBlock with links and a little-endian data section.
 * AppendAuxBlock then lays out the 24-byte header (id, reserved, length, link count), the links
 * and the data behind the last block, padding first to an 8-byte boundary. Links are addressed as
 * block position + 24 + 8 x index, both by SetAuxLink when patching and by LinkOf when reading
 * back. BlocksOf and DeclaredInflated scan an image that is already built, so more blocks can be
 * hung on it. Targets not yet appended are left 0 and patched later with SetAuxLink.
 */
#include "mdf4_aux_writer.h"

#include <mbedtls/md5.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace fixture {
namespace {

// T is deduced from the argument, so the field width follows the declared type of the field
// passed, e.g. a uint16_t flags field takes 2 bytes.
template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the test hosts are little-endian
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Writes over 8 existing bytes without growing the image, so the offset must already lie inside
// it.
void PutAt(std::vector<uint8_t>& image, size_t offset, int64_t value) {
  std::memcpy(image.data() + offset, &value, sizeof(value));
}

}  // namespace

std::vector<uint8_t> AuxImage() { return std::vector<uint8_t>(64, 0); }

int64_t AppendAuxBlock(std::vector<uint8_t>& image, const AuxBlock& block, uint64_t length) {
  // The stored link count defaults to the number of links actually written.
  return AppendAuxBlock(image, block, length, block.links.size());
}

int64_t AppendAuxBlock(std::vector<uint8_t>& image, const AuxBlock& block, uint64_t length,
                       uint64_t link_count) {
  // Pads with zeros to the next multiple of 8; e.g. size 70 grows to 72 and the block starts
  // there.
  image.resize((image.size() + 7) / 8 * 8, 0);
  const auto position = static_cast<int64_t>(image.size());
  image.insert(image.end(), block.id.begin(), block.id.end());
  // Forces the id to exactly 4 bytes: a shorter id is zero-filled and a longer one is cut back to
  // 4.
  image.resize(static_cast<size_t>(position) + 4, 0);
  Put<uint32_t>(image, 0);
  // Length 0 means "compute it". E.g. an AT block with 4 links and n embedded bytes has 40 + n
  // data bytes and length 24 + 32 + 40 + n = 96 + n.
  Put<uint64_t>(image, length != 0 ? length : 24 + 8 * block.links.size() + block.data.size());
  // Every link in the list is written below, even when link_count says otherwise, so a mismatching
  // count can be stored on purpose.
  Put<uint64_t>(image, link_count);
  for (const int64_t link : block.links) Put(image, link);
  image.insert(image.end(), block.data.begin(), block.data.end());
  return position;
}

int64_t AppendTx(std::vector<uint8_t>& image, const std::string& text) {
  AuxBlock tx{"##TX", {}, std::vector<uint8_t>(text.begin(), text.end())};
  // The terminating zero is part of the block's data and is counted in its length.
  tx.data.push_back(0);
  return AppendAuxBlock(image, tx);
}

void SetAuxLink(std::vector<uint8_t>& image, int64_t block, size_t index, int64_t target) {
  PutAt(image, static_cast<size_t>(block) + 24 + 8 * index, target);
}

std::vector<size_t> BlocksOf(const std::vector<uint8_t>& image, const std::string& id) {
  std::vector<size_t> found;
  // Checks every 8-byte aligned position from 64 on, where appended blocks start. A match of the 4
  // id bytes inside another block's data at such a position is also returned. The id must have at
  // least 4 characters.
  for (size_t at = 64; at + 4 <= image.size(); at += 8) {
    if (std::memcmp(image.data() + at, id.data(), 4) == 0) found.push_back(at);
  }
  return found;
}

uint64_t DeclaredInflated(const std::vector<uint8_t>& image) {
  uint64_t bytes = 0;
  for (size_t dz : BlocksOf(image, "##DZ")) {
    uint64_t size = 0;
    // Offset 32 is 24 header bytes plus the 8 bytes of original type, zip type, reserved and zip
    // parameter written by DzBody. This holds only for DZ blocks with no links.
    std::memcpy(&size, image.data() + dz + 32, sizeof size);
    bytes += size;
  }
  return bytes;
}

int64_t LinkOf(const std::vector<uint8_t>& image, int64_t block, size_t index) {
  const size_t at = static_cast<size_t>(block) + 24 + 8 * index;
  // The check is written as a subtraction so a huge index cannot wrap the bound; a link whose 8
  // bytes pass the image end throws.
  if (at > image.size() || image.size() - at < 8) throw std::out_of_range("outside the image");
  int64_t link = 0;
  std::memcpy(&link, image.data() + at, sizeof link);
  return link;
}

std::vector<uint8_t> Md5Of(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> digest(16, 0);
  // A nonzero return from mbed TLS is turned into an exception, so callers always get a full
  // 16-byte digest.
  if (mbedtls_md5_ret(bytes.data(), bytes.size(), digest.data()) != 0) {
    throw std::runtime_error("MD5 failed");
  }
  return digest;
}

std::vector<uint8_t> ZlibStream(const std::vector<uint8_t>& bytes) {
  // compressBound gives the largest output zlib may need; compress2 replaces `size` with the real
  // length, and the buffer is cut to it.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  out.resize(size);
  return out;
}

AuxBlock AtBlock(const AtFields& f) {
  // Link order: next, file name, MIME type, comment.
  AuxBlock block{"##AT", {f.next, f.file_name, f.mime_type, f.comment}, {}};
  Put(block.data, f.flags);
  Put(block.data, f.creator_index);
  Put<uint32_t>(block.data, 0);
  // A digest shorter than 16 bytes is zero-filled and a longer one is cut, so the field is always
  // 16 bytes.
  std::vector<uint8_t> md5 = f.md5;
  md5.resize(16, 0);
  block.data.insert(block.data.end(), md5.begin(), md5.end());
  Put(block.data, f.original_size);
  // The embedded size is always the number of bytes that follow, unlike original_size, which is
  // taken as given.
  Put<uint64_t>(block.data, f.embedded.size());
  block.data.insert(block.data.end(), f.embedded.begin(), f.embedded.end());
  return block;
}

AuxBlock EvBlock(const EvFields& f) {
  // Five fixed links, then the scopes, the attachments and, only when above 0, the group name. A
  // reader must use the counts below to find where each list ends.
  AuxBlock block{"##EV", {f.next, f.parent, f.range, f.name, f.comment}, {}};
  block.links.insert(block.links.end(), f.scopes.begin(), f.scopes.end());
  block.links.insert(block.links.end(), f.attachments.begin(), f.attachments.end());
  if (f.group_name > 0) block.links.push_back(f.group_name);
  for (const uint8_t code : {f.type, f.sync_type, f.range_type, f.cause, f.flags}) {
    Put(block.data, code);
  }
  // Five one-byte codes plus 3 zero bytes fill the first 8 bytes of the data section.
  block.data.insert(block.data.end(), 3, 0);
  // A count of -1 stores the list size; any other value is written as given, so the stored count
  // can disagree with the links.
  Put(block.data, static_cast<uint32_t>(f.scope_count < 0 ? f.scopes.size() : f.scope_count));
  Put(block.data,
      static_cast<uint16_t>(f.attachment_count < 0 ? f.attachments.size() : f.attachment_count));
  Put(block.data, f.creator_index);
  Put(block.data, f.sync_base);
  Put(block.data, f.sync_factor);
  return block;
}

AuxBlock ChBlock(const ChFields& f) {
  AuxBlock block{"##CH", {f.next, f.first_child, f.name, f.comment}, {}};
  for (const ChElement& e : f.elements) {
    // Each element adds three links, so a block with 2 elements has 4 + 6 = 10 links.
    block.links.insert(block.links.end(), {e.dg, e.cg, e.cn});
  }
  // -1 stores the element count; the value is cast to 32 bits.
  Put(block.data, static_cast<uint32_t>(f.element_count < 0 ? f.elements.size() : f.element_count));
  Put(block.data, f.type);
  block.data.insert(block.data.end(), 3, 0);
  return block;
}

AuxBlock SrBlock(const SrFields& f) {
  AuxBlock block{"##SR", {f.next, f.data}, {}};
  Put(block.data, f.samples);
  Put(block.data, f.interval);
  Put(block.data, f.sync_type);
  Put(block.data, f.flags);
  // 8 + 8 + 1 + 1 + 6 reserved bytes give a 24-byte data section.
  block.data.insert(block.data.end(), 6, 0);
  return block;
}

AuxBlock RawDataBlock(const std::string& id, const std::vector<uint8_t>& bytes) {
  return AuxBlock{id, {}, bytes};
}

AuxBlock CaBlock(const CaFields& f) {
  // The links are taken as given, so the caller controls both their count and their order.
  AuxBlock block{"##CA", f.links, {}};
  Put(block.data, f.type);
  Put(block.data, f.storage);
  // The dimension count, like the other counts here, may differ from the dimension list; e.g. a
  // count of 3 with 2 sizes writes 3 but only 2 sizes.
  Put(block.data,
      static_cast<uint16_t>(f.dimension_count < 0 ? f.dimensions.size() : f.dimension_count));
  Put(block.data, f.flags);
  Put(block.data, f.byte_offset_base);
  Put(block.data, f.invalid_bit_base);
  // The sizes, axis values and cycle counts are appended as whole lists, with no check against the
  // dimension count or the flags.
  for (const uint64_t size : f.dimensions) Put(block.data, size);
  for (const double value : f.axis_values) Put(block.data, value);
  for (const uint64_t count : f.cycle_counts) Put(block.data, count);
  return block;
}

}  // namespace fixture

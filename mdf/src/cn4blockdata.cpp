// The value side of the MDF 4 channel block: text and byte values of fixed-length, MLSD and
// VLSD channels, and the VLSD data buffer loaded from the channel's signal data.
#include <stdexcept>
#include <string>
#include <vector>

#include "cn4block.h"
#include "datablock.h"
#include "mdfhelper.h"

namespace mdf::detail {

namespace {

uint32_t ReadU32Le(const uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The text of `count` bytes by data type, up to the first zero byte (zero unit for UTF-16).
bool BytesToText(ChannelDataType type, const uint8_t* bytes, size_t count, std::string& dest) {
  switch (type) {
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8: {
      size_t length = 0;
      while (length < count && bytes[length] != 0) ++length;
      dest.assign(reinterpret_cast<const char*>(bytes), length);
      if (type == ChannelDataType::StringAscii) dest = Latin1ToUtf8(dest);
      return true;
    }
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be: {
      const bool little = type == ChannelDataType::StringUTF16Le;
      std::wstring units;
      for (size_t i = 0; i + 1 < count; i += 2) {
        const auto unit = static_cast<wchar_t>(little ? bytes[i] | (bytes[i + 1] << 8)
                                                      : (bytes[i] << 8) | bytes[i + 1]);
        if (unit == 0) break;
        units.push_back(unit);
      }
      try {
        dest = Utf16ToUtf8(units);
      } catch (const std::exception&) {
        dest.clear();
        return false;
      }
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

// Finds the entry at `offset` of the VLSD data buffer; false when the buffer does not hold it
// whole (nothing is sized by a length the buffer cannot back).
static bool VlsdEntry(const std::vector<uint8_t>& data, uint64_t offset, const uint8_t*& bytes,
                      size_t& count) {
  if (offset > data.size() || data.size() - offset < 4) return false;
  const uint64_t length = ReadU32Le(data.data() + offset);
  if (data.size() - offset - 4 < length) return false;
  bytes = data.data() + offset + 4;
  count = static_cast<size_t>(length);
  return true;
}

bool Cn4Block::GetTextValue(const std::vector<uint8_t>& record, std::string& dest) const {
  dest.clear();
  const uint8_t* bytes = nullptr;
  size_t count = 0;
  if (Type() == ChannelType::VariableLength && VlsdRecordId() != 0) {
    bytes = record.data();
    count = record.size();
  } else if (Type() == ChannelType::VariableLength) {
    uint64_t offset = 0;
    if (!GetUnsignedValue(record, offset, 0)) return false;
    if (!VlsdEntry(vlsd_data_, offset, bytes, count)) return false;
  } else {
    count = BitCount() / 8;
    if (uint64_t{ByteOffset()} + count > record.size()) return false;
    bytes = record.data() + ByteOffset();
  }
  return BytesToText(DataType(), bytes, count, dest);
}

bool Cn4Block::GetByteArrayValue(const std::vector<uint8_t>& record,
                                 std::vector<uint8_t>& dest) const {
  if (Type() == ChannelType::VariableLength && VlsdRecordId() != 0) {
    if (&record != &dest) dest = record;
    return true;
  }
  if (Type() == ChannelType::VariableLength) {
    uint64_t offset = 0;
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    if (!GetUnsignedValue(record, offset, 0) || !VlsdEntry(vlsd_data_, offset, bytes, count)) {
      return false;
    }
    dest.assign(bytes, bytes + count);
    return true;
  }
  uint64_t length = BitCount() / 8;
  bool valid = true;
  if (Type() == ChannelType::MaxLength && length_channel_ != nullptr) {
    uint64_t used = 0;
    valid = length_channel_->GetUnsignedValue(record, used, 0);
    length = used;
  }
  if (uint64_t{ByteOffset()} + length > record.size()) return false;
  const auto first = record.begin() + ByteOffset();
  dest.assign(first, first + static_cast<std::ptrdiff_t>(length));
  return valid;
}

void Cn4Block::ReadSignalData(std::streambuf& buffer) {
  vlsd_data_.clear();
  // Checked against the file first: the size may then size the buffer.
  const uint64_t size = CheckedDataSize(buffer);
  vlsd_data_.resize(size);
  size_t offset = 0;
  CopyDataToBuffer(buffer, vlsd_data_, offset);
}

void Cn4Block::ClearData() {
  vlsd_data_.clear();
  vlsd_data_.shrink_to_fit();
  DataListBlock::ClearData();
}

}  // namespace mdf::detail

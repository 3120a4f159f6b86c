#include "mdf/ichannel.h"

#include <algorithm>

#include "mdf/mdflogstream.h"
#include "mdfhelper.h"

namespace mdf {

void IChannel::Flags(uint32_t) {}
uint32_t IChannel::Flags() const { return 0; }
void IChannel::SyncType(ChannelSyncType) {}
ChannelSyncType IChannel::SyncType() const { return ChannelSyncType::None; }
void IChannel::Decimals(uint8_t) {}
void IChannel::Range(double, double) {}
std::optional<std::pair<double, double>> IChannel::Range() const { return std::nullopt; }
void IChannel::Limit(double, double) {}
std::optional<std::pair<double, double>> IChannel::Limit() const { return std::nullopt; }
void IChannel::ExtLimit(double, double) {}
std::optional<std::pair<double, double>> IChannel::ExtLimit() const { return std::nullopt; }
ISourceInformation* IChannel::SourceInformation() const { return nullptr; }
ISourceInformation* IChannel::CreateSourceInformation() { return nullptr; }
IChannelArray* IChannel::ChannelArray() const { return nullptr; }
IChannelArray* IChannel::CreateChannelArray() { return nullptr; }
IMetaData* IChannel::CreateMetaData() { return nullptr; }
IMetaData* IChannel::MetaData() const { return nullptr; }
void IChannel::AddAttachmentReference(const IAttachment*) {}
std::vector<const IAttachment*> IChannel::AttachmentReferences() const { return {}; }
void IChannel::SetValid(bool, uint64_t) {}
bool IChannel::GetValid(const std::vector<uint8_t>&, uint64_t) const { return true; }

IChannel* IChannel::CreateChannelComposition(const std::string_view& name) {
  for (IChannel* channel : ChannelCompositions()) {
    if (channel != nullptr && channel->Name() == name) return channel;
  }
  IChannel* channel = CreateChannelComposition();
  if (channel != nullptr) channel->Name(std::string(name));
  return channel;
}

void IChannel::SetUnsignedValueLe(uint64_t value, bool valid, uint64_t array_index) {
  auto& buffer = SampleBuffer();
  if (buffer.empty()) {
    MDF_ERROR() << "Sample buffer not sized. Invalid use of function.";
    return;
  }
  SetValid(valid, array_index);
  const uint64_t bytes = DataBytes();
  const uint64_t offset = ByteOffset() + array_index * bytes;
  if ((bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) || offset + bytes > buffer.size()) {
    SetValid(false, array_index);
    return;
  }
  for (uint64_t i = 0; i < bytes; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Fixed-length text at the byte offset, up to the first zero byte (or unit).
bool IChannel::GetTextValue(const std::vector<uint8_t>& record, std::string& dest) const {
  dest.clear();
  const size_t start = ByteOffset();
  switch (DataType()) {
    case ChannelDataType::StringAscii: {
      std::string bytes;
      const uint64_t width = BitCount() / 8 + (BitCount() % 8 != 0 ? 1 : 0);
      for (size_t i = start; i < record.size() && i - start < width && record[i] != 0; ++i) {
        bytes.push_back(static_cast<char>(record[i]));
      }
      dest = Latin1ToUtf8(bytes);
      return true;
    }
    case ChannelDataType::StringUTF8:
      for (size_t i = start; i < record.size() && record[i] != 0; ++i) {
        dest.push_back(static_cast<char>(record[i]));
      }
      return true;
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be: {
      const bool little = DataType() == ChannelDataType::StringUTF16Le;
      std::wstring units;
      for (size_t i = start; i + 1 < record.size(); i += 2) {
        const auto unit = static_cast<wchar_t>(little ? record[i] | (record[i + 1] << 8)
                                                      : (record[i] << 8) | record[i + 1]);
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
    default: return true;
  }
}

// Fixed-length bytes at the byte offset; a VLSD group record is the value itself.
bool IChannel::GetByteArrayValue(const std::vector<uint8_t>& record,
                                 std::vector<uint8_t>& dest) const {
  const uint64_t size = DataBytes();
  dest.assign(size, 0);
  if (Type() == ChannelType::VariableLength && VlsdRecordId() != 0) {
    if (&record != &dest) dest = record;
    return true;
  }
  if (size == 0) return true;
  if (record.size() < ByteOffset() + size) return false;
  std::copy_n(record.begin() + ByteOffset(), size, dest.begin());
  return true;
}

// Places the bytes at the byte offset of the sample buffer, zero-padded and cut to the size.
void IChannel::SetByteArrayValue(const std::vector<uint8_t>& bytes, bool valid) {
  SetValid(valid, 0);
  if (BitCount() < 8) {
    SetValid(false, 0);
    return;
  }
  auto& buffer = SampleBuffer();
  const uint64_t size = BitCount() / 8;
  if (ByteOffset() + size > buffer.size()) {
    SetValid(false, 0);
    return;
  }
  auto first = buffer.begin() + ByteOffset();
  std::fill_n(first, size, 0);
  std::copy_n(bytes.begin(), std::min<uint64_t>(bytes.size(), size), first);
}

void IChannel::SetTextValue(const std::string& text, bool valid) {
  SetValid(valid, 0);
  if (BitCount() < 8) {
    SetValid(false, 0);
    return;
  }
  auto& buffer = SampleBuffer();
  const uint64_t size = BitCount() / 8;
  if (ByteOffset() + size > buffer.size()) {
    SetValid(false, 0);
    return;
  }
  auto first = buffer.begin() + ByteOffset();
  std::fill_n(first, size, 0);
  std::copy_n(text.begin(), std::min<uint64_t>(text.size(), size - 1), first);
}

}  // namespace mdf

#include "mdf/ichannel.h"

#include <algorithm>

#include "textvalue.h"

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

// Fixed-length text at the byte offset, up to the first zero byte (or unit); an ASCII text
// ends with the channel's bytes, the other encodings with the record.
bool IChannel::GetTextValue(const std::vector<uint8_t>& record, std::string& dest) const {
  const size_t start = ByteOffset();
  size_t size = start < record.size() ? record.size() - start : 0;
  if (DataType() == ChannelDataType::StringAscii) {
    size = std::min<uint64_t>(size, BitCount() / 8 + (BitCount() % 8 != 0 ? 1 : 0));
  }
  return detail::DecodeTextValue(DataType(), record.data() + (size != 0 ? start : 0), size, dest);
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

namespace {

// Places the bytes at the byte offset of the sample buffer, zero-padded and cut to `room`
// bytes less than the field's size; a field below one byte or outside the buffer makes the
// value invalid.
template <typename Bytes>
void StoreFixedBytes(IChannel& channel, const Bytes& bytes, bool valid, uint64_t room) {
  channel.SetValid(valid, 0);
  if (channel.BitCount() < 8) {
    channel.SetValid(false, 0);
    return;
  }
  auto& buffer = channel.SampleBuffer();
  const uint64_t size = channel.BitCount() / 8;
  if (channel.ByteOffset() + size > buffer.size()) {
    channel.SetValid(false, 0);
    return;
  }
  auto first = buffer.begin() + channel.ByteOffset();
  std::fill_n(first, size, 0);
  std::copy_n(bytes.begin(), std::min<uint64_t>(bytes.size(), size - room), first);
}

}  // namespace

void IChannel::SetByteArrayValue(const std::vector<uint8_t>& bytes, bool valid) {
  StoreFixedBytes(*this, bytes, valid, 0);
}

// The last byte stays zero: the text ends there.
void IChannel::SetTextValue(const std::string& text, bool valid) {
  StoreFixedBytes(*this, text, valid, 1);
}

}  // namespace mdf

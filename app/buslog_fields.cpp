// Field readers: where a channel's value lies in the record, how the record
// stores it (the channel's bit field and the width of its value type) and
// how it becomes the field's value (physical through the channel's
// conversion, or raw for conversions to text).
#include "app/buslog_fields.h"

#include <string.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/vlsdreader.h"
#include "runtime/msglog.h"

namespace {

// The groups a bus logger writes, named by the prefix of their channels' names.
const struct {
  const char* name;
  BusFrameType type;
} kGroups[] = {
    {"CAN_DataFrame", BusFrameType::CanDataFrame},
    {"CAN_RemoteFrame", BusFrameType::CanRemoteFrame},
    {"CAN_ErrorFrame", BusFrameType::CanErrorFrame},
    {"LIN_Frame", BusFrameType::LinFrame},
    {"LIN_ChecksumError", BusFrameType::LinChecksumError},
    {"LIN_ReceiveError", BusFrameType::LinReceiveError},
    {"LIN_TransmissionError", BusFrameType::LinTransmissionError},
    {"LIN_SyncError", BusFrameType::LinSyncError},
};

const std::unordered_map<std::string, Field>& FieldTable() {
  static const std::unordered_map<std::string, Field> table = [] {
    std::unordered_map<std::string, Field> fields = {
        {"Timestamp", Field::Time},
        {"CAN_DataFrame.DataLength", Field::Ignored},
        {"CAN_RemoteFrame.DataLength", Field::Ignored},
        {"LIN_ChecksumError.DataLength", Field::Ignored},
        {"LIN_Frame.DataLength", Field::Ignored},
        {"CAN_DataFrame.ID", Field::Id},
        {"CAN_RemoteFrame.ID", Field::Id},
        {"LIN_Frame.ID", Field::Id},
        {"LIN_ChecksumError.ID", Field::Id},
        {"LIN_ReceiveError.ID", Field::Id},
        {"LIN_TransmissionError.ID", Field::Id},
        {"CAN_DataFrame.IDE", Field::Ide},
        {"CAN_RemoteFrame.IDE", Field::Ide},
        {"CAN_DataFrame.DLC", Field::Dlc},
        {"CAN_RemoteFrame.DLC", Field::Dlc},
        {"CAN_DataFrame.Dir", Field::CanDir},
        {"CAN_RemoteFrame.Dir", Field::CanDir},
        {"CAN_DataFrame.EDL", Field::Edl},
        {"CAN_DataFrame.BRS", Field::Brs},
        {"CAN_DataFrame.ESI", Field::Esi},
        {"CAN_DataFrame.DataBytes", Field::DataBytes},
        {"LIN_Frame.DataBytes", Field::DataBytes},
        {"LIN_ChecksumError.DataBytes", Field::DataBytes},
        {"CAN_ErrorFrame.ErrorType", Field::ErrorType},
        {"LIN_Frame.Dir", Field::LinDir},
        {"LIN_ChecksumError.Dir", Field::LinDir},
        {"LIN_Frame.ReceivedDataByteCount", Field::ReceivedCount},
        {"LIN_ChecksumError.ReceivedDataByteCount", Field::ReceivedCount},
        {"LIN_ChecksumError.Checksum", Field::Checksum},
        {"LIN_ChecksumError.ChecksumModel", Field::ChecksumModel},
    };
    // Every group has a channel of the group's own name, which is not read, and a bus channel.
    for (const auto& group : kGroups) {
      fields.emplace(group.name, Field::Ignored);
      fields.emplace(std::string(group.name) + ".BusChannel", Field::BusChannel);
    }
    return fields;
  }();
  return table;
}

BusFrameType GroupType(std::string_view prefix) {
  for (const auto& group : kGroups)
    if (prefix == group.name) return group.type;
  return BusFrameType::None;
}

}  // namespace

BusFrameType ChannelGroupType(const std::vector<mdf::IChannel*>& channels) {
  std::string_view prefix;
  bool found = false;
  for (const mdf::IChannel* channel : channels) {
    if (channel == nullptr || channel->Type() == mdf::ChannelType::Master) continue;
    const std::string& name = channel->Name();
    const size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    const std::string_view own(name.data(), dot);
    if (!found) {
      prefix = own;
      found = true;
    } else if (own != prefix) {
      return BusFrameType::None;  // several prefixes
    }
  }
  return found ? GroupType(prefix) : BusFrameType::None;
}

// How the record holds a value: the channel's data type, and for numbers the
// value type the library keeps them in (its width truncates them).
enum class ValueKind : uint8_t { Unsigned, Signed, Float, FixedBytes, VlsdBytes };

// Every record reads all readers of its group: they hold only what decoding
// needs from the record, 16 bytes each and side by side, as with thousands of
// groups they are out of the cache by the group's next record.
struct FieldReader {
  // Where the value, a VLSD value's offset, or the fixed data bytes (whole
  // bytes) lie: bit bit_offset of byte byte_offset on.
  uint32_t byte_offset = 0;
  uint32_t bit_count = 0;
  Field field = Field::Ignored;
  ValueKind kind = ValueKind::Unsigned;
  bool sample_number = false;  // virtual channel: the value is the record's index
  bool little_endian = true;
  uint8_t storage_bits = 64;  // width of the kept number
  uint8_t bit_offset = 0;
  bool converted = false;  // through its context's conversion, else the raw value
  // The eight bytes from byte_offset on lie in the record and hold the whole field: one load
  // reads it.
  bool in_one_load = false;

  uint64_t BitPosition() const { return (uint64_t)byte_offset * 8 + bit_offset; }
};
static_assert(sizeof(FieldReader) == 16, "four readers to a cache line");

// What a reader uses beyond the record and what the log says about it, apart
// from the readers: few frames need it.
struct FieldContext {
  const mdf::IChannelConversion* conversion = nullptr;
  std::unique_ptr<mdf::VlsdReader> vlsd;
  const mdf::IChannel* channel = nullptr;  // its name
};

namespace {

// The field's 64 least significant bits. A big-endian field is the
// little-endian field over its touched bytes in reversed order.
uint64_t ReadAnyBits(bool little_endian, uint64_t position, uint64_t count, const uint8_t* record) {
  if (count == 0) return 0;
  const uint64_t shift = position % 8;
  const uint8_t* first = record + position / 8;
  const uint64_t taken = count > 64 ? 64 : count;
  const uint64_t touched = (shift + count + 7) / 8;
  const uint64_t needed = (shift + taken + 7) / 8;
  uint64_t low = 0;
  uint64_t ninth = 0;
  for (uint64_t j = 0; j < needed; ++j) {
    const uint8_t byte = little_endian ? first[j] : first[touched - 1 - j];
    if (j < 8) {
      low |= (uint64_t)byte << (8 * j);
    } else {
      ninth = byte;
    }
  }
  uint64_t value = low >> shift;
  if (needed > 8 && shift > 0) value |= ninth << (64 - shift);
  return taken == 64 ? value : value & ((UINT64_C(1) << taken) - 1);
}

// A little-endian field that one load holds, the common case, in one load.
inline uint64_t ReadBits(const FieldReader& reader, bool little_endian, const uint8_t* record) {
  const uint64_t count = reader.bit_count;
  if (little_endian && reader.in_one_load) {
    uint64_t word;
    memcpy(&word, record + reader.byte_offset, sizeof word);
    word >>= reader.bit_offset;
    return count >= 64 ? word : word & ((UINT64_C(1) << count) - 1);
  }
  return ReadAnyBits(little_endian, reader.BitPosition(), count, record);
}

float HalfToFloat(uint16_t half) {
  uint32_t sign = (uint32_t)(half & 0x8000u) << 16;
  uint32_t exponent = (half >> 10) & 0x1Fu;
  uint32_t mantissa = half & 0x3FFu;
  uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
  }
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

// Truncation toward zero, clamped to T (NaN gives 0).
template <typename T>
T FromDouble(double value) {
  if (std::is_floating_point<T>::value) return (T)value;
  if (std::isnan(value)) return 0;
  if (value <= (double)std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  if (value >= (double)std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return (T)value;
}

uint64_t KeepUnsigned(uint64_t value, unsigned bits) {
  return bits >= 64 ? value : value & ((UINT64_C(1) << bits) - 1);
}

int64_t KeepSigned(int64_t value, unsigned bits) {
  switch (bits) {
    case 8: return (int8_t)value;
    case 16: return (int16_t)value;
    case 32: return (int32_t)value;
    default: return value;
  }
}

// The channel's value as T: its number as the library keeps it, then the
// conversion's result, or the kept number itself when there is none.
// Inlined into the decoding of every frame, whose cost it dominates: its second caller, which
// tells frames left out apart, would otherwise cost every frame a call (about 6% more work).
template <typename T>
[[gnu::always_inline]] inline bool ReadNumber(const FieldReader& reader,
                                              const FieldContext& context, const uint8_t* record,
                                              uint64_t index, T& value) {
  double x;
  T raw;
  const uint64_t bits =
      reader.sample_number ? index : ReadBits(reader, reader.little_endian, record);
  switch (reader.kind) {
    case ValueKind::Unsigned: {
      uint64_t number = KeepUnsigned(bits, reader.storage_bits);
      x = (double)number;
      raw = (T)number;
      break;
    }
    case ValueKind::Signed: {
      int64_t number = (int64_t)bits;
      if (!reader.sample_number) {
        const uint64_t count = reader.bit_count;
        const uint64_t sign = count == 0 || count > 64 ? 0 : UINT64_C(1) << (count - 1);
        number = sign == 0 ? 0 : (int64_t)((bits ^ sign) - sign);
      }
      number = KeepSigned(number, reader.storage_bits);
      x = (double)number;
      raw = (T)number;
      break;
    }
    default: {
      double number;
      if (reader.sample_number) {
        number = (double)index;
      } else if (reader.bit_count == 16) {
        number = HalfToFloat((uint16_t)bits);
      } else if (reader.bit_count == 32) {
        uint32_t word = (uint32_t)bits;
        float single;
        memcpy(&single, &word, sizeof single);
        number = single;
      } else {
        memcpy(&number, &bits, sizeof number);
      }
      if (reader.storage_bits == 32) number = (float)number;
      x = number;
      raw = FromDouble<T>(number);
      break;
    }
  }
  if (!reader.converted) {
    value = raw;
    return true;
  }
  const mdf::IChannelConversion* conversion = context.conversion;
  double result = 0.0;
  bool converted;
  switch (conversion->Type()) {
    case mdf::ConversionType::Linear: converted = conversion->ConvertLinear(x, result); break;
    case mdf::ConversionType::Rational: converted = conversion->ConvertRational(x, result); break;
    case mdf::ConversionType::ValueToValueInterpolation:
      converted = conversion->ConvertValueToValueInterpolation(x, result);
      break;
    case mdf::ConversionType::ValueToValue:
      converted = conversion->ConvertValueToValue(x, result);
      break;
    case mdf::ConversionType::ValueRangeToValue:
      converted = conversion->ConvertValueRangeToValue(x, result);
      break;
    case mdf::ConversionType::Polynomial:
      converted = conversion->ConvertPolynomial(x, result);
      break;
    case mdf::ConversionType::Exponential:
      converted = conversion->ConvertExponential(x, result);
      break;
    case mdf::ConversionType::Logarithmic:
      converted = conversion->ConvertLogarithmic(x, result);
      break;
    default: value = raw; return true;
  }
  if (!converted) return false;
  value = FromDouble<T>(result);
  return true;
}

bool IsVirtual(mdf::ChannelType type) {
  return type == mdf::ChannelType::VirtualMaster || type == mdf::ChannelType::VirtualData;
}

// The value type the library keeps a number of this data type and width in.
unsigned StorageBits(unsigned data_type, uint64_t width) {
  if (data_type <= 1) return width == 1 ? 8 : width == 2 ? 16 : width == 4 ? 32 : 64;
  if (data_type <= 3) return width <= 1 ? 8 : width == 2 ? 16 : width <= 4 ? 32 : 64;
  return width <= 4 ? 32 : 64;
}

// A conversion to text gives texts ("Rx", "Tx"), never the number we want:
// such channels are read raw.
const mdf::IChannelConversion* NumericConversion(const mdf::IChannel& channel) {
  const mdf::IChannelConversion* conversion = channel.ChannelConversion();
  if (conversion == nullptr) return nullptr;
  mdf::ConversionType type = conversion->Type();
  if (type == mdf::ConversionType::ValueToText || type == mdf::ConversionType::ValueRangeToText) {
    return nullptr;
  }
  return conversion;
}

// Places the reader on bits [position, position + count) when they lie in a
// record of that many bytes.
bool PlaceInRecord(uint64_t position, uint64_t count, uint64_t record_bytes, FieldReader& reader) {
  if (count > record_bytes * 8 || position > record_bytes * 8 - count) return false;
  if (position / 8 > UINT32_MAX || count > UINT32_MAX) return false;
  reader.byte_offset = (uint32_t)(position / 8);
  reader.bit_offset = (uint8_t)(position % 8);
  reader.bit_count = (uint32_t)count;
  reader.in_one_load = record_bytes >= 8 && reader.byte_offset <= record_bytes - 8 &&
                       reader.bit_offset + count <= 64;
  return true;
}

// Resolves the reader of a numeric field; the reason when the channel can never be read.
std::string PlanNumber(const mdf::IChannel& channel, uint64_t record_bytes, FieldReader& reader,
                       FieldContext& context) {
  const unsigned data_type = (unsigned)channel.DataType();
  if (data_type > 5) return "data type " + std::to_string(data_type) + " is not a number";
  if (channel.Type() == mdf::ChannelType::VariableLength) {
    return "a variable-length channel holds no number";
  }
  const mdf::IChannelArray* array = channel.ChannelArray();
  const uint64_t values =
      array == nullptr || array->NofArrayValues() == 0 ? 1 : array->NofArrayValues();
  reader.kind = data_type <= 1   ? ValueKind::Unsigned
                : data_type <= 3 ? ValueKind::Signed
                                 : ValueKind::Float;
  reader.storage_bits = (uint8_t)StorageBits(data_type, channel.DataBytes() / values);
  reader.little_endian = data_type % 2 == 0;
  reader.sample_number = IsVirtual(channel.Type());
  context.conversion = NumericConversion(channel);
  reader.converted = context.conversion != nullptr;
  const uint64_t bits = channel.BitCount();
  if (reader.kind == ValueKind::Float && !reader.sample_number && bits != 16 && bits != 32 &&
      bits != 64) {
    return "a float of " + std::to_string(bits) + " bits cannot be decoded";
  }
  const uint64_t position = (uint64_t)channel.ByteOffset() * 8 + channel.BitOffset();
  if (!reader.sample_number && !PlaceInRecord(position, bits, record_bytes, reader)) {
    return "it lies outside its record";
  }
  if (context.conversion != nullptr) {
    double probe = 0.0;
    mdf::ConversionType type = context.conversion->Type();
    if (type == mdf::ConversionType::Algebraic ||
        (type == mdf::ConversionType::Linear && !context.conversion->ConvertLinear(0.0, probe))) {
      return "its conversion cannot be evaluated";
    }
  }
  return {};
}

std::string PlanBytes(const mdf::IChannel& channel, uint64_t record_bytes,
                      const std::shared_ptr<mdf::RecordSource>& source, FieldReader& reader,
                      FieldContext& context) {
  const unsigned data_type = (unsigned)channel.DataType();
  if (data_type < 10 || data_type > 12) {
    return "data type " + std::to_string(data_type) + " is not a byte array";
  }
  if (IsVirtual(channel.Type())) return "a virtual channel holds no bytes";
  if (channel.Type() == mdf::ChannelType::VariableLength) {
    reader.kind = ValueKind::VlsdBytes;
    const uint64_t position = (uint64_t)channel.ByteOffset() * 8 + channel.BitOffset();
    if (!PlaceInRecord(position, channel.BitCount(), record_bytes, reader)) {
      return "its offset lies outside its record";
    }
    context.vlsd = std::make_unique<mdf::VlsdReader>(source, channel);
    return context.vlsd->Error();
  }
  reader.kind = ValueKind::FixedBytes;
  const uint64_t position = (uint64_t)channel.ByteOffset() * 8;
  if (!PlaceInRecord(position, (uint64_t)(channel.BitCount() / 8) * 8, record_bytes, reader)) {
    return "it lies outside its record";
  }
  return {};
}

void ReportUnreadable(const mdf::IChannel& channel, const std::string& reason,
                      const LostFrames& left_out) {
  if (msglog_output_level > 5) return;
  msglog_write(5, "", "Channel %s cannot be read: %s (%s)", channel.Name().c_str(), reason.c_str(),
               FramesLeftOutText(left_out).c_str());
}

bool SetData(BusFrame& frame, const uint8_t* bytes, uint64_t size) {
  if (sstr_assign(&frame.data, (const char*)bytes, (int64_t)size) == nullptr)
    throw std::bad_alloc();
  return true;
}

// Payload length of a CAN frame. A classic frame never carries more than 8
// bytes, whatever its DLC says.
int64_t CanDataLength(const BusFrame& frame) {
  static const uint8_t fd_lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  if (frame.can.edl) return fd_lengths[frame.can.dlc & 15];
  return frame.can.dlc < 8 ? frame.can.dlc : 8;
}

void ResizeData(BusFrame& frame, int64_t length) {
  if (sstr_len(&frame.data) == length) return;
  if (sstr_resize(&frame.data, length, '\0') == nullptr) throw std::bad_alloc();
}

void FinishFrame(BusFrame& frame, BusFrameType type, double base_time) {
  frame.time += base_time;
  frame.type = type;
  switch (type) {
    case BusFrameType::CanDataFrame: ResizeData(frame, CanDataLength(frame)); break;
    case BusFrameType::CanRemoteFrame:
      ResizeData(frame, CanDataLength(frame));
      frame.can.rtr = 1;
      break;
    case BusFrameType::LinFrame:
    case BusFrameType::LinChecksumError: ResizeData(frame, frame.lin.received_count); break;
    default: ResizeData(frame, 0); break;
  }
}

// Sets the field of one reader; false when its value cannot be read.
bool ApplyField(const FieldReader& reader, const FieldContext& context, const uint8_t* record,
                uint64_t index, BusFrame& frame) {
  if (reader.field == Field::DataBytes) {
    if (reader.kind == ValueKind::FixedBytes) {
      return SetData(frame, record + reader.byte_offset, reader.bit_count / 8);
    }
    const uint64_t offset = ReadBits(reader, true, record);
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    return context.vlsd->Read(offset, bytes, size) && SetData(frame, bytes, size);
  }
  if (reader.field == Field::Time) return ReadNumber(reader, context, record, index, frame.time);
  if (reader.field == Field::Id) {
    uint32_t id;
    if (!ReadNumber(reader, context, record, index, id)) return false;
    frame.id |= id;
    return true;
  }
  uint8_t value;
  if (!ReadNumber(reader, context, record, index, value)) return false;
  const uint8_t flag = value != 0;
  switch (reader.field) {
    case Field::BusChannel: frame.channel = value; break;
    case Field::Ide:
      frame.can.ide = flag;
      if (flag) frame.id |= 0x80000000u;
      break;
    case Field::Dlc: frame.can.dlc = value; break;
    case Field::CanDir: frame.can.dir = flag; break;
    case Field::Edl: frame.can.edl = flag; break;
    case Field::Brs: frame.can.brs = flag; break;
    case Field::Esi: frame.can.esi = flag; break;
    case Field::ErrorType: frame.error_type = value <= 5 ? value : 0; break;
    case Field::LinDir: frame.lin.dir = flag; break;
    case Field::ReceivedCount: frame.lin.received_count = value; break;
    case Field::Checksum: frame.lin.checksum = value; break;
    case Field::ChecksumModel: frame.lin.checksum_model = value; break;
    default: break;
  }
  return true;
}

}  // namespace

std::string FramesLeftOutText(const LostFrames& lost) {
  return (lost.untold > 0 ? "up to " : "") + std::to_string(lost.held + lost.untold) +
         " frames left out";
}

FrameDecoder::FrameDecoder(const mdf::IChannelGroup& group,
                           const std::vector<mdf::IChannel*>& channels, uint64_t record_bytes,
                           BusFrameType type, double base_time,
                           const std::shared_ptr<mdf::RecordSource>& source,
                           bool output_holds_can_fd)
    : type_(type), base_time_(base_time), held_(IsCanFrame(type)) {
  const auto& table = FieldTable();
  readers_.reserve(channels.size());
  contexts_.reserve(channels.size());
  // Logged once every reader is resolved: the EDL reader, wherever it lies, tells what they count.
  for (const mdf::IChannel* channel : channels) {
    if (channel == nullptr) continue;
    const std::string& name = channel->Name();
    auto field = table.find(name);
    if (field == table.end()) {
      if (msglog_output_level <= 4) msglog_write(4, "", "Unmapped key: %s\n", name.c_str());
      continue;
    }
    if (field->second == Field::Ignored) continue;
    readers_.emplace_back();
    contexts_.emplace_back();
    FieldReader& reader = readers_.back();
    FieldContext& context = contexts_.back();
    context.channel = channel;
    reader.field = field->second;
    std::string reason = reader.field == Field::DataBytes
                             ? PlanBytes(*channel, record_bytes, source, reader, context)
                             : PlanNumber(*channel, record_bytes, reader, context);
    if (reader.field == Field::Edl && held_ && !output_holds_can_fd) {
      fd_reader_ = readers_.size() - 1;
    }
    if (!reason.empty()) failures_[readers_.size() - 1].reason = std::move(reason);
  }
  usable_ = failures_.empty();
  // Where EDL reads, the records tell which frames the output would have held: they are counted
  // as they are read (CountLeftOut), and the lines wait for that count.
  if (!usable_ && !CountsFromRecords()) {
    for (auto& [reader, failure] : failures_) failure.left_out = Unread(group.NofSamples());
    ReportLeftOut();
  }
}

bool FrameDecoder::CountsFromRecords() const {
  return fd_reader_ != kNoReader && failures_.count(fd_reader_) == 0;
}

void FrameDecoder::CountLeftOut(const uint8_t* record, uint64_t index) {
  const LostFrames counted = Counted(record, index);
  for (auto& [reader, failure] : failures_) failure.left_out += counted;
}

void FrameDecoder::CountUnread(uint64_t records) {
  const LostFrames unread = Unread(records);
  for (auto& [reader, failure] : failures_) failure.left_out += unread;
}

FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::ReportLeftOut() {
  for (const auto& [reader, failure] : failures_) {
    ReportUnreadable(*contexts_[reader].channel, failure.reason, failure.left_out);
  }
  failures_.clear();
}

LostFrames FrameDecoder::Unread(uint64_t records) const {
  if (!held_) return {};
  // Whether they were CAN FD frames is not known.
  if (fd_reader_ != kNoReader) return {0, records};
  return {records, 0};
}

LostFrames FrameDecoder::Counted(const uint8_t* record, uint64_t index) const {
  if (!held_) return {};
  if (fd_reader_ == kNoReader) return {1, 0};
  uint8_t edl;
  if (!ReadNumber(readers_[fd_reader_], contexts_[fd_reader_], record, index, edl)) return {0, 1};
  return edl != 0 ? LostFrames{} : LostFrames{1, 0};
}

void FrameDecoder::Prefetch() const {
  const char* p = reinterpret_cast<const char*>(readers_.data());
  const char* end = reinterpret_cast<const char*>(readers_.data() + readers_.size());
  for (; p < end; p += 64) __builtin_prefetch(p);
}

bool FrameDecoder::Decode(const uint8_t* record, uint64_t index, BusFrame& frame) {
  frame.time = 0.0;
  frame.channel = 0;
  frame.id = 0;
  frame.type = BusFrameType::None;
  frame.can = BusFrameCan{};
  ResizeData(frame, 0);
  // Read once: the compiler cannot tell that writes to the frame leave them be.
  const FieldReader* const readers = readers_.data();
  FieldContext* const contexts = contexts_.data();
  const size_t count = readers_.size();
  for (size_t i = 0; i < count; ++i) {
    const FieldReader& reader = readers[i];
    FieldContext& context = contexts[i];
    if (!ApplyField(reader, context, record, index, frame)) {
      Failure& failure = failures_[i];
      if (failure.reason.empty()) {
        failure.reason = reader.field == Field::DataBytes
                             ? context.vlsd->Error()
                             : std::string("its conversion cannot be evaluated");
      }
      failure.left_out += Counted(record, index);
      return false;
    }
  }
  FinishFrame(frame, type_, base_time_);
  return true;
}

// A channel: where one signal lies in the records of its channel group and how it is encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IAttachment;
class IChannelArray;
class IChannelConversion;
class IChannelGroup;
class IDataGroup;
class IMetaData;
class ISourceInformation;

enum class ChannelType : uint8_t {
  FixedLength = 0,
  VariableLength = 1,
  Master = 2,
  VirtualMaster = 3,
  Sync = 4,
  MaxLength = 5,
  VirtualData = 6
};

enum class ChannelSyncType : uint8_t { None = 0, Time = 1, Angle = 2, Distance = 3, Index = 4 };

enum class ChannelDataType : uint8_t {
  UnsignedIntegerLe = 0,
  UnsignedIntegerBe = 1,
  SignedIntegerLe = 2,
  SignedIntegerBe = 3,
  FloatLe = 4,
  FloatBe = 5,
  StringAscii = 6,
  StringUTF8 = 7,
  StringUTF16Le = 8,
  StringUTF16Be = 9,
  ByteArray = 10,
  MimeSample = 11,
  MimeStream = 12,
  CanOpenDate = 13,
  CanOpenTime = 14,
  ComplexLe = 15,
  ComplexBe = 16
};

namespace ChannelFlag {
constexpr uint32_t AllValuesInvalid = 0x0001;
constexpr uint32_t InvalidValid = 0x0002;
constexpr uint32_t PrecisionValid = 0x0004;
constexpr uint32_t RangeValid = 0x0008;
constexpr uint32_t LimitValid = 0x0010;
constexpr uint32_t ExtendedLimitValid = 0x0020;
constexpr uint32_t Discrete = 0x0040;
constexpr uint32_t Calibration = 0x0080;
constexpr uint32_t Calculated = 0x0100;
constexpr uint32_t Virtual = 0x0200;
constexpr uint32_t BusEvent = 0x0400;
constexpr uint32_t StrictlyMonotonous = 0x0800;
constexpr uint32_t DefaultX = 0x1000;
constexpr uint32_t EventSignal = 0x2000;
constexpr uint32_t VlsdDataStream = 0x4000;
}  // namespace ChannelFlag

class IChannel : public IBlock {
 public:
  ~IChannel() override = default;

  virtual void Name(const std::string& name) = 0;
  virtual const std::string& Name() const = 0;
  virtual void DisplayName(const std::string& name) = 0;
  virtual std::string DisplayName() const = 0;
  virtual void Description(const std::string& description) = 0;
  virtual std::string Description() const = 0;
  virtual void Unit(const std::string& unit) = 0;
  virtual std::string Unit() const = 0;
  virtual void Flags(uint32_t flags);
  virtual uint32_t Flags() const;
  virtual bool IsUnitValid() const = 0;
  virtual void Type(ChannelType type) = 0;
  virtual ChannelType Type() const = 0;
  virtual void SyncType(ChannelSyncType type);
  virtual ChannelSyncType SyncType() const;
  virtual void DataType(ChannelDataType type) = 0;
  virtual ChannelDataType DataType() const = 0;
  virtual void DataBytes(uint64_t bytes) = 0;
  virtual uint64_t DataBytes() const = 0;
  virtual void Decimals(uint8_t precision);
  virtual uint8_t Decimals() const = 0;
  virtual bool IsDecimalUsed() const = 0;
  virtual void Range(double min, double max);
  virtual std::optional<std::pair<double, double>> Range() const;
  virtual void Limit(double min, double max);
  virtual std::optional<std::pair<double, double>> Limit() const;
  virtual void ExtLimit(double min, double max);
  virtual std::optional<std::pair<double, double>> ExtLimit() const;
  virtual void SamplingRate(double rate) = 0;
  virtual double SamplingRate() const = 0;
  virtual ISourceInformation* SourceInformation() const;
  virtual ISourceInformation* CreateSourceInformation();
  virtual IChannelArray* ChannelArray() const;
  virtual IChannelArray* CreateChannelArray();
  virtual IChannelConversion* ChannelConversion() const = 0;
  virtual IChannelConversion* CreateChannelConversion() = 0;
  virtual IChannel* CreateChannelComposition() = 0;
  // The composition channel of that name, else a new one with the name set.
  virtual IChannel* CreateChannelComposition(const std::string_view& name);
  virtual std::vector<IChannel*> ChannelCompositions() = 0;
  virtual IMetaData* CreateMetaData();
  virtual IMetaData* MetaData() const;
  virtual void AddAttachmentReference(const IAttachment* attachment);
  virtual std::vector<const IAttachment*> AttachmentReferences() const;
  virtual bool GetTextValue(const std::vector<uint8_t>& record, std::string& dest) const;
  virtual void BitCount(uint32_t bits) = 0;
  virtual uint32_t BitCount() const = 0;
  virtual void BitOffset(uint16_t bits) = 0;
  virtual uint16_t BitOffset() const = 0;
  virtual void ByteOffset(uint32_t bytes) = 0;
  virtual uint32_t ByteOffset() const = 0;
  virtual const IChannelGroup* ChannelGroup() const = 0;
  virtual bool GetByteArrayValue(const std::vector<uint8_t>& record,
                                 std::vector<uint8_t>& dest) const;
  virtual std::vector<uint8_t>& SampleBuffer() const = 0;
  virtual void SetValid(bool valid, uint64_t array_index);
  virtual bool GetValid(const std::vector<uint8_t>& record, uint64_t array_index) const;
  virtual void SetTextValue(const std::string& text, bool valid);
  virtual void SetByteArrayValue(const std::vector<uint8_t>& bytes, bool valid);

  // The unsigned bit field of value `array_index` in a record without its record id; little
  // endian for VLSD offsets and data types 0 and 6-9, big endian for 1. False for other data
  // types, for fields wider than 64 bits and for records too short to hold the field.
  bool GetUnsignedValue(const std::vector<uint8_t>& record, uint64_t& value,
                        uint64_t array_index = 0) const;
  // Writes a 1, 2, 4 or 8 byte value little endian into the group's sample buffer.
  void SetUnsignedValueLe(uint64_t value, bool valid, uint64_t array_index = 0);
  // The other numeric writers of the sample buffer: whole bytes at the byte offset, integers
  // of 1, 2, 4 or 8 bytes, floating values of 4 or 8 bytes; any other width, or a buffer too
  // short for the field, marks the value invalid.
  void SetUnsignedValueBe(uint64_t value, bool valid, uint64_t array_index = 0);
  void SetSignedValueLe(int64_t value, bool valid, uint64_t array_index = 0);
  void SetSignedValueBe(int64_t value, bool valid, uint64_t array_index = 0);
  void SetFloatValueLe(double value, bool valid, uint64_t array_index = 0);
  void SetFloatValueBe(double value, bool valid, uint64_t array_index = 0);
  // Stores a text or a byte array into the sample buffer by the channel's data type;
  // instantiated for std::string and std::vector<uint8_t>. A text that is no number for a
  // numeric channel throws the standard conversion's exception.
  template <typename T>
  void EncodeValue(const T& value, bool valid, uint64_t array_index = 0);
  // Writes the raw value of a physical value (inverse linear conversion) into the record.
  void EncodePhysicalValue(std::vector<uint8_t>& record, double value) const;
  // Signed and floating bit fields like GetUnsignedValue: false when the record does not hold
  // every byte of the field, for integers wider than 64 bits and floats not of 16, 32 or 64.
  bool GetSignedValue(const std::vector<uint8_t>& record, int64_t& value,
                      uint64_t array_index = 0) const;
  bool GetFloatValue(const std::vector<uint8_t>& record, double& value,
                     uint64_t array_index = 0) const;
  bool GetCanOpenDate(const std::vector<uint8_t>& record, uint64_t& ns) const;
  bool GetCanOpenTime(const std::vector<uint8_t>& record, uint64_t& ns) const;
  // The value as T, without looking at the invalidation bit: false when the value could not
  // be read at all (a field outside the record, a data type or width that cannot be decoded,
  // signal data that does not hold the value). Instantiated for the eight integer types,
  // float, double, std::string and std::vector<uint8_t>.
  template <typename T>
  bool ReadValue(const std::vector<uint8_t>& record, T& value, uint64_t array_index = 0) const;
  // ReadValue, then the invalidation bit: true only for a value read and not marked invalid.
  template <typename T>
  bool DecodeValue(const std::vector<uint8_t>& record, T& value, uint64_t array_index = 0) const;
  // Why ReadValue cannot read value `array_index` of the record, for a log line; empty when it
  // can.
  virtual std::string ReadFault(const std::vector<uint8_t>& record, uint64_t array_index) const;
  // Record id of the owning channel group, 0 without group.
  uint64_t ChannelGroupRecordId() const;

  // Record id of the VLSD channel group that carries this channel's values, 0 when none.
  void VlsdRecordId(uint64_t record_id) { vlsd_record_id_ = record_id; }
  uint64_t VlsdRecordId() const { return vlsd_record_id_; }
  // Values per sample: the channel array's value count, 1 without array.
  void ArraySize(uint64_t size) { array_size_ = size; }
  uint64_t ArraySize() const { return array_size_; }

 protected:
  uint64_t vlsd_record_id_ = 0;
  uint64_t array_size_ = 1;
};

template <>
void IChannel::EncodeValue(const std::string& value, bool valid, uint64_t array_index);
template <>
void IChannel::EncodeValue(const std::vector<uint8_t>& value, bool valid, uint64_t array_index);

}  // namespace mdf

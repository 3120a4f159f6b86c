#pragma once
// Channel observer of one value type: decodes its channel's value(s) from every record of the
// channel's group and keeps them, with a valid flag and a read flag, at position sample x
// values-per-sample + array index. A value that cannot be read is never taken for one: it
// fails the read, logged once per read.
//
// The lists grow with the records actually read, up to the group's sample count: a sample
// count from the file sizes nothing by itself.
#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdfblock.h"

namespace mdf::detail {

// Values by position.
template <typename T>
class ValueList {
 public:
  size_t size() const { return values_.size(); }
  void resize(size_t count) { values_.resize(count); }
  // Lets `decode` (bool(T&)) write the value at the position; returns its result.
  template <typename Decode>
  bool DecodeAt(size_t position, Decode decode) {
    return decode(values_[position]);
  }
  void Set(size_t position, T value) { values_[position] = std::move(value); }
  const T& operator[](size_t position) const { return values_[position]; }

 private:
  std::vector<T> values_;
};

// Byte arrays of all positions share one byte arena, so storing a sample costs no allocation
// of its own (a list of vectors would allocate once per sample).
template <>
class ValueList<std::vector<uint8_t>> {
 public:
  size_t size() const { return spans_.size(); }
  void resize(size_t count) { spans_.resize(count); }
  template <typename Decode>
  bool DecodeAt(size_t position, Decode decode) {
    const bool valid = decode(scratch_);
    Set(position, scratch_);
    return valid;
  }
  // A value no longer than the one it replaces is written in place.
  void Set(size_t position, const std::vector<uint8_t>& bytes) {
    Span& span = spans_[position];
    if (bytes.size() > span.size) {
      span.offset = arena_.size();
      arena_.insert(arena_.end(), bytes.begin(), bytes.end());
    } else {
      std::copy(bytes.begin(), bytes.end(),
                arena_.begin() + static_cast<std::ptrdiff_t>(span.offset));
    }
    span.size = bytes.size();
  }
  std::vector<uint8_t> operator[](size_t position) const {
    const Span& span = spans_[position];
    const auto first = arena_.begin() + static_cast<std::ptrdiff_t>(span.offset);
    return std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(span.size));
  }

 private:
  struct Span {
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  std::vector<uint8_t> arena_;
  std::vector<Span> spans_;
  std::vector<uint8_t> scratch_;
};

template <typename T>
class ChannelObserver : public IChannelObserver {
 public:
  ChannelObserver(IDataGroup& data_group, const IChannelGroup& group, const IChannel& channel);
  ~ChannelObserver() override { Detach(); }

  bool OnSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record) override;
  void ReadBegins() override;
  // A VLSD group that delivered fewer values than the channel's records point at fails here.
  void ReadEnded() override;
  bool SampleAsUnsigned(uint64_t sample, uint64_t& value, uint64_t array_index) const override;
  bool SampleAsSigned(uint64_t sample, int64_t& value, uint64_t array_index) const override;
  bool SampleAsFloat(uint64_t sample, double& value, uint64_t array_index) const override;
  bool SampleAsText(uint64_t sample, std::string& value, uint64_t array_index) const override;
  bool SampleAsBytes(uint64_t sample, std::vector<uint8_t>& value) const override;
  uint64_t NofSamples() const override { return nof_samples_; }
  // Value positions the lists hold: what the stored samples cost.
  uint64_t PositionsHeld() const { return value_list_.size(); }

 private:
  // The values of a record of the channel's own group, and the value of a VLSD group record.
  void StoreOwnRecord(uint64_t sample, const std::vector<uint8_t>& record);
  void StoreVlsdRecord(uint64_t sample, const std::vector<uint8_t>& record);
  // Reads value `array_index` of the record into the position, with its flags.
  void Decode(uint64_t position, uint64_t sample, const std::vector<uint8_t>& record,
              uint64_t array_index);
  // Whether the record holds every value of a sample; a file's array size allocates nothing
  // beyond it.
  bool ValuesFit(const std::vector<uint8_t>& record) const;
  // The first value of a read that cannot be read fails the read and is logged; the others
  // only fail (`reason` is asked for the first one only).
  template <typename Reason>
  void Fault(uint64_t sample, Reason reason);
  // Why this observer can never read its channel's values; empty when it can.
  std::string ChannelFault(const IDataGroup& data_group) const;
  // Makes room for the positions below `end`; false when they lie beyond the group's samples.
  bool Reserve(uint64_t end);
  bool Valid(uint64_t position) const {
    return position < valid_list_.size() && valid_list_[position] && read_list_[position];
  }
  uint64_t Position(uint64_t sample, uint64_t array_index) const {
    return sample * ArraySize() + array_index;
  }

  // Values per sample, fixed for the reads (the getters ask the channel afresh).
  uint64_t values_per_sample_ = 1;

  uint64_t record_id_;
  ValueList<T> value_list_;
  const IChannelGroup& group_;
  // Positions the group's sample count allows (samples x values per sample, saturated).
  uint64_t max_positions_ = 0;
  // Samples of the channel's own group stored so far.
  uint64_t nof_samples_ = 0;
  std::string channel_fault_;
  // In the current read: positions of the own group's records, and values of the VLSD group.
  uint64_t own_positions_read_ = 0;
  uint64_t vlsd_values_read_ = 0;
};

namespace observer_value {

template <typename T>
T FromSampleNumber(uint64_t sample) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::to_string(sample);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return {};
  } else {
    return static_cast<T>(sample);
  }
}

template <typename T>
uint64_t ToUnsigned(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::stoull(value, nullptr, 10);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return 0;
  } else if constexpr (std::is_floating_point_v<T>) {
    return FromDouble<uint64_t>(value);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(value));
  } else {
    return value;
  }
}

template <typename T>
int64_t ToSigned(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::stoll(value, nullptr, 10);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return 0;
  } else if constexpr (std::is_floating_point_v<T>) {
    return FromDouble<int64_t>(value);
  } else {
    return static_cast<int64_t>(value);
  }
}

template <typename T>
double ToFloat(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::stod(value);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return 0.0;
  } else {
    return static_cast<double>(value);
  }
}

template <typename T>
std::string ToText(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return BytesToHexText(value);
  } else if constexpr (sizeof(T) == 1) {
    // One character whose code is the value.
    return std::string(1, static_cast<char>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else {
    std::ostringstream text;
    text << value;
    return text.str();
  }
}

}  // namespace observer_value

template <typename T>
ChannelObserver<T>::ChannelObserver(IDataGroup& data_group, const IChannelGroup& group,
                                    const IChannel& channel)
    : IChannelObserver(data_group, channel), record_id_(group.RecordId()), group_(group) {
  const uint64_t values = values_per_sample_ = ArraySize();
  const uint64_t samples = group.NofSamples();
  max_positions_ = samples > std::numeric_limits<uint64_t>::max() / values
                       ? std::numeric_limits<uint64_t>::max()
                       : samples * values;
  channel_fault_ = ChannelFault(data_group);
  Attach();
}

template <typename T>
std::string ChannelObserver<T>::ChannelFault(const IDataGroup& data_group) const {
  const uint64_t vlsd_record_id = channel_.VlsdRecordId();
  if (channel_.Type() != ChannelType::VariableLength || vlsd_record_id == 0) return {};
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    if (group != nullptr && group->RecordId() == vlsd_record_id && vlsd_record_id != record_id_ &&
        (group->Flags() & ChannelGroupFlag::VlsdChannel) != 0) {
      return {};
    }
  }
  return "its signal data link names no VLSD channel group of its data group";
}

template <typename T>
bool ChannelObserver<T>::Reserve(uint64_t end) {
  if (end > max_positions_) return false;
  if (end <= value_list_.size()) return true;
  // Grows ahead by doubling: one resize per doubling, not one per sample.
  const uint64_t ahead = std::max<uint64_t>(value_list_.size() * 2, 1024);
  const uint64_t size = std::min(max_positions_, std::max(end, ahead));
  value_list_.resize(size);
  valid_list_.resize(size, false);
  read_list_.resize(size, false);
  if (channel_.Type() == ChannelType::VariableLength) offset_list_.resize(size, 0);
  return true;
}

template <typename T>
template <typename Reason>
void ChannelObserver<T>::Fault(uint64_t sample, Reason reason) {
  if (!all_read_) return;
  all_read_ = false;
  std::string cause = reason();
  if (cause.empty()) cause = "it cannot be decoded";
  MDF_ERROR() << "The value of channel " << channel_.Name() << " in sample " << sample
              << " cannot be read: " << cause << ".";
}

template <typename T>
void ChannelObserver<T>::ReadBegins() {
  IChannelObserver::ReadBegins();
  own_positions_read_ = 0;
  vlsd_values_read_ = 0;
}

template <typename T>
void ChannelObserver<T>::ReadEnded() {
  if (channel_.Type() != ChannelType::VariableLength || channel_.VlsdRecordId() == 0 ||
      !read_vlsd_data_ || vlsd_values_read_ >= own_positions_read_) {
    return;
  }
  Fault(vlsd_values_read_ / values_per_sample_, [&] {
    return "its VLSD channel group delivered " + std::to_string(vlsd_values_read_) + " of " +
           std::to_string(own_positions_read_) + " values";
  });
}

template <typename T>
bool ChannelObserver<T>::ValuesFit(const std::vector<uint8_t>& record) const {
  const uint64_t values = values_per_sample_;
  if (values == 1) return true;
  const uint64_t start = uint64_t{channel_.ByteOffset()} * 8 + channel_.BitOffset();
  const uint64_t bits = std::max<uint64_t>(channel_.BitCount(), 1);
  const uint64_t record_bits = uint64_t{record.size()} * 8;
  return start <= record_bits && values <= (record_bits - start) / bits;
}

template <typename T>
bool ChannelObserver<T>::OnSample(uint64_t sample, uint64_t record_id,
                                  const std::vector<uint8_t>& record) {
  const uint64_t vlsd_record_id = channel_.VlsdRecordId();
  if (record_id == record_id_) {
    StoreOwnRecord(sample, record);
  } else if (vlsd_record_id != 0 && record_id == vlsd_record_id && read_vlsd_data_ &&
             channel_.Type() == ChannelType::VariableLength && channel_fault_.empty()) {
    StoreVlsdRecord(sample, record);
  }
  return true;
}

template <typename T>
void ChannelObserver<T>::StoreOwnRecord(uint64_t sample, const std::vector<uint8_t>& record) {
  const uint64_t values = values_per_sample_;
  if (sample >= max_positions_ / values) return;
  nof_samples_ = std::max(nof_samples_, sample + 1);
  if (!channel_fault_.empty()) {
    Fault(sample, [&] { return channel_fault_; });
    return;
  }
  if (!ValuesFit(record)) {
    Fault(sample, [&] {
      return "its " + std::to_string(values) + " array values do not fit the record of " +
             std::to_string(record.size()) + " bytes";
    });
    return;
  }
  if (!Reserve((sample + 1) * values)) return;
  own_positions_read_ += values;

  const uint64_t first = sample * values;
  switch (channel_.Type()) {
    case ChannelType::VirtualMaster:
    case ChannelType::VirtualData:
      for (uint64_t i = 0; i < values; ++i) {
        value_list_.Set(first + i, observer_value::FromSampleNumber<T>(sample));
        valid_list_[first + i] = true;
        read_list_[first + i] = true;
      }
      break;
    case ChannelType::VariableLength:
      for (uint64_t i = 0; i < values; ++i) {
        const uint64_t p = first + i;
        uint64_t offset = 0;
        const bool offset_read = channel_.GetUnsignedValue(record, offset, i);
        offset_list_[p] = offset;
        valid_list_[p] = channel_.GetValid(record, i);
        if (!offset_read) {
          read_list_[p] = false;
          Fault(sample, [&] { return channel_.ReadFault(record, i); });
        } else if (!read_vlsd_data_) {
          read_list_[p] = true;
        } else if (channel_.VlsdRecordId() == 0) {
          Decode(p, sample, record, i);
        }
        // Otherwise the value, and whether it was read, come with the VLSD group's record.
      }
      break;
    default:
      for (uint64_t i = 0; i < values; ++i) Decode(first + i, sample, record, i);
      break;
  }
}

// The VLSD group's records are the channel's values in order, one per record.
template <typename T>
void ChannelObserver<T>::StoreVlsdRecord(uint64_t sample, const std::vector<uint8_t>& record) {
  if (!Reserve(sample + 1)) return;
  ++vlsd_values_read_;
  const bool read =
      value_list_.DecodeAt(sample, [&](T& value) { return channel_.ReadValue(record, value, 0); });
  read_list_[sample] = read;
  if (!read) Fault(sample, [&] { return channel_.ReadFault(record, 0); });
}

template <typename T>
void ChannelObserver<T>::Decode(uint64_t position, uint64_t sample,
                                const std::vector<uint8_t>& record, uint64_t array_index) {
  const bool read = value_list_.DecodeAt(
      position, [&](T& value) { return channel_.ReadValue(record, value, array_index); });
  read_list_[position] = read;
  valid_list_[position] = channel_.GetValid(record, array_index);
  if (!read) Fault(sample, [&] { return channel_.ReadFault(record, array_index); });
}

template <typename T>
bool ChannelObserver<T>::SampleAsUnsigned(uint64_t sample, uint64_t& value,
                                          uint64_t array_index) const {
  const uint64_t p = Position(sample, array_index);
  value = p < value_list_.size() ? observer_value::ToUnsigned(value_list_[p]) : 0;
  return Valid(p);
}

template <typename T>
bool ChannelObserver<T>::SampleAsSigned(uint64_t sample, int64_t& value,
                                        uint64_t array_index) const {
  const uint64_t p = Position(sample, array_index);
  value = p < value_list_.size() ? observer_value::ToSigned(value_list_[p]) : 0;
  return Valid(p);
}

template <typename T>
bool ChannelObserver<T>::SampleAsFloat(uint64_t sample, double& value, uint64_t array_index) const {
  const uint64_t p = Position(sample, array_index);
  value = p < value_list_.size() ? observer_value::ToFloat(value_list_[p]) : 0.0;
  return Valid(p);
}

template <typename T>
bool ChannelObserver<T>::SampleAsText(uint64_t sample, std::string& value,
                                      uint64_t array_index) const {
  const uint64_t p = Position(sample, array_index);
  if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    value = p < value_list_.size() ? observer_value::ToText(value_list_[p]) : std::string();
  } else {
    try {
      value = p < value_list_.size() ? observer_value::ToText(value_list_[p]) : std::string();
    } catch (const std::exception&) {
      return false;
    }
  }
  return Valid(p);
}

template <typename T>
bool ChannelObserver<T>::SampleAsBytes(uint64_t sample, std::vector<uint8_t>& value) const {
  if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    if (sample < value_list_.size()) value = value_list_[sample];
  } else {
    value.clear();
  }
  return Valid(sample);
}

}  // namespace mdf::detail

// Channel observers: keep one channel's values for every sample of its channel group while
// the data group is read, and give them back raw or through the channel's conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/isampleobserver.h"
#include "mdf/valuecast.h"

namespace mdf {

class IChannelGroup;

class IChannelObserver : public ISampleObserver {
 public:
  // Attaches to the data group and subscribes the channel's group record id and, when set,
  // its VLSD record id.
  IChannelObserver(IDataGroup& data_group, const IChannel& channel);
  ~IChannelObserver() override = default;

  virtual bool SampleAsUnsigned(uint64_t sample, uint64_t& value, uint64_t array_index) const = 0;
  virtual bool SampleAsSigned(uint64_t sample, int64_t& value, uint64_t array_index) const = 0;
  virtual bool SampleAsFloat(uint64_t sample, double& value, uint64_t array_index) const = 0;
  virtual bool SampleAsText(uint64_t sample, std::string& value, uint64_t array_index) const = 0;
  virtual bool SampleAsBytes(uint64_t sample, std::vector<uint8_t>& value) const = 0;
  // Samples stored by the reads so far: only records actually read count, never more than the
  // channel group's sample count.
  virtual uint64_t NofSamples() const = 0;
  // Whether the value at the position was read from its record, valid or marked invalid; false
  // for a value that could not be read (AllSamplesRead tells whether there is any) and for a
  // position no record reached.
  bool IsSampleRead(uint64_t sample, uint64_t array_index = 0) const;

  // Whether the values of a VLSD channel are decoded during the read (true by default);
  // without, only their offsets are kept.
  void ReadVlsdData(bool read_vlsd_data);
  bool ReadVlsdData() const { return read_vlsd_data_; }

  std::string Name() const { return channel_.Name(); }
  std::string Unit() const { return channel_.Unit(); }
  const IChannel& Channel() const { return channel_; }
  bool IsMaster() const;
  bool IsArray() const { return channel_.ChannelArray() != nullptr; }
  // Values per sample: the channel array's value count, 1 without array and for an array
  // stored in channel-group or data-group templates (the record holds one value).
  uint64_t ArraySize() const;
  // The array's dimension sizes, {1} without array.
  std::vector<uint64_t> ArrayDimensions() const;

  // The stored value converted to T; the result is its validity.
  template <typename T>
  bool GetRawValue(uint64_t sample, T& value, uint64_t array_index = 0) const;
  // The value through the channel's conversion.
  template <typename T>
  bool GetPhysicalValue(uint64_t sample, T& value, uint64_t array_index = 0) const;
  // One whole sample as text: the physical values of its array values joined by ";", an
  // invalid value written as "*".
  std::string PhysicalValueText(uint64_t sample) const;
  // The physical value of array index 0 of every sample, with one validity flag per sample.
  template <typename T>
  std::vector<bool> GetPhysicalValues(std::vector<T>& values) const;

 protected:
  const IChannel& channel_;
  bool read_vlsd_data_ = true;
  std::vector<uint64_t> offset_list_;
  // Per position: not marked invalid by the file, and read at all. A getter's value is valid
  // only with both.
  std::vector<bool> valid_list_;
  std::vector<bool> read_list_;

 private:
  void SubscribeRecordIds();
  // The stored number of data types 0 to 5 as uint64_t, int64_t or double: returns what
  // `take` (bool(number, valid)) makes of it and the value's validity.
  template <typename Take>
  bool NumberSample(uint64_t sample, uint64_t array_index, Take take) const;
  // The stored text through a text-to-text conversion (none for other conversions), read as T.
  template <typename T>
  bool ConvertedTextSample(uint64_t sample, uint64_t array_index,
                           const IChannelConversion& conversion, T& value) const;
};

using ObserverList = std::vector<std::unique_ptr<IChannelObserver>>;

// An observer for the channel whose value type fits its data type and width, attached to the
// data group; empty for data types without observer.
std::unique_ptr<IChannelObserver> MakeChannelObserver(IDataGroup& data_group,
                                                      const IChannelGroup& group,
                                                      const IChannel& channel);
// The observer of the channel of that name (ASCII case ignored) in the group with most samples.
std::unique_ptr<IChannelObserver> MakeChannelObserverByName(IDataGroup& data_group,
                                                            const std::string& channel_name);
// One entry per channel of the group, empty entries included.
void MakeGroupChannelObservers(IDataGroup& data_group, const IChannelGroup& group,
                               ObserverList& observers);
// One entry per channel of every channel group that has samples.
void MakeDataGroupChannelObservers(IDataGroup& data_group, ObserverList& observers);

template <typename Take>
bool IChannelObserver::NumberSample(uint64_t sample, uint64_t array_index, Take take) const {
  const auto type = static_cast<uint8_t>(channel_.DataType());
  if (type <= 1) {
    uint64_t raw = 0;
    const bool valid = SampleAsUnsigned(sample, raw, array_index);
    return take(raw, valid);
  }
  if (type <= 3) {
    int64_t raw = 0;
    const bool valid = SampleAsSigned(sample, raw, array_index);
    return take(raw, valid);
  }
  if (type <= 5) {
    double raw = 0.0;
    const bool valid = SampleAsFloat(sample, raw, array_index);
    return take(raw, valid);
  }
  return false;
}

template <typename T>
bool IChannelObserver::ConvertedTextSample(uint64_t sample, uint64_t array_index,
                                           const IChannelConversion& conversion, T& value) const {
  std::string text;
  const bool valid = SampleAsText(sample, text, array_index);
  std::string physical;
  const auto conversion_type = static_cast<uint8_t>(conversion.Type());
  if (conversion_type == 10) {
    conversion.ConvertTextToText(text, physical);
  } else if (conversion_type == 0) {
    physical = std::move(text);
  }
  detail::ParseText(physical, value);
  return valid;
}

template <typename T>
bool IChannelObserver::GetRawValue(uint64_t sample, T& value, uint64_t array_index) const {
  value = T{};
  const auto type = static_cast<uint8_t>(channel_.DataType());
  if (type <= 5) {
    return NumberSample(sample, array_index, [&value](auto raw, bool valid) {
      value = detail::FromNumber<T>(raw);
      return valid;
    });
  }
  if (type <= 9) {
    std::string text;
    const bool valid = SampleAsText(sample, text, array_index);
    detail::ParseText(text, value);
    return valid;
  }
  if (type <= 12) {
    std::vector<uint8_t> bytes;
    const bool valid = SampleAsBytes(sample, bytes);
    if (!bytes.empty()) value = static_cast<T>(bytes.front());
    return valid;
  }
  if (type <= 14) {
    uint64_t ns = 0;
    const bool valid = SampleAsUnsigned(sample, ns, array_index);
    value = static_cast<T>(ns);
    return valid;
  }
  return false;
}

template <>
inline bool IChannelObserver::GetRawValue(uint64_t sample, std::vector<uint8_t>& value,
                                          uint64_t) const {
  value.clear();
  const auto type = static_cast<uint8_t>(channel_.DataType());
  if (type < 10 || type > 12) return false;
  return SampleAsBytes(sample, value);
}

template <typename T>
bool IChannelObserver::GetPhysicalValue(uint64_t sample, T& value, uint64_t array_index) const {
  const IChannelConversion* conversion = channel_.ChannelConversion();
  if (conversion == nullptr) return GetRawValue(sample, value, array_index);
  value = T{};
  const auto type = static_cast<uint8_t>(channel_.DataType());
  const auto conversion_type = static_cast<uint8_t>(conversion->Type());
  if (type >= 6 && type <= 9) return ConvertedTextSample(sample, array_index, *conversion, value);
  if (type > 5) return GetRawValue(sample, value, array_index);

  T raw_value{};
  double x = 0.0;
  const bool valid_raw = NumberSample(sample, array_index, [&](auto raw, bool valid) {
    x = static_cast<double>(raw);
    raw_value = detail::FromNumber<T>(raw);
    return valid;
  });
  if (!valid_raw) return false;

  double result = 0.0;
  bool valid = false;
  switch (conversion_type) {
    case 1: valid = conversion->ConvertLinear(x, result); break;
    case 2: valid = conversion->ConvertRational(x, result); break;
    case 3: valid = conversion->ConvertAlgebraic(x, result); break;
    case 4: valid = conversion->ConvertValueToValueInterpolation(x, result); break;
    case 5: valid = conversion->ConvertValueToValue(x, result); break;
    case 6: valid = conversion->ConvertValueRangeToValue(x, result); break;
    case 30: valid = conversion->ConvertPolynomial(x, result); break;
    case 31: valid = conversion->ConvertExponential(x, result); break;
    case 32: valid = conversion->ConvertLogarithmic(x, result); break;
    case 7:
    case 8: {
      std::string text;
      valid = conversion_type == 7 ? conversion->ConvertValueToText(x, text)
                                   : conversion->ConvertValueRangeToText(x, text);
      detail::ParseText(text, value);
      return valid;
    }
    default: value = raw_value; return true;
  }
  value = detail::FromDouble<T>(result);
  return valid;
}

template <>
inline bool IChannelObserver::GetPhysicalValue(uint64_t sample, std::vector<uint8_t>& value,
                                               uint64_t array_index) const {
  return GetRawValue(sample, value, array_index);
}

// Texts: numbers in decimal digits, floating values with the channel's or the conversion's
// decimals (6 when none are set), CANopen times as local date and time.
template <>
bool IChannelObserver::GetRawValue(uint64_t sample, std::string& value, uint64_t array_index) const;
template <>
bool IChannelObserver::GetPhysicalValue(uint64_t sample, std::string& value,
                                        uint64_t array_index) const;

template <typename T>
std::vector<bool> IChannelObserver::GetPhysicalValues(std::vector<T>& values) const {
  const uint64_t count = NofSamples();
  std::vector<bool> valid(count, false);
  values.assign(count, T{});
  for (uint64_t sample = 0; sample < count; ++sample) {
    T value{};
    valid[sample] = GetPhysicalValue(sample, value, 0);
    values[sample] = std::move(value);
  }
  return valid;
}

}  // namespace mdf

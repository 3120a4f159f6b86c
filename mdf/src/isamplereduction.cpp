/*
 * Turns a channel's reduced mean, min and max values into text, either raw or through the
 * channel's conversion. The channel's data type code picks the numeric type. The typed
 * GetReducedValue overload fills a typed record, and a lambda then formats it into the string
 * record.
 */
#include "mdf/isamplereduction.h"

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"

namespace mdf {
namespace {

template <typename T>
void ToText(const ReducedValue<T>& typed, ReducedValue<std::string>& text) {
  // std::to_string formats a double with six decimals, so 1.5 becomes "1.500000".
  text.MeanValue = std::to_string(typed.MeanValue);
  text.MinValue = std::to_string(typed.MinValue);
  text.MaxValue = std::to_string(typed.MaxValue);
  text.MeanValid = typed.MeanValid;
  text.MinValid = typed.MinValid;
  text.MaxValid = typed.MaxValid;
}

template <typename T>
void ToPhysical(const ReducedValue<T>& typed, const IChannelConversion* conversion,
                ReducedValue<std::string>& text) {
  if (conversion == nullptr) {
    ToText(typed, text);
    return;
  }
  // Each text is valid only when the conversion succeeds and the typed value was valid.
  text.MeanValid = conversion->ConvertValue(typed.MeanValue, text.MeanValue) && typed.MeanValid;
  text.MinValid = conversion->ConvertValue(typed.MinValue, text.MinValue) && typed.MinValid;
  text.MaxValid = conversion->ConvertValue(typed.MaxValue, text.MaxValue) && typed.MaxValid;
}

// Reads the channel's values as T and hands them to `fn`.
template <typename T, typename Fn>
bool WithValues(const ISampleReduction& reduction, const IChannel& channel, uint64_t sample,
                uint64_t array_index, Fn&& fn) {
  ReducedValue<T> typed;
  reduction.GetReducedValue(channel, sample, array_index, typed);
  fn(typed);
  return true;
}

// Calls `fn` with the typed record that suits the channel's data type; false for data types
// without a numeric value.
template <typename Fn>
bool WithTypedValue(const ISampleReduction& reduction, const IChannel& channel, uint64_t sample,
                    uint64_t array_index, Fn&& fn) {
  // Codes 0 and 1 read as uint64_t, 2 and 3 as int64_t, and 4 and 5 as double. Any other code
  // returns false and leaves the output untouched.
  switch (static_cast<uint8_t>(channel.DataType())) {
    case 0:
    case 1: return WithValues<uint64_t>(reduction, channel, sample, array_index, fn);
    case 2:
    case 3: return WithValues<int64_t>(reduction, channel, sample, array_index, fn);
    case 4:
    case 5: return WithValues<double>(reduction, channel, sample, array_index, fn);
    default: return false;
  }
}

}  // namespace

void ISampleReduction::GetReducedValue(const IChannel& channel, uint64_t sample,
                                       uint64_t array_index,
                                       ReducedValue<std::string>& value) const {
  // The output is cleared first, so a channel whose data type has no numeric value yields the
  // default record.
  value = {};
  WithTypedValue(*this, channel, sample, array_index,
                 [&value](const auto& typed) { ToText(typed, value); });
}

void ISampleReduction::GetPhysicalValue(const IChannel& channel, uint64_t sample,
                                        uint64_t array_index,
                                        ReducedValue<std::string>& value) const {
  value = {};
  const IChannelConversion* conversion = channel.ChannelConversion();
  WithTypedValue(*this, channel, sample, array_index,
                 [&value, conversion](const auto& typed) { ToPhysical(typed, conversion, value); });
}

}  // namespace mdf

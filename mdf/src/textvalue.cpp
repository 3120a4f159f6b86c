/*
 * Decodes the raw bytes of a text channel value into UTF-8 text.
 */
#include "textvalue.h"

#include <exception>

#include "mdfhelper.h"

namespace mdf::detail {

bool DecodeTextValue(ChannelDataType type, const uint8_t* bytes, size_t size, std::string& text) {
  text.clear();
  switch (type) {
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUTF8: {
      size_t length = 0;
      while (length < size && bytes[length] != 0) ++length;
      const std::string raw(reinterpret_cast<const char*>(bytes), length);
      text = type == ChannelDataType::StringAscii ? Latin1ToUtf8(raw) : raw;
      return true;
    }
    case ChannelDataType::StringUTF16Le:
    case ChannelDataType::StringUTF16Be: {
      const bool little = type == ChannelDataType::StringUTF16Le;
      std::wstring units;
      // The loop needs two bytes per unit, so for size 5 it reads units at 0 and 2 and leaves byte
      // 4.
      for (size_t i = 0; i + 1 < size; i += 2) {
        // Bytes 0x41 0x00 give unit 0x0041 in little-endian order and 0x4100 in big-endian order.
        const auto unit = static_cast<wchar_t>(little ? bytes[i] | (bytes[i + 1] << 8)
                                                      : (bytes[i] << 8) | bytes[i + 1]);
        if (unit == 0) break;
        units.push_back(unit);
      }
      // A failed conversion leaves no partial text behind.
      try {
        text = Utf16ToUtf8(units);
      } catch (const std::exception&) {
        text.clear();
        return false;
      }
      return true;
    }
    default: return true;
  }
}

}  // namespace mdf::detail

/*
 * Reads an MDF 3 extension block, whose type picks the payload: a device module with number,
 * address and two fixed texts, or a CAN message with id, channel and two names; any other type
 * reads only the type.
 */
#include "ce3block.h"

#include "mdf3check.h"

namespace mdf::detail {

uint64_t Ce3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  ExpectBlockId3(*this, "CE");
  bytes += ReadNumber(buffer, extension_type_);
  if (extension_type_ == kDeviceModule) {
    bytes += ReadNumber(buffer, module_number_);
    bytes += ReadNumber(buffer, address_);
    bytes += ReadFixedText(buffer, description_, 80);
    bytes += ReadFixedText(buffer, ecu_id_, 32);
  } else if (extension_type_ == kCan) {
    bytes += ReadNumber(buffer, can_id_);
    bytes += ReadNumber(buffer, can_channel_);
    bytes += ReadFixedText(buffer, message_name_, 36);
    bytes += ReadFixedText(buffer, sender_name_, 36);
  }
  return bytes;
}

}  // namespace mdf::detail

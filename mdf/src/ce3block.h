/*
 * Holds what Ce3Block::Read parsed; only the fields of the block's extension type are filled, and
 * the others keep their zero or empty defaults.
 */
#pragma once
// MDF 3 channel extension block "CE": where a signal comes from (device module or CAN message).
#include <cstdint>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Ce3Block : public MdfBlock {
 public:
  // Read compares extension_type_ with these two codes; only these two select a payload.
  static constexpr uint16_t kDeviceModule = 2;
  static constexpr uint16_t kCan = 19;

  uint64_t Read(std::streambuf& buffer) override;

  uint16_t ExtensionType() const { return extension_type_; }
  uint16_t ModuleNumber() const { return module_number_; }
  uint32_t Address() const { return address_; }
  const std::string& Description() const { return description_; }
  const std::string& EcuId() const { return ecu_id_; }
  uint32_t CanId() const { return can_id_; }
  uint32_t CanChannel() const { return can_channel_; }
  const std::string& MessageName() const { return message_name_; }
  const std::string& SenderName() const { return sender_name_; }

 private:
  uint16_t extension_type_ = 0;
  uint16_t module_number_ = 0;
  uint32_t address_ = 0;
  std::string description_;
  std::string ecu_id_;
  uint32_t can_id_ = 0;
  uint32_t can_channel_ = 0;
  std::string message_name_;
  std::string sender_name_;
};

}  // namespace mdf::detail

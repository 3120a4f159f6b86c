// Where the data of a channel group or channel was acquired.
#pragma once

#include <cstdint>
#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

enum class SourceType : uint8_t { Other = 0, Ecu = 1, Bus = 2, IoDevice = 3, Tool = 4, User = 5 };

// Values are the stored type codes; None (0) and Other (1) are separate codes.
enum class BusType : uint8_t {
  None = 0,
  Other = 1,
  Can = 2,
  Lin = 3,
  Most = 4,
  FlexRay = 5,
  Kline = 6,
  Ethernet = 7,
  Usb = 8
};

namespace SourceFlag {
// A bit mask within the byte set by ISourceInformation::Flags; it is the only flag named in this
// namespace, so the other bits can be tested only by their raw values.
constexpr uint8_t Simulated = 0x01;
}

class ISourceInformation : public IBlock {
 public:
  ~ISourceInformation() override = default;

  virtual void Name(const std::string& name) = 0;
  virtual const std::string& Name() const = 0;
  virtual void Path(const std::string& path) = 0;
  virtual const std::string& Path() const = 0;
  virtual void Description(const std::string& description) = 0;
  virtual std::string Description() const = 0;
  virtual void Type(SourceType type) = 0;
  virtual SourceType Type() const = 0;
  virtual void Bus(BusType type) = 0;
  virtual BusType Bus() const = 0;
  // Flags is a bit set: combine SourceFlag masks with bitwise OR rather than assigning one of
  // them.
  virtual void Flags(uint8_t flags) = 0;
  virtual uint8_t Flags() const = 0;
  virtual IMetaData* CreateMetaData() = 0;
  virtual IMetaData* MetaData() const = 0;
};

}  // namespace mdf

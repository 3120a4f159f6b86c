#pragma once
// One entry of a file's change history: when the file was changed and, in its MD comment,
// by which tool and why.
#include <cstdint>

#include "mdf/iblock.h"
#include "mdf/imdftimestamp.h"
#include "mdf/itimestamp.h"

namespace mdf {

class IMetaData;

class IFileHistory : public IBlock {
 public:
  // Sets a UTC time: both offsets and the flags become 0.
  virtual void Time(uint64_t ns_since_1970) = 0;
  // Throws std::runtime_error for a time type the stamp does not know.
  virtual void Time(const ITimestamp& timestamp) = 0;
  virtual uint64_t Time() const = 0;
  virtual const IMdfTimestamp* Timestamp() const = 0;

  virtual IMetaData* CreateMetaData() = 0;
  virtual const IMetaData* MetaData() const = 0;
};

}  // namespace mdf

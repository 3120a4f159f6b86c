// A file attached to a measurement, embedded or external.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

// Every member is pure virtual, so what is stored and how embedding or compression behave depend
// wholly on the implementing class.
class IAttachment : public IBlock {
 public:
  ~IAttachment() override = default;

  virtual void CreatorIndex(uint16_t index) = 0;
  virtual uint16_t CreatorIndex() const = 0;
  virtual void IsEmbedded(bool embed) = 0;
  virtual bool IsEmbedded() const = 0;
  virtual void IsCompressed(bool compress) = 0;
  virtual bool IsCompressed() const = 0;
  // Callers must test the optional before use; the interface states no case in which it is empty.
  virtual std::optional<std::string> Md5() const = 0;
  virtual void FileName(const std::string& filename) = 0;
  virtual const std::string& FileName() const = 0;
  virtual void FileType(const std::string& file_type) = 0;
  virtual const std::string& FileType() const = 0;
  virtual IMetaData* CreateMetaData() = 0;
  virtual IMetaData* MetaData() const = 0;
};

}  // namespace mdf

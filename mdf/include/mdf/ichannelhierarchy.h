// One level of a logical channel hierarchy: a name, a type code, element references to
// channels and the child levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/ichannelarray.h"

namespace mdf {

class IMetaData;

class IChannelHierarchy : public IBlock {
 public:
  ~IChannelHierarchy() override = default;

  virtual void Name(const std::string& name) = 0;
  virtual const std::string& Name() const = 0;
  virtual void Type(uint8_t type) = 0;
  virtual uint8_t Type() const = 0;
  virtual void Description(const std::string& description) = 0;
  virtual std::string Description() const = 0;
  virtual IMetaData* CreateMetaData() = 0;
  virtual IMetaData* MetaData() const = 0;
  virtual void AddElementLink(const ChannelReference& element) = 0;
  virtual const std::vector<ChannelReference>& ElementLinks() const = 0;
  // A new child level, owned by this one.
  virtual IChannelHierarchy* CreateChannelHierarchy() = 0;
  virtual std::vector<IChannelHierarchy*> ChannelHierarchies() const = 0;
};

}  // namespace mdf

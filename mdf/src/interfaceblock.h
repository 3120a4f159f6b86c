#pragma once
// Blocks that implement one of the public block interfaces. The interface reports the block's
// own position and type, and hands out the block's comment as its metadata.
#include <cstdint>
#include <string>

#include "mdfblock.h"

namespace mdf {
class IMetaData;
}

namespace mdf::detail {

template <typename Interface, typename Base = MdfBlock>
class InterfaceBlock : public Base, public Interface {
 public:
  int64_t FilePosition() const override { return Base::FilePosition(); }
  std::string BlockType() const override { return Base::BlockType(); }
};

// For interfaces that hand out the comment: the block's MD comment is the metadata.
template <typename Interface, typename Base = MdfBlock>
class MetaDataInterfaceBlock : public InterfaceBlock<Interface, Base> {
 public:
  IMetaData* CreateMetaData() override { return Base::CreateMetaData(); }
  IMetaData* MetaData() const override { return Base::MetaData(); }
};

}  // namespace mdf::detail

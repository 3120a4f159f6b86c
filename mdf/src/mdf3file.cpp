/*
 * Builds the MDF 3 file object, either new with MDF 3 identification defaults and an empty header,
 * or around an identification block just read.
 */
#include "mdf3file.h"

namespace mdf::detail {

namespace {

std::unique_ptr<IdBlock> Mdf3IdBlock() {
  auto id_block = std::make_unique<IdBlock>();
  id_block->SetMdf3Defaults();
  return id_block;
}

}  // namespace

Mdf3File::Mdf3File() : BlockTreeFile(Mdf3IdBlock(), std::make_unique<Hd3Block>()) {}

Mdf3File::Mdf3File(std::unique_ptr<IdBlock>&& id_block)
    : BlockTreeFile(std::move(id_block), nullptr) {}

}  // namespace mdf::detail

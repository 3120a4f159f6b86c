/*
 * Creates and loads the MDF 4 file object. Loading reads the block tree and gives every channel
 * its array size. When the identification block reports the file unfinalized, it tries once to
 * repair counts and sizes in memory from the standard flags, and keeps the outcome for
 * FinalizeSucceeded.
 */
#include "mdf4file.h"

#include "mdf/ichannelarray.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

namespace {

// Calls `fn` with every channel of every channel group under the header.
template <typename Fn>
void ForEachChannel(const Hd4Block& header, Fn&& fn) {
  for (const auto& group : header.Dg4List()) {
    // Null entries in either list are skipped.
    if (!group) continue;
    for (const auto& channel_group : group->Cg4List()) {
      if (channel_group) channel_group->VisitChannels(fn);
    }
  }
}

}  // namespace

Mdf4File::Mdf4File() : BlockTreeFile(std::make_unique<IdBlock>(), std::make_unique<Hd4Block>()) {}

Mdf4File::Mdf4File(std::unique_ptr<IdBlock>&& id_block)
    : BlockTreeFile(std::move(id_block), nullptr) {}

void Mdf4File::ReadEverythingButData(std::streambuf& buffer) {
  BlockTreeFile::ReadEverythingButData(buffer);
  // Runs after the tree is read, so every channel and its array block already exist.
  SizeArrayChannels();
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  if (!finalize_attempted_ && id_block_ && !id_block_->IsFinalized(standard_flags, custom_flags)) {
    finalize_attempted_ = true;
    finalize_succeeded_ = FinalizeFile(buffer);
  }
}

void Mdf4File::SizeArrayChannels() {
  if (!hd_block_) return;
  ForEachChannel(*hd_block_, [](Cn4Block& channel) {
    const Ca4Block* array = channel.ArrayBlock();
    // A channel without an array block holds one value per sample.
    channel.ArraySize(array != nullptr ? array->NofArrayValues() : 1);
  });
}

bool Mdf4File::FinalizeFile(std::streambuf& buffer) {
  uint16_t flags = 0;
  uint16_t custom_flags = 0;
  const bool finalized = IsFinalized(flags, custom_flags);
  // Nothing is repaired when the file is already finalized or no flag is set, or when the
  // identification block or header is missing.
  if (!id_block_ || finalized || flags == 0 || !hd_block_) {
    MDF_DEBUG() << "The files standard flags are OK. Cannot finalize the file. File: " << Name();
    return false;
  }
  // Each flagged repair is tried even after another one fails, so the result is true only when
  // every flagged repair succeeds.
  bool result = true;
  if ((flags & 0x10) != 0) {
    MDF_ERROR() << "Finalizing DL block is not supported. File: " << Name();
    result = false;
  }
  if ((flags & 0x04) != 0 && !hd_block_->FinalizeDtBlocks(buffer)) {
    MDF_ERROR() << "Fail to finalize last DT block. File: " << Name();
    result = false;
  }
  if ((flags & 0x08) != 0) {
    MDF_ERROR() << "Finalizing RD block is not supported. File: " << Name();
    result = false;
  }
  // One call serves three flag bits: the first argument says whether bit 0x01 is set, the second
  // whether 0x20 or 0x40 is.
  if ((flags & (0x01 | 0x20 | 0x40)) != 0 &&
      !hd_block_->FinalizeCgAndVlsdBlocks(buffer, (flags & 0x01) != 0,
                                          (flags & (0x20 | 0x40)) != 0)) {
    MDF_ERROR() << "Failed to update number of samples and VLSD block sizes. File: " << Name();
    result = false;
  }
  if ((flags & 0x02) != 0) {
    MDF_ERROR() << "Finalizing SR block is not supported. File: " << Name();
    result = false;
  }
  return result;
}

}  // namespace mdf::detail

#include "mdf4file.h"

#include <unordered_set>

#include "ca4block.h"
#include "cn4block.h"
#include "mdf/ichannelarray.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

Mdf4File::Mdf4File()
    : id_block_(std::make_unique<IdBlock>()), hd_block_(std::make_unique<Hd4Block>()) {
  hd_block_->InitFromParent(id_block_.get());
}

Mdf4File::Mdf4File(std::unique_ptr<IdBlock>&& id_block) : id_block_(std::move(id_block)) {}

Mdf4File::~Mdf4File() {
  hd_block_.reset();
  id_block_.reset();
}

void Mdf4File::Attachments(std::vector<IAttachment*>& dest) const {
  if (!hd_block_) return;
  for (IAttachment* attachment : hd_block_->Attachments()) dest.push_back(attachment);
}

void Mdf4File::DataGroups(std::vector<IDataGroup*>& dest) const {
  if (!hd_block_) return;
  for (IDataGroup* group : hd_block_->DataGroups()) dest.push_back(group);
}

std::string Mdf4File::Version() const {
  return id_block_ ? id_block_->VersionString() : std::string();
}

void Mdf4File::MinorVersion(int minor) {
  if (id_block_) id_block_->MinorVersion(minor);
}

void Mdf4File::ProgramId(const std::string& program_id) {
  if (id_block_) id_block_->ProgramId(program_id);
}

std::string Mdf4File::ProgramId() const {
  return id_block_ ? id_block_->ProgramId() : std::string();
}

IHeader* Mdf4File::Header() const { return hd_block_.get(); }

IAttachment* Mdf4File::CreateAttachment() {
  return hd_block_ ? hd_block_->CreateAttachment() : nullptr;
}

IDataGroup* Mdf4File::CreateDataGroup() {
  return hd_block_ ? hd_block_->CreateDataGroup() : nullptr;
}

void Mdf4File::ReadHeader(std::streambuf& buffer) {
  if (!id_block_) {
    id_block_ = std::make_unique<IdBlock>();
    SetStreamPosition(buffer, 0);
    id_block_->Read(buffer);
  }
  if (!hd_block_) {
    auto header = std::make_unique<Hd4Block>();
    header->InitFromParent(id_block_.get());
    SetStreamPosition(buffer, 64);
    header->Read(buffer);
    hd_block_ = std::move(header);
  }
}

void Mdf4File::ReadMeasurementInfo(std::streambuf& buffer) {
  ReadHeader(buffer);
  hd_block_->ReadMeasurementInfo(buffer);
}

void Mdf4File::ReadEverythingButData(std::streambuf& buffer) {
  ReadHeader(buffer);
  if (hd_block_) {
    hd_block_->ReadMeasurementInfo(buffer);
    hd_block_->ReadEverythingButData(buffer);
  }
  ReadArrayReferences();
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  if (!finalize_attempted_ && id_block_ && !id_block_->IsFinalized(standard_flags, custom_flags)) {
    finalize_attempted_ = true;
    finalize_succeeded_ = FinalizeFile(buffer);
  }
}

bool Mdf4File::Write(std::streambuf& buffer) {
  if (!id_block_ || !hd_block_) {
    MDF_ERROR() << "No ID or HD block defined. Invalid use of function.";
    return false;
  }
  try {
    id_block_->Write(buffer);
    hd_block_->Write(buffer);
  } catch (const std::exception& error) {
    MDF_ERROR() << "Failed to write the MDF4 file. Error: " << error.what();
    return false;
  }
  return true;
}

void Mdf4File::IsFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                           uint16_t custom_flags) {
  if (id_block_) id_block_->IsFinalized(finalized, buffer, standard_flags, custom_flags);
}

bool Mdf4File::IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const {
  if (id_block_) return id_block_->IsFinalized(standard_flags, custom_flags);
  standard_flags = 0;
  custom_flags = 0;
  return true;
}

IDataGroup* Mdf4File::FindParentDataGroup(const IBlock& block) const {
  const int64_t position = block.FilePosition();
  if (!hd_block_ || position <= 0) return nullptr;
  for (IDataGroup* group : hd_block_->DataGroups()) {
    const auto* group_block = dynamic_cast<const MdfBlock*>(group);
    if (group_block != nullptr && group_block->Find(position) != nullptr) return group;
  }
  return nullptr;
}

void Mdf4File::ReadArrayReferences() {
  if (!hd_block_) return;
  // Channels may share one array; its references resolve once.
  std::unordered_set<const Ca4Block*> resolved;
  for (const auto& group : hd_block_->Dg4List()) {
    if (!group) continue;
    for (const auto& channel_group : group->Cg4List()) {
      if (!channel_group) continue;
      for (IChannel* channel : channel_group->Channels()) {
        const auto* block = dynamic_cast<const Cn4Block*>(channel);
        if (block == nullptr) continue;
        for (const auto& composition : block->Compositions()) {
          auto* array = dynamic_cast<Ca4Block*>(composition.get());
          if (array == nullptr || !resolved.insert(array).second) continue;
          try {
            array->FindReferencedBlocks();
          } catch (const std::exception&) {
            // An unresolved reference leaves that array's links unused; the rest still resolve.
          }
        }
      }
    }
  }
  for (const auto& group : hd_block_->Dg4List()) {
    if (!group) continue;
    for (const auto& channel_group : group->Cg4List()) {
      if (!channel_group) continue;
      for (IChannel* channel : channel_group->Channels()) {
        if (channel == nullptr) continue;
        const IChannelArray* array = channel->ChannelArray();
        channel->ArraySize(array != nullptr ? array->NofArrayValues() : 1);
      }
    }
  }
}

bool Mdf4File::FinalizeFile(std::streambuf& buffer) {
  uint16_t flags = 0;
  uint16_t custom_flags = 0;
  const bool finalized = IsFinalized(flags, custom_flags);
  if (!id_block_ || finalized || flags == 0 || !hd_block_) {
    MDF_DEBUG() << "The files standard flags are OK. Cannot finalize the file. File: " << Name();
    return false;
  }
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

IdBlock& Mdf4File::IdBlockRef() {
  if (!id_block_) throw std::domain_error("ID block not initialized yet");
  return *id_block_;
}

Hd4Block& Mdf4File::Hd4BlockRef() {
  if (!hd_block_) throw std::domain_error("HD4 block not initialized yet");
  return *hd_block_;
}

MdfBlock* Mdf4File::Find(int64_t position) const {
  if (id_block_) {
    if (MdfBlock* found = id_block_->Find(position)) return found;
  }
  return hd_block_ ? hd_block_->Find(position) : nullptr;
}

}  // namespace mdf::detail

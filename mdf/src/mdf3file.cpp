#include "mdf3file.h"

#include <stdexcept>

#include "mdf/mdflogstream.h"

namespace mdf::detail {

Mdf3File::Mdf3File()
    : id_block_(std::make_unique<IdBlock>()), hd_block_(std::make_unique<Hd3Block>()) {
  id_block_->SetMdf3Defaults();
  hd_block_->InitFromParent(id_block_.get());
}

Mdf3File::Mdf3File(std::unique_ptr<IdBlock>&& id_block) : id_block_(std::move(id_block)) {}

Mdf3File::~Mdf3File() {
  hd_block_.reset();
  id_block_.reset();
}

void Mdf3File::DataGroups(std::vector<IDataGroup*>& dest) const {
  if (!hd_block_) return;
  for (const auto& data_group : hd_block_->Dg3List()) dest.push_back(data_group.get());
}

std::string Mdf3File::Version() const { return id_block_ ? id_block_->VersionString() : ""; }

void Mdf3File::MinorVersion(int minor) {
  if (id_block_) id_block_->MinorVersion(minor);
}

void Mdf3File::ProgramId(const std::string& program_id) {
  if (id_block_) id_block_->ProgramId(program_id);
}

std::string Mdf3File::ProgramId() const { return id_block_ ? id_block_->ProgramId() : ""; }

IDataGroup* Mdf3File::CreateDataGroup() {
  return hd_block_ ? hd_block_->CreateDataGroup() : nullptr;
}

void Mdf3File::ReadHeader(std::streambuf& buffer) {
  if (!id_block_) id_block_ = std::make_unique<IdBlock>();
  if (id_block_->FilePosition() < 0) {
    SetFirstStreamPosition(buffer);
    id_block_->Read(buffer);
  }
  if (!hd_block_) hd_block_ = std::make_unique<Hd3Block>();
  if (hd_block_->FilePosition() >= 1) return;
  hd_block_->InitFromParent(id_block_.get());
  SetStreamPosition(buffer, 64);
  hd_block_->Read(buffer);
}

void Mdf3File::ReadMeasurementInfo(std::streambuf& buffer) {
  ReadHeader(buffer);
  if (hd_block_) hd_block_->ReadMeasurementInfo(buffer);
}

void Mdf3File::ReadEverythingButData(std::streambuf& buffer) {
  ReadHeader(buffer);
  if (!hd_block_) return;
  hd_block_->ReadMeasurementInfo(buffer);
  hd_block_->ReadEverythingButData(buffer);
}

bool Mdf3File::Write(std::streambuf& buffer) {
  if (!id_block_ || !hd_block_) {
    MDF_ERROR() << "No ID or HD block defined. Invalid use of function.";
    return false;
  }
  try {
    id_block_->Write(buffer);
    hd_block_->Write(buffer);
  } catch (const std::exception& error) {
    MDF_ERROR() << "Failed to write MDF3 file. Error: " << error.what();
    return false;
  }
  return true;
}

void Mdf3File::IsFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                           uint16_t custom_flags) {
  if (id_block_) id_block_->IsFinalized(finalized, buffer, standard_flags, custom_flags);
}

bool Mdf3File::IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const {
  if (!id_block_) {
    standard_flags = 0;
    custom_flags = 0;
    return true;
  }
  return id_block_->IsFinalized(standard_flags, custom_flags);
}

IDataGroup* Mdf3File::FindParentDataGroup(const IBlock& block) const {
  const int64_t position = block.FilePosition();
  if (!hd_block_ || position <= 0) return nullptr;
  for (const auto& data_group : hd_block_->Dg3List()) {
    if (data_group && data_group->Find(position) != nullptr) return data_group.get();
  }
  return nullptr;
}

IdBlock& Mdf3File::IdBlockRef() {
  if (!id_block_) throw std::domain_error("ID block not initialized yet");
  return *id_block_;
}

Hd3Block& Mdf3File::Hd3BlockRef() {
  if (!hd_block_) throw std::domain_error("HD3 block not initialized yet");
  return *hd_block_;
}

MdfBlock* Mdf3File::Find(int64_t position) const {
  if (id_block_) {
    if (MdfBlock* found = id_block_->Find(position)) return found;
  }
  return hd_block_ ? hd_block_->Find(position) : nullptr;
}

}  // namespace mdf::detail

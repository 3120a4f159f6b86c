/*
 * Holds a measurement file's identification block and its header block, for either header kind,
 * and passes the file's calls on to them; most calls do nothing or return an empty value while the
 * block they need is absent. Reading begins at ReadHeader, which reads the identification block
 * and then the header behind it. ReadMeasurementInfo and ReadEverythingButData both call
 * ReadHeader first and then go on through the header. Write puts the identification block out
 * before the header. The two header kinds differ only in the FileFormat traits, and the template
 * is built for both kinds at the end.
 */
#include "blocktreefile.h"

#include <stdexcept>

#include "hd3block.h"
#include "hd4block.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

namespace {

// How the messages name each kind of file, and whether reading fills the blocks a file made
// for writing holds but has not put on disk yet (MDF 3 does, MDF 4 reads only missing blocks).
template <typename HeaderBlock>
struct FileFormat;

// MDF 3 traits: ReadHeader reads over an identification block or header that was made for writing
// and has no file position yet.
template <>
struct FileFormat<Hd3Block> {
  static constexpr const char* kWriteFailed = "Failed to write MDF3 file. Error: ";
  static constexpr const char* kNoHeader = "HD3 block not initialized yet";
  static constexpr bool kReadsHeldBlocks = true;
};

template <>
struct FileFormat<Hd4Block> {
  static constexpr const char* kWriteFailed = "Failed to write the MDF4 file. Error: ";
  static constexpr const char* kNoHeader = "HD4 block not initialized yet";
  static constexpr bool kReadsHeldBlocks = false;
};

// The header lies right behind the 64-byte identification block, whose byte order and version
// it takes.
template <typename HeaderBlock>
void ReadHeaderBlock(HeaderBlock& header, IdBlock* id_block, std::streambuf& buffer) {
  // The header is linked to the identification block before its Read, so the read can use that
  // block's byte order and version.
  header.InitFromParent(id_block);
  SetStreamPosition(buffer, 64);
  header.Read(buffer);
}

}  // namespace

template <typename HeaderBlock>
BlockTreeFile<HeaderBlock>::BlockTreeFile(std::unique_ptr<IdBlock>&& id_block,
                                          std::unique_ptr<HeaderBlock>&& hd_block)
    : id_block_(std::move(id_block)), hd_block_(std::move(hd_block)) {
  // A header given without an identification block is linked to a null parent here.
  if (hd_block_) hd_block_->InitFromParent(id_block_.get());
}

template <typename HeaderBlock>
void BlockTreeFile<HeaderBlock>::Attachments(std::vector<IAttachment*>& dest) const {
  if (!hd_block_) return;
  // Appends to dest without clearing it, as DataGroups does.
  for (IAttachment* attachment : hd_block_->Attachments()) dest.push_back(attachment);
}

template <typename HeaderBlock>
void BlockTreeFile<HeaderBlock>::DataGroups(std::vector<IDataGroup*>& dest) const {
  if (!hd_block_) return;
  for (IDataGroup* group : hd_block_->DataGroups()) dest.push_back(group);
}

template <typename HeaderBlock>
std::string BlockTreeFile<HeaderBlock>::Version() const {
  return id_block_ ? id_block_->VersionString() : std::string();
}

template <typename HeaderBlock>
void BlockTreeFile<HeaderBlock>::MinorVersion(int minor) {
  if (id_block_) id_block_->MinorVersion(minor);
}

template <typename HeaderBlock>
void BlockTreeFile<HeaderBlock>::ProgramId(const std::string& program_id) {
  if (id_block_) id_block_->ProgramId(program_id);
}

template <typename HeaderBlock>
std::string BlockTreeFile<HeaderBlock>::ProgramId() const {
  return id_block_ ? id_block_->ProgramId() : std::string();
}

template <typename HeaderBlock>
IAttachment* BlockTreeFile<HeaderBlock>::CreateAttachment() {
  return hd_block_ ? hd_block_->CreateAttachment() : nullptr;
}

template <typename HeaderBlock>
IDataGroup* BlockTreeFile<HeaderBlock>::CreateDataGroup() {
  return hd_block_ ? hd_block_->CreateDataGroup() : nullptr;
}

template <typename HeaderBlock>
void BlockTreeFile<HeaderBlock>::ReadHeader(std::streambuf& buffer) {
  // Decides at compile time whether blocks that were made but are not yet on disk get filled from
  // the file.
  constexpr bool kReadsHeld = FileFormat<HeaderBlock>::kReadsHeldBlocks;
  if (!id_block_) {
    auto id_block = std::make_unique<IdBlock>();
    id_block->Read(buffer);
    id_block_ = std::move(id_block);
  } else if (kReadsHeld && id_block_->FilePosition() < 0) {
    id_block_->Read(buffer);  // in place: a held header points at it
  }
  if (!hd_block_) {
    auto header = std::make_unique<HeaderBlock>();
    ReadHeaderBlock(*header, id_block_.get(), buffer);
    hd_block_ = std::move(header);
  } else if (kReadsHeld && hd_block_->FilePosition() < 1) {
    ReadHeaderBlock(*hd_block_, id_block_.get(), buffer);
  }
}

template <typename HeaderBlock>
void BlockTreeFile<HeaderBlock>::ReadMeasurementInfo(std::streambuf& buffer) {
  ReadHeader(buffer);
  // ReadHeader may leave hd_block_ null only if it throws, so this check guards the case where no
  // exception was raised.
  if (hd_block_) hd_block_->ReadMeasurementInfo(buffer);
}

template <typename HeaderBlock>
void BlockTreeFile<HeaderBlock>::ReadEverythingButData(std::streambuf& buffer) {
  ReadHeader(buffer);
  if (!hd_block_) return;
  // Measurement info is read before the rest, in the same order as ReadMeasurementInfo.
  hd_block_->ReadMeasurementInfo(buffer);
  hd_block_->ReadEverythingButData(buffer);
}

template <typename HeaderBlock>
bool BlockTreeFile<HeaderBlock>::Write(std::streambuf& buffer) {
  // Both blocks are needed: a file missing either one is logged and nothing is written.
  if (!id_block_ || !hd_block_) {
    MDF_ERROR() << "No ID or HD block defined. Invalid use of function.";
    return false;
  }
  // Only exceptions derived from std::exception become a logged false; the identification block
  // may already be written when the header fails.
  try {
    id_block_->Write(buffer);
    hd_block_->Write(buffer);
  } catch (const std::exception& error) {
    MDF_ERROR() << FileFormat<HeaderBlock>::kWriteFailed << error.what();
    return false;
  }
  return true;
}

template <typename HeaderBlock>
void BlockTreeFile<HeaderBlock>::IsFinalized(bool finalized, std::streambuf& buffer,
                                             uint16_t standard_flags, uint16_t custom_flags) {
  if (id_block_) id_block_->IsFinalized(finalized, buffer, standard_flags, custom_flags);
}

template <typename HeaderBlock>
bool BlockTreeFile<HeaderBlock>::IsFinalized(uint16_t& standard_flags,
                                             uint16_t& custom_flags) const {
  if (id_block_) return id_block_->IsFinalized(standard_flags, custom_flags);
  // Without an identification block the flags are zeroed and the file counts as finalized.
  standard_flags = 0;
  custom_flags = 0;
  return true;
}

template <typename HeaderBlock>
IDataGroup* BlockTreeFile<HeaderBlock>::FindParentDataGroup(const IBlock& block) const {
  const int64_t position = block.FilePosition();
  // A block without a positive file position cannot be found in any group's tree.
  if (!hd_block_ || position <= 0) return nullptr;
  for (IDataGroup* group : hd_block_->DataGroups()) {
    // Groups that are not MdfBlock are skipped; the first group whose tree holds the position is
    // returned.
    const auto* group_block = dynamic_cast<const MdfBlock*>(group);
    if (group_block != nullptr && group_block->Find(position) != nullptr) return group;
  }
  return nullptr;
}

template <typename HeaderBlock>
IdBlock& BlockTreeFile<HeaderBlock>::IdBlockRef() {
  if (!id_block_) throw std::domain_error("ID block not initialized yet");
  return *id_block_;
}

template <typename HeaderBlock>
HeaderBlock& BlockTreeFile<HeaderBlock>::HeaderBlockRef() {
  if (!hd_block_) throw std::domain_error(FileFormat<HeaderBlock>::kNoHeader);
  return *hd_block_;
}

template <typename HeaderBlock>
MdfBlock* BlockTreeFile<HeaderBlock>::Find(int64_t position) const {
  if (id_block_) {
    // The identification block's tree is searched before the header's.
    if (MdfBlock* found = id_block_->Find(position)) return found;
  }
  return hd_block_ ? hd_block_->Find(position) : nullptr;
}

// Explicit instantiation: the member definitions live in this file, so these two header kinds are
// the only ones that link.
template class BlockTreeFile<Hd3Block>;
template class BlockTreeFile<Hd4Block>;

}  // namespace mdf::detail

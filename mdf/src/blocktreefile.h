#pragma once
// What the MDF 3 and MDF 4 file objects share: the identification block and the header block,
// under which hangs the block tree, and the steps that read, write and search that pair.
// Its members are defined and instantiated for Hd3Block and Hd4Block in blocktreefile.cpp.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "idblock.h"
#include "mdf/mdffile.h"

namespace mdf::detail {

template <typename HeaderBlock>
class BlockTreeFile : public MdfFile {
 public:
  void Attachments(std::vector<IAttachment*>& dest) const override;
  void DataGroups(std::vector<IDataGroup*>& dest) const override;
  std::string Version() const override;
  void MinorVersion(int minor) override;
  using MdfFile::MinorVersion;
  void ProgramId(const std::string& program_id) override;
  std::string ProgramId() const override;
  IHeader* Header() const override { return hd_block_.get(); }
  IAttachment* CreateAttachment() override;
  IDataGroup* CreateDataGroup() override;
  // Reads the blocks the file does not have yet; a missing block is kept only once read whole.
  // An MDF 3 file also reads the blocks it holds but has neither read nor written.
  void ReadHeader(std::streambuf& buffer) override;
  void ReadMeasurementInfo(std::streambuf& buffer) override;
  void ReadEverythingButData(std::streambuf& buffer) override;
  bool Write(std::streambuf& buffer) override;
  void IsFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                   uint16_t custom_flags) override;
  bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const override;
  IDataGroup* FindParentDataGroup(const IBlock& block) const override;

  // Throw std::domain_error while the block is missing.
  IdBlock& IdBlockRef();
  HeaderBlock& HeaderBlockRef();
  // The block at a file position, in the identification block or the header's tree.
  MdfBlock* Find(int64_t position) const;

 protected:
  // Takes over both blocks (either may be null); a header is initialised from the
  // identification block.
  BlockTreeFile(std::unique_ptr<IdBlock>&& id_block, std::unique_ptr<HeaderBlock>&& hd_block);

  // Declared in this order so that the header, whose blocks point at the identification
  // block, is destroyed first.
  std::unique_ptr<IdBlock> id_block_;
  std::unique_ptr<HeaderBlock> hd_block_;
};

}  // namespace mdf::detail

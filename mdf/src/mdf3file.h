#pragma once
// The MDF 3 file object: identification block and header, under which hangs the block tree.
#include <memory>
#include <string>
#include <vector>

#include "hd3block.h"
#include "idblock.h"
#include "mdf/mdffile.h"

namespace mdf::detail {

class Mdf3File : public MdfFile {
 public:
  // A new file for writing: identification block with the MDF 3 defaults and an empty header.
  Mdf3File();
  // A file being read: takes over the identification block just read; no header yet.
  explicit Mdf3File(std::unique_ptr<IdBlock>&& id_block);
  ~Mdf3File() override;

  void Attachments(std::vector<IAttachment*>&) const override {}
  void DataGroups(std::vector<IDataGroup*>& dest) const override;
  std::string Version() const override;
  void MinorVersion(int minor) override;
  using MdfFile::MinorVersion;
  void ProgramId(const std::string& program_id) override;
  std::string ProgramId() const override;
  IHeader* Header() const override { return hd_block_.get(); }
  IDataGroup* CreateDataGroup() override;
  bool IsMdf4() const override { return false; }
  void ReadHeader(std::streambuf& buffer) override;
  void ReadMeasurementInfo(std::streambuf& buffer) override;
  void ReadEverythingButData(std::streambuf& buffer) override;
  bool Write(std::streambuf& buffer) override;
  void IsFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                   uint16_t custom_flags) override;
  bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const override;
  IDataGroup* FindParentDataGroup(const IBlock& block) const override;

  IdBlock& IdBlockRef();
  Hd3Block& Hd3BlockRef();
  MdfBlock* Find(int64_t position) const;

 private:
  std::unique_ptr<IdBlock> id_block_;
  std::unique_ptr<Hd3Block> hd_block_;
};

}  // namespace mdf::detail

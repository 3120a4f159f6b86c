#pragma once
// The MDF 4 file object: identification block and header, under which hangs the block tree.
#include <memory>
#include <string>
#include <vector>

#include "hd4block.h"
#include "idblock.h"
#include "mdf/mdffile.h"

namespace mdf::detail {

class Mdf4File : public MdfFile {
 public:
  // A new file for writing: default identification block and an empty header.
  Mdf4File();
  // A file being read: takes over the identification block just read; no header yet.
  explicit Mdf4File(std::unique_ptr<IdBlock>&& id_block);
  ~Mdf4File() override;

  void Attachments(std::vector<IAttachment*>& dest) const override;
  void DataGroups(std::vector<IDataGroup*>& dest) const override;
  std::string Version() const override;
  void MinorVersion(int minor) override;
  using MdfFile::MinorVersion;
  void ProgramId(const std::string& program_id) override;
  std::string ProgramId() const override;
  IHeader* Header() const override;
  IAttachment* CreateAttachment() override;
  IDataGroup* CreateDataGroup() override;
  bool IsMdf4() const override { return true; }
  void ReadHeader(std::streambuf& buffer) override;
  void ReadMeasurementInfo(std::streambuf& buffer) override;
  void ReadEverythingButData(std::streambuf& buffer) override;
  bool Write(std::streambuf& buffer) override;
  void IsFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                   uint16_t custom_flags) override;
  bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const override;
  bool FinalizeSucceeded() const override { return finalize_succeeded_; }
  IDataGroup* FindParentDataGroup(const IBlock& block) const override;

  // Repairs an unfinalized file in memory from its standard flags; false when a flagged
  // repair is not supported or failed.
  bool FinalizeFile(std::streambuf& buffer);

  IdBlock& IdBlockRef();
  Hd4Block& Hd4BlockRef();
  // The block at a file position, in the identification block or the header's tree.
  MdfBlock* Find(int64_t position) const;

 private:
  // After the structure is read: array blocks resolve their links, and every channel learns
  // how many values one sample holds.
  void ReadArrayReferences();

  std::unique_ptr<IdBlock> id_block_;
  std::unique_ptr<Hd4Block> hd_block_;
  bool finalize_succeeded_ = false;
  // The repair runs at most once per file, whatever its outcome.
  bool finalize_attempted_ = false;
};

}  // namespace mdf::detail

/*
 * Declares the MDF 3 header as an IHeader. It holds its plain text fields and a timestamp in the
 * block itself, and owns an optional program block and the list of data groups. Loading runs Read,
 * then ReadMeasurementInfo, then ReadEverythingButData; each step needs the one before, for the
 * first data-group link and then the list of groups. Department is kept in the organization field
 * and Description in the comment text.
 */
#pragma once
// MDF 3 header block "HD": the measurement's texts, start time, program block and data groups.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dg3block.h"
#include "interfaceblock.h"
#include "mdf/iheader.h"
#include "mdf3timestamp.h"
#include "mdfblock.h"
#include "pr3block.h"

namespace mdf::detail {

class Hd3Block : public InterfaceBlock<IHeader> {
 public:
  Hd3Block();
  ~Hd3Block() override;

  void ListProperties(PropertyList& dest) const override;
  // The program block, the data groups, then the header itself.
  MdfBlock* Find(int64_t position) const override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;
  std::string CommentSummary() const override { return comment_; }
  // MDF 3 carries no XML metadata, so both calls always give null.
  IMetaData* CreateMetaData() override { return nullptr; }
  IMetaData* MetaData() const override { return nullptr; }

  // Replaces the data groups by the chain read from the file.
  void ReadMeasurementInfo(std::streambuf& buffer);
  // Channels and sample reductions of every channel group that has none yet.
  void ReadEverythingButData(std::streambuf& buffer);

  void Author(const std::string& author) override { author_ = author; }
  std::string Author() const override { return author_; }
  void Department(const std::string& department) override { organization_ = department; }
  std::string Department() const override { return organization_; }
  void Project(const std::string& project) override { project_ = project; }
  std::string Project() const override { return project_; }
  void Subject(const std::string& subject) override { subject_ = subject; }
  std::string Subject() const override { return subject_; }
  void Description(const std::string& description) override { comment_ = description; }
  std::string Description() const override { return comment_; }
  void StartTime(uint64_t ns_since_1970) override { timestamp_.SetTime(ns_since_1970); }
  void StartTime(const ITimestamp& timestamp) override { timestamp_.SetTime(timestamp); }
  uint64_t StartTime() const override { return timestamp_.TimeNs(); }
  const IMdfTimestamp* StartTimestamp() const override { return &timestamp_; }
  IDataGroup* CreateDataGroup() override;
  std::vector<IDataGroup*> DataGroups() const override;
  IDataGroup* LastDataGroup() const override;

  void AddDataGroup(std::unique_ptr<Dg3Block> data_group);
  const std::vector<std::unique_ptr<Dg3Block>>& Dg3List() const { return dg_list_; }
  const Pr3Block* ProgramBlock() const { return pr_block_.get(); }
  // Replaces any program block; Write writes it only while link 2 is still 0.
  void ProgramBlock(std::unique_ptr<Pr3Block> block) { pr_block_ = std::move(block); }
  // The count read from the block or set at the last Write; between writes it can differ from the
  // size of Dg3List.
  uint16_t NofDataGroups() const { return nof_dg_blocks_; }
  const Mdf3Timestamp& Timestamp() const { return timestamp_; }

 private:
  uint16_t nof_dg_blocks_ = 0;
  Mdf3Timestamp timestamp_;
  std::string author_;
  std::string organization_;
  std::string project_;
  std::string subject_;
  std::unique_ptr<Pr3Block> pr_block_;
  std::vector<std::unique_ptr<Dg3Block>> dg_list_;
  // Written as a TX block through link 1, and only when that link is still 0.
  SharedText comment_;
};

}  // namespace mdf::detail

#pragma once
// A measurement file: identification block plus block tree, one table of operations that
// each format implements.
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IAttachment;
class IDataGroup;
class IHeader;

class MdfFile {
 public:
  virtual ~MdfFile() = default;

  // Appends the header's attachments / data groups in file order.
  virtual void Attachments(std::vector<IAttachment*>& dest) const = 0;
  virtual void DataGroups(std::vector<IDataGroup*>& dest) const = 0;
  // The identification block's version text, trimmed ("4.20"); empty without one.
  virtual std::string Version() const = 0;
  virtual void MinorVersion(int minor) = 0;
  virtual void ProgramId(const std::string& program_id) = 0;
  virtual std::string ProgramId() const = 0;
  virtual IHeader* Header() const = 0;
  virtual IAttachment* CreateAttachment() { return nullptr; }
  virtual IDataGroup* CreateDataGroup() = 0;
  virtual bool IsMdf4() const = 0;
  virtual void ReadHeader(std::streambuf& buffer) = 0;
  // The header, data groups with their channel groups and channels, and the attachments.
  virtual void ReadMeasurementInfo(std::streambuf& buffer) = 0;
  // Everything but the samples; repairs an unfinalized MDF 4 file.
  virtual void ReadEverythingButData(std::streambuf& buffer) = 0;
  virtual bool Write(std::streambuf& buffer) = 0;
  virtual void IsFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                           uint16_t custom_flags) = 0;
  virtual bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const = 0;
  // Whether the repair of an unfinalized file during reading succeeded.
  virtual bool FinalizeSucceeded() const { return false; }
  // The data group that holds the block, null when none.
  virtual IDataGroup* FindParentDataGroup(const IBlock& block) const = 0;

  // Numbers of the version text ("4.20" gives 4 and 20); 0 and a log line when there is none.
  int MainVersion() const;
  int MinorVersion() const;

  const std::string& Name() const { return name_; }
  const std::string& FileName() const { return filename_; }
  // Stores the full path; an empty short name becomes the path's stem.
  void FileName(const std::string& filename);

 protected:
  MdfFile() = default;

 private:
  std::string name_;
  std::string filename_;
};

}  // namespace mdf

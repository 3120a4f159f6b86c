/*
 * Declares the header block, which owns the rest of a file's block tree. Data groups, file
 * histories, attachments, events and channel hierarchies are each held by unique_ptr in their own
 * list. The Create and list methods return raw pointers to those blocks. Text metadata such as
 * author and project lives on this block, together with the start time, start angle and start
 * distance. Reading is split across Read, ReadMeasurementInfo and ReadEverythingButData; the last
 * of these indexes the tree once and resolves the links between blocks through that index.
 */
#pragma once
// Header block: the root of an MDF 4 file's block tree.
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "at4block.h"
#include "ch4block.h"
#include "dg4block.h"
#include "ev4block.h"
#include "fh4block.h"
#include "interfaceblock.h"
#include "mdf/iheader.h"
#include "mdf4timestamp.h"

namespace mdf::detail {

class BlockIndex;
class Ca4Block;

class Hd4Block : public MetaDataInterfaceBlock<IHeader> {
 public:
  Hd4Block();
  ~Hd4Block() override;

  void Author(const std::string& author) override;
  std::string Author() const override;
  void Department(const std::string& department) override;
  std::string Department() const override;
  void Project(const std::string& project) override;
  std::string Project() const override;
  void Subject(const std::string& subject) override;
  std::string Subject() const override;
  void Description(const std::string& description) override;
  std::string Description() const override;
  void MeasurementUuid(const std::string& uuid) override;
  std::string MeasurementUuid() const override;
  void RecorderUuid(const std::string& uuid) override;
  std::string RecorderUuid() const override;
  void RecorderFileIndex(int64_t index) override;
  int64_t RecorderFileIndex() const override;

  void StartTime(uint64_t ns_since_1970) override;
  void StartTime(const ITimestamp& timestamp) override;
  uint64_t StartTime() const override;
  // Points at the member timestamp_, so the pointer stays valid only while this block lives.
  const IMdfTimestamp* StartTimestamp() const override { return &timestamp_; }

  IAttachment* CreateAttachment() override;
  std::vector<IAttachment*> Attachments() const override;
  IEvent* CreateEvent() override;
  std::vector<IEvent*> Events() const override;
  IChannelHierarchy* CreateChannelHierarchy() override;
  std::vector<IChannelHierarchy*> ChannelHierarchies() const override;
  IFileHistory* CreateFileHistory() override;
  std::vector<IFileHistory*> FileHistories() const override;
  IDataGroup* CreateDataGroup() override;
  std::vector<IDataGroup*> DataGroups() const override;
  IDataGroup* LastDataGroup() const override;
  void StartAngle(double angle) override;
  std::optional<double> StartAngle() const override;
  void StartDistance(double distance) override;
  std::optional<double> StartDistance() const override;

  void ListProperties(PropertyList& dest) const override;
  MdfBlock* Find(int64_t position) const override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;

  // Data groups with their channel groups.
  void ReadMeasurementInfo(std::streambuf& buffer);
  // Channels and sample reductions of every group, hierarchies and events, then every
  // reference between blocks, resolved through one index of the tree.
  void ReadEverythingButData(std::streambuf& buffer);
  // These three take ownership of the block passed in, so the caller's unique_ptr is left empty.
  void AddDataGroup(std::unique_ptr<Dg4Block> data_group);
  void AddFileHistory(std::unique_ptr<Fh4Block> file_history);
  void AddAttachment(std::unique_ptr<At4Block> attachment);
  // Repairs of an unfinalized file, done on the last data group only; true without one.
  bool FinalizeDtBlocks(std::streambuf& buffer);
  bool FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_samples, bool update_vlsd_sizes);

  // A read-only view of the owning list; the blocks stay owned by this header.
  const std::vector<std::unique_ptr<Dg4Block>>& Dg4List() const { return dg_list_; }

 private:
  // The index is returned by value and handed to the static helpers below, which reach other
  // blocks only through it.
  BlockIndex IndexBlocks();
  static void ResolveDataLink(Cn4Block& channel, const BlockIndex& index);
  // The set is passed by reference, so one set is shared by every call made during a single
  // resolve pass.
  static void ResolveArray(Ca4Block* array, const BlockIndex& index,
                           std::unordered_set<const Ca4Block*>& resolved);
  std::string CommonProperty(const std::string& name) const;
  void CommonProperty(const std::string& name, const std::string& type, const std::string& value);

  // StartTimestamp returns a pointer to this member.
  Mdf4Timestamp timestamp_;
  uint8_t time_class_ = 0;
  uint8_t flags_ = 0;
  // Stored as plain doubles, although the getters return optional values.
  double start_angle_ = 0.0;
  double start_distance_ = 0.0;
  // Owning lists of child blocks; a raw pointer to one of their blocks is valid only while that
  // block is held in its list.
  std::vector<std::unique_ptr<Dg4Block>> dg_list_;
  std::vector<std::unique_ptr<Fh4Block>> fh_list_;
  std::vector<std::unique_ptr<At4Block>> at_list_;
  std::vector<std::unique_ptr<Ev4Block>> ev_list_;
  std::vector<std::unique_ptr<Ch4Block>> ch_list_;
};

}  // namespace mdf::detail

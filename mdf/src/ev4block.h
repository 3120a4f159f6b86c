#pragma once
// Event block ("##EV"): one event of the measurement with its parent, range, scope and
// attachment references. The header owns the chain; the references own nothing.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "interfaceblock.h"
#include "mdf/ievent.h"
#include "mdfblock.h"

namespace mdf::detail {

class BlockIndex;

std::string EventTypeText(EventType type);
std::string EventSyncTypeText(EventSyncType type);
std::string EventRangeTypeText(EventRangeType type);
std::string EventCauseText(EventCause cause);

class Ev4Block : public MetaDataInterfaceBlock<IEvent> {
 public:
  Ev4Block();

  void ListProperties(PropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes a new block; a block already on disk is left alone. References to blocks not yet
  // on disk are written as 0 and filled in by UpdateReferenceLinks.
  uint64_t Write(std::streambuf& buffer) override;

  void Name(const std::string& name) override { name_ = name; }
  const std::string& Name() const override { return name_; }
  void GroupName(const std::string& group_name) override { group_name_ = group_name; }
  const std::string& GroupName() const override { return group_name_; }
  void Type(EventType type) override { type_ = type; }
  EventType Type() const override { return type_; }
  void SyncType(EventSyncType type) override { sync_type_ = type; }
  EventSyncType SyncType() const override { return sync_type_; }
  void RangeType(EventRangeType type) override { range_type_ = type; }
  EventRangeType RangeType() const override { return range_type_; }
  void Cause(EventCause cause) override { cause_ = cause; }
  EventCause Cause() const override { return cause_; }
  void CreatorIndex(uint16_t index) override { creator_index_ = index; }
  uint16_t CreatorIndex() const override { return creator_index_; }
  void SyncBaseValue(int64_t value) override { sync_base_value_ = value; }
  int64_t SyncBaseValue() const override { return sync_base_value_; }
  void SyncFactor(double factor) override { sync_factor_ = factor; }
  double SyncFactor() const override { return sync_factor_; }
  void ParentEvent(const IEvent* parent) override { parent_event_ = parent; }
  const IEvent* ParentEvent() const override { return parent_event_; }
  void RangeEvent(const IEvent* range_begin) override { range_event_ = range_begin; }
  const IEvent* RangeEvent() const override { return range_event_; }
  void AddScope(const IChannelGroup* scope) override;
  void AddScope(const IChannel* scope) override;
  const std::vector<const void*>& Scopes() const override { return scope_list_; }
  void AddAttachment(const IAttachment* attachment) override;
  const std::vector<const IAttachment*>& Attachments() const override { return attachment_list_; }

  // Turns the parent, range, scope and attachment links into pointers; a link that names no
  // block of the right kind gives null. Never fails.
  void FindReferencedBlocks(const BlockIndex& index);
  // After the referenced blocks are written: patches the parent, range, scope and
  // attachment links that were written as 0 because their block was not on disk yet.
  void UpdateReferenceLinks(std::streambuf& buffer);

  uint8_t Flags() const { return flags_; }
  uint32_t ScopeCount() const { return nof_scopes_; }
  uint16_t AttachmentCount() const { return nof_attachments_; }

 private:
  // Scope and attachment entries that the block's links can actually hold.
  uint64_t ScopeLinks() const;
  uint64_t AttachmentLinks() const;
  void AddScopeBlock(const MdfBlock* block);

  EventType type_ = EventType::Marker;
  EventSyncType sync_type_ = EventSyncType::Time;
  EventRangeType range_type_ = EventRangeType::Point;
  EventCause cause_ = EventCause::Other;
  uint8_t flags_ = 0;
  uint32_t nof_scopes_ = 0;
  uint16_t nof_attachments_ = 0;
  uint16_t creator_index_ = 0;
  int64_t sync_base_value_ = 0;
  double sync_factor_ = 1.0;
  const IEvent* parent_event_ = nullptr;
  const IEvent* range_event_ = nullptr;
  std::vector<const void*> scope_list_;
  std::vector<const IAttachment*> attachment_list_;
  SharedText name_;
  SharedText group_name_;
};

// Parent and range references that close a cycle among the events are dropped (set to null)
// with a warning, so that whoever follows them always reaches an end. One pass over all
// references.
void DropEventCycles(const std::vector<std::unique_ptr<Ev4Block>>& events);

}  // namespace mdf::detail

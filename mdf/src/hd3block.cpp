/*
 * Reads and writes the MDF 3 header block and walks the data-group chain it starts. Read takes the
 * three links (first data group, comment text, program block) and then the fixed fields one at a
 * time while they start inside the stated block size, so shorter blocks still load.
 * ReadMeasurementInfo follows the data-group chain, and ReadEverythingButData then loads channels
 * and sample reductions. Both note file positions in a set and throw when a block is reached a
 * second time. Write lays out a new 208-byte block or rewrites an existing one in place, then
 * writes the comment, the program block and the data groups, patching links as it goes.
 */
#include "hd3block.h"

#include <functional>
#include <stdexcept>
#include <unordered_set>

#include "childblocks.h"
#include "mdf3check.h"
#include "mdfhelper.h"
#include "propertyrow.h"
#include "tx3block.h"

namespace mdf::detail {

namespace {

// 16 bytes of block header and links, plus 192 bytes of fields: 2 + 10 + 8 + 4 × 32 + 8 + 2 + 2 +
// 32.
constexpr uint16_t kHeaderSize = 208;

// Throws when the position is already in the set, so a shared or looping link is an error rather
// than a second copy of the block.
void ExpectFirstVisit(std::unordered_set<int64_t>& seen, int64_t position) {
  if (!seen.insert(position).second) {
    throw std::runtime_error("Block at " + FormatHex(position) + " is linked more than once");
  }
}

}  // namespace

Hd3Block::Hd3Block() { timestamp_.SetTime(UtcTimestamp(NowNs())); }

Hd3Block::~Hd3Block() = default;

uint64_t Hd3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  ExpectBlockId3(*this, "HD");
  bytes += ReadLinks3(buffer, 3);

  // Older writers end the block early; fields that begin beyond its size keep their values.
  const std::function<uint64_t()> fields[] = {
      [&] { return ReadNumber(buffer, nof_dg_blocks_); },
      [&] { return ReadFixedText(buffer, timestamp_.date_, 10); },
      [&] { return ReadFixedText(buffer, timestamp_.time_, 8); },
      [&] { return ReadFixedText(buffer, author_, 32); },
      [&] { return ReadFixedText(buffer, organization_, 32); },
      [&] { return ReadFixedText(buffer, project_, 32); },
      [&] { return ReadFixedText(buffer, subject_, 32); },
      [&] { return ReadNumber(buffer, timestamp_.ns_); },
      [&] { return ReadNumber(buffer, timestamp_.utc_offset_); },
      [&] { return ReadNumber(buffer, timestamp_.time_quality_); },
      [&] { return ReadFixedText(buffer, timestamp_.timer_id_, 32); },
  };
  // The size check comes before each field. Example: a block size of 164 stops right after the
  // subject (16 + 2 + 10 + 8 + 128), so nanoseconds, UTC offset, time quality and timer id keep
  // their earlier values.
  for (const auto& field : fields) {
    if (bytes >= block_size_) break;
    bytes += field();
  }
  // Bytes past the known fields are stepped over, so the stream ends at the block's end.
  if (bytes < block_size_) bytes += StepStreamPosition(buffer, block_size_ - bytes);

  comment_ = ReadTx3(buffer, 1);
  // The program block is read only when link 2 names one, and its id must be PR.
  if (Link(2) > 0) {
    pr_block_ = std::make_unique<Pr3Block>();
    pr_block_->InitFromParent(this);
    SeekToBlock(buffer, Link(2));
    pr_block_->Read(buffer);
    ExpectBlockId3(*pr_block_, "PR");
  }
  return bytes;
}

void Hd3Block::ReadMeasurementInfo(std::streambuf& buffer) {
  dg_list_.clear();
  // Every data group and channel group is read once: a chain that loops or a group reached
  // from two data groups is an error, so a small file can never expand into a huge tree.
  std::unordered_set<int64_t> seen;
  // Data-group positions and channel-group positions share one set, so reusing any of these
  // positions throws.
  for (int64_t position = Link(0); position > 0;) {
    if (!seen.insert(position).second) ThrowChainLoop(position);
    auto data_group = std::make_unique<Dg3Block>();
    data_group->InitFromParent(this);
    SeekToBlock(buffer, position);
    data_group->Read(buffer);
    for (const auto& group : data_group->Cg3List()) {
      if (group) ExpectFirstVisit(seen, group->FilePosition());
    }
    // The next position comes from link 0 of the group just read; zero ends the chain.
    position = data_group->Link(0);
    dg_list_.push_back(std::move(data_group));
  }
}

void Hd3Block::ReadEverythingButData(std::streambuf& buffer) {
  // A separate set for channels and sample reductions, shared across all groups, so a channel
  // linked from two groups throws.
  std::unordered_set<int64_t> seen;
  for (const auto& data_group : dg_list_) {
    if (!data_group) continue;
    for (const auto& group : data_group->Cg3List()) {
      if (!group) continue;
      group->ReadCnList(buffer);
      for (const auto& channel : group->Cn3List()) {
        if (channel) ExpectFirstVisit(seen, channel->FilePosition());
      }
      group->ReadSrList(buffer);
      for (const auto& reduction : group->Sr3List()) {
        if (reduction) ExpectFirstVisit(seen, reduction->FilePosition());
      }
    }
  }
}

uint64_t Hd3Block::Write(std::streambuf& buffer) {
  // A block with a file position is rewritten in place: its header is skipped and its fields are
  // overwritten.
  const bool is_new = FilePosition() <= 0;
  uint64_t bytes = 0;
  if (is_new) {
    block_id_ = "HD";
    block_size_ = kHeaderSize;
    link_list_.resize(3, 0);
    bytes = MdfBlock::Write(buffer);
  } else {
    bytes = SkipHeader(buffer);
  }
  // The stored count is taken from the list at each write, whatever was read before.
  nof_dg_blocks_ = static_cast<uint16_t>(dg_list_.size());

  // A header read from a shorter block is rewritten only as far as that block reaches.
  const uint64_t limit = is_new ? kHeaderSize : block_size_;
  const auto write = [&](uint64_t width, const std::function<uint64_t()>& field) {
    // Unlike Read, a field is written only when it fits whole within the limit, so a rewrite never
    // spills past a shorter block.
    if (bytes + width > limit) return;
    bytes += field();
  };
  write(2, [&] { return WriteNumber(buffer, nof_dg_blocks_); });
  write(10, [&] { return WriteFixedText(buffer, timestamp_.date_, 10); });
  write(8, [&] { return WriteFixedText(buffer, timestamp_.time_, 8); });
  write(32, [&] { return WriteFixedText(buffer, author_, 32); });
  write(32, [&] { return WriteFixedText(buffer, organization_, 32); });
  write(32, [&] { return WriteFixedText(buffer, project_, 32); });
  write(32, [&] { return WriteFixedText(buffer, subject_, 32); });
  write(8, [&] { return WriteNumber(buffer, timestamp_.ns_); });
  write(2, [&] { return WriteNumber(buffer, timestamp_.utc_offset_); });
  write(2, [&] { return WriteNumber(buffer, timestamp_.time_quality_); });
  write(32, [&] { return WriteFixedText(buffer, timestamp_.timer_id_, 32); });
  // Only a new block's size is patched; an existing block keeps the size it had.
  if (is_new) UpdateBlockSize(buffer, static_cast<int64_t>(bytes));

  // The comment and the program block are written only while their link is still 0, so rewriting
  // the header never writes them twice.
  if (!comment_.empty() && Link(1) == 0) {
    Tx3Block text{std::string(comment_)};
    text.InitFromParent(this);
    text.Write(buffer);
    UpdateLink(buffer, 1, text.FilePosition());
  }
  if (pr_block_ && Link(2) == 0) {
    pr_block_->InitFromParent(this);
    pr_block_->Write(buffer);
    UpdateLink(buffer, 2, pr_block_->FilePosition());
  }
  // Data groups already on disk are skipped, except the last one, which is always passed to Write.
  // Each group that is written is linked from the header's link 0 if it is the first, or else from
  // link 0 of the group before it.
  for (size_t i = 0; i < dg_list_.size(); ++i) {
    Dg3Block* data_group = dg_list_[i].get();
    if (data_group == nullptr) continue;
    const bool last = i + 1 == dg_list_.size();
    if (!last && data_group->FilePosition() > 0) continue;
    data_group->Write(buffer);
    if (i == 0) {
      UpdateLink(buffer, 0, data_group->FilePosition());
    } else if (dg_list_[i - 1]) {
      dg_list_[i - 1]->UpdateLink(buffer, 0, data_group->FilePosition());
    }
  }
  return bytes;
}

MdfBlock* Hd3Block::Find(int64_t position) const {
  if (MdfBlock* found = FindInChildren(position, pr_block_, dg_list_); found != nullptr)
    return found;
  return MdfBlock::Find(position);
}

IDataGroup* Hd3Block::CreateDataGroup() {
  return AdoptChild(*this, dg_list_, std::make_unique<Dg3Block>());
}

void Hd3Block::AddDataGroup(std::unique_ptr<Dg3Block> data_group) {
  AdoptChild(*this, dg_list_, std::move(data_group));
}

std::vector<IDataGroup*> Hd3Block::DataGroups() const {
  return InterfaceList<IDataGroup>(dg_list_);
}

IDataGroup* Hd3Block::LastDataGroup() const {
  return dg_list_.empty() ? nullptr : dg_list_.back().get();
}

// For display, the program text is cut to 20 characters followed by "..".
void Hd3Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  std::string program = "Link to program data";
  if (pr_block_) {
    program = pr_block_->Data();
    if (program.size() > 20) program = program.substr(0, 20) + "..";
  }
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("First DG", FormatHex(Link(0)), "Link to first data group", PropertyRowKind::Link);
  dest.AppendRow("Comment TX", FormatHex(Link(1)), comment_, PropertyRowKind::Link);
  dest.AppendRow("Program PR", FormatHex(Link(2)), program, PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("Number of DG Blocks", std::to_string(nof_dg_blocks_));
  dest.AppendRow("Date", timestamp_.Date());
  dest.AppendRow("Time", timestamp_.Time());
  dest.AppendRow("Author", author_);
  dest.AppendRow("Project", project_);
  dest.AppendRow("Organization", organization_);
  dest.AppendRow("Time Stamp [ns]", std::to_string(timestamp_.TimeNs()));
  dest.AppendRow("UTC Time Offset [h]", std::to_string(timestamp_.UtcOffset()));
  // Only the time-quality codes 0, 10 and 16 get a text row; other values add none.
  switch (timestamp_.TimeQuality()) {
    case 0: dest.AppendRow("Time Source", "PC Time"); break;
    case 10: dest.AppendRow("Time Source", "External"); break;
    case 16: dest.AppendRow("Time Source", "NTP/PTP"); break;
    default: break;
  }
  dest.AppendRow("Timer ID", timestamp_.TimerId());
  dest.AppendRow("Comment", comment_);
}

}  // namespace mdf::detail

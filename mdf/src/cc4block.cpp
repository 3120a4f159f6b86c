/*
 * Implements the MDF 4 conversion block: reading it with its name, unit, comment, inverse and
 * reference links, writing a new one, and turning values into texts or values by table lookup.
 * Reading goes through ReadLinked, which caches each conversion per file position and kind of
 * channel value and hands a nesting depth to ReadNested, which recurses into the inverse and into
 * nested reference conversions. The lookups share reference_list_ and value_list_, matching a
 * value or text and falling back to the last entry. Write emits the linked blocks before its own
 * bytes and patches the links to them.
 */
#include "cc4block.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "md4block.h"
#include "mdf/imetadata.h"
#include "propertyrow.h"
#include "tx4block.h"

namespace mdf::detail {

namespace {

// Name, unit, comment and inverse take links 0 to 3, so reference j is stored in link 4 + j.
constexpr uint64_t kCcFixedLinks = 4;
// Type 1 + precision 1 + flags 2 + reference count 2 + value count 2 + range min 8 + range max 8 =
// 24 bytes.
constexpr uint64_t kCcDataBytes = 24;
// Conversions nest a level or two in practice; deeper nesting is taken as a hostile file.
constexpr size_t kMaxConversionDepth = 32;

// Uses the default stream format of six significant digits, so 0.1234567 is shown as 0.123457.
std::string DoubleText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The trimmed text of a reference that is a text block, else nothing.
const Tx4Block* TextReference(const MdfBlock* block) {
  // The block type is checked before the cast, so empty slots and nested conversions both give
  // null, which the text lookups treat as failure.
  if (block == nullptr || block->BlockType() != "TX") return nullptr;
  return dynamic_cast<const Tx4Block*>(block);
}

// Gives a text reference a new text; other entries stay as they are.
void SetReferenceText(const std::shared_ptr<MdfBlock>& slot, const std::string& text) {
  // An empty slot or a nested conversion in the slot is left unchanged.
  if (auto* block = dynamic_cast<Tx4Block*>(slot.get()); block != nullptr) block->Text(text);
}

}  // namespace

// Switches on the raw byte, so any code read from a file above 11 is shown as "Unknown".
std::string ConversionTypeText(ConversionType type) {
  switch (static_cast<uint8_t>(type)) {
    case 0: return "1:1";
    case 1: return "Linear";
    case 2: return "Rational";
    case 3: return "Algebraic";
    case 4: return "Value to Value, Interpolation";
    case 5: return "Value to Value";
    case 6: return "Value Range to Value";
    case 7: return "Value to Text";
    case 8: return "Value Range to Text";
    case 9: return "Text to Value";
    case 10: return "Text to Text";
    case 11: return "Bitfield to Text";
    default: return "Unknown";
  }
}

Cc4Block::Cc4Block() { block_id_ = "##CC"; }

Cc4Block::~Cc4Block() = default;

// The description goes into the TX element of the metadata comment and is read back through
// CommentSummary; if no metadata block can be created, it is dropped.
void Cc4Block::Description(const std::string& description) {
  if (IMetaData* meta = CreateMetaData(); meta != nullptr) meta->ElementText("TX", description);
}

std::string Cc4Block::Description() const { return CommentSummary(); }

// Replaces any unit block read from the file with a new block that has no file position, so Write
// writes it out.
void Cc4Block::Unit(const std::string& unit) { unit_ = std::make_shared<Md4Block>(unit); }

// A text unit gives its text, a metadata unit gives its summary, and no unit gives an empty text.
std::string Cc4Block::Unit() const {
  if (!unit_) return {};
  return unit_->IsTxBlock() ? unit_->Text() : unit_->Summary();
}

// Tests stored link 1, not unit_, so a unit given by Unit(text) counts only once link 1 holds a
// position.
bool Cc4Block::IsUnitValid() const { return link_list_.size() >= 2 && link_list_[1] != 0; }

bool Cc4Block::IsDecimalUsed() const { return (flags_ & 0x01) != 0; }

// Setting the count also sets flag 0x01, which Decimals() needs before it returns precision_.
void Cc4Block::Decimals(uint8_t decimals) {
  precision_ = decimals;
  flags_ |= 0x01;
}

// 17 significant digits are enough to print any double so that it reads back as the same value.
uint8_t Cc4Block::Decimals() const { return IsDecimalUsed() ? precision_ : 17; }

// Any earlier inverse is replaced; the returned pointer is owned by inverse_ and lives until the
// next call.
IChannelConversion* Cc4Block::CreateInverse() {
  inverse_ = std::make_shared<Cc4Block>();
  inverse_->InitFromParent(this);
  return inverse_.get();
}

// Flag 0x02 is only ever set here, never cleared: Range(5, 5) after Range(0, 10) stores 5 and 5
// and keeps the flag.
void Cc4Block::Range(double min, double max) {
  range_min_ = min;
  range_max_ = max;
  if (min < max) flags_ |= 0x02;
}

std::optional<std::pair<double, double>> Cc4Block::Range() const {
  if ((flags_ & 0x02) == 0) return std::nullopt;
  return std::make_pair(range_min_, range_max_);
}

// The formula lives as the text of reference 0; a text block is created when the list is empty,
// but a nested conversion in slot 0 does not take the text.
void Cc4Block::Formula(const std::string& formula) {
  if (reference_list_.empty()) reference_list_.push_back(std::make_shared<Tx4Block>());
  SetReferenceText(reference_list_[0], formula);
  IChannelConversion::Formula(formula);
}

// Copies the text of reference 0 into formula_ on every call, so the returned reference holds
// until the next call; it is empty when slot 0 is not a text block.
const std::string& Cc4Block::Formula() const {
  const auto* text =
      reference_list_.empty() ? nullptr : dynamic_cast<const Tx4Block*>(reference_list_[0].get());
  formula_ = text != nullptr ? text->Text() : std::string();
  return formula_;
}

void Cc4Block::Reference(uint16_t index, const std::string& text) {
  while (reference_list_.size() <= index) reference_list_.push_back(std::make_shared<Tx4Block>());
  SetReferenceText(reference_list_[index], text);
}

std::string Cc4Block::Reference(uint16_t index) const {
  // Out-of-range, empty and non-text slots all give "Not TX"; "Invalid" is only for a TX block
  // that is not a Tx4Block.
  if (index >= reference_list_.size()) return "Not TX";
  const MdfBlock* block = reference_list_[index].get();
  if (block == nullptr || block->BlockType() != "TX") return "Not TX";
  const auto* text = dynamic_cast<const Tx4Block*>(block);
  return text != nullptr ? text->Text() : "Invalid";
}

// Text of the reference at the index: a text block gives its text, a nested conversion
// converts the value further, an empty entry gives an empty text.
bool Cc4Block::ReferenceToText(size_t index, double in, std::string& out) const {
  if (index >= reference_list_.size()) return false;
  const MdfBlock* block = reference_list_[index].get();
  // An empty slot is a successful conversion to an empty text.
  if (block == nullptr) {
    out.clear();
    return true;
  }
  const std::string type = block->BlockType();
  if (type == "TX") {
    const auto* text = dynamic_cast<const Tx4Block*>(block);
    if (text == nullptr) return false;
    out = text->Text();
    return true;
  }
  if (type == "CC") {
    const auto* nested = dynamic_cast<const Cc4Block*>(block);
    // The nested conversion gets the same raw input, not a converted value.
    return nested != nullptr && nested->ConvertValue(in, out);
  }
  return false;
}

// Value i selects reference i on exact equality; no match selects the last reference. With values
// {1, 2} and references {"one", "two", "other"}, 2 gives "two" and 3 gives "other".
bool Cc4Block::ConvertValueToText(double in, std::string& out) const {
  if (reference_list_.empty()) return false;
  size_t index = reference_list_.size() - 1;
  for (size_t i = 0; i < nof_values_ && i < value_list_.size(); ++i) {
    if (Parameter(static_cast<uint16_t>(i)) == in) {
      index = i;
      break;
    }
  }
  return ReferenceToText(index, in, out);
}

bool Cc4Block::ConvertValueRangeToText(double in, std::string& out) const {
  if (reference_list_.empty()) return false;
  size_t index = reference_list_.size() - 1;
  // Values come in pairs: value 2j is the minimum and 2j + 1 the maximum for reference j.
  for (size_t j = 0; j < nof_values_ && 2 * j + 1 < value_list_.size(); ++j) {
    const double min = Parameter(static_cast<uint16_t>(2 * j));
    const double max = Parameter(static_cast<uint16_t>(2 * j + 1));
    // Integer channels include the maximum, float channels exclude it, and any other channel never
    // matches and so always takes the default: for the pair 0 and 10, an input of 10 matches on an
    // integer channel only.
    const bool match = IsChannelInteger() ? (min <= in && in <= max)
                       : IsChannelFloat() ? (min <= in && in < max)
                                          : false;
    if (match) {
      index = j;
      break;
    }
  }
  return ReferenceToText(index, in, out);
}

// The first nof_values_ references are keys and the values are the results, with the last value as
// default. With keys {"on", "off"} and values {1, 0, -1}, "off" gives 0 and "x" gives -1.
bool Cc4Block::ConvertTextToValue(const std::string& in, double& out) const {
  if (value_list_.empty()) return false;
  size_t index = value_list_.size() - 1;
  for (size_t i = 0; i < nof_values_ && i < reference_list_.size(); ++i) {
    const Tx4Block* key = TextReference(reference_list_[i].get());
    // A key slot that is empty or not text fails the whole lookup, even when a later key would
    // match.
    if (key == nullptr) return false;
    if (key->Text() == in) {
      index = i;
      break;
    }
  }
  // The matched key's index can exceed the value list when it holds fewer entries than the keys.
  if (index >= value_list_.size()) return false;
  out = Parameter(static_cast<uint16_t>(index));
  return true;
}

// References come as key and result pairs with a default after them: for {"a", "A", "b", "B",
// "def"}, "b" gives "B" at index 3 and "z" gives "def" at index 4. A missing key in any pair
// before the match makes the call fail.
bool Cc4Block::ConvertTextToText(const std::string& in, std::string& out) const {
  if (reference_list_.empty()) return false;
  size_t index = reference_list_.size() - 1;
  for (size_t k = 1; k < reference_list_.size(); k += 2) {
    const Tx4Block* key = TextReference(reference_list_[k - 1].get());
    if (key == nullptr) return false;
    if (key->Text() == in) {
      index = k;
      break;
    }
  }
  const Tx4Block* result = TextReference(reference_list_[index].get());
  if (result == nullptr) return false;
  out = result->Text();
  return true;
}

void Cc4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Name TX", FormatHex(Link(0)), name_, PropertyRowKind::Link);
  // "<Invalid>" is shown when no unit block is held.
  dest.AppendRow("Unit TX/MD", FormatHex(Link(1)), unit_ ? Unit() : std::string("<Invalid>"),
                 PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(2)), CommentSummary(), PropertyRowKind::Link);
  dest.AppendRow("Inverse CC", FormatHex(Link(3)), "Link to inverse formula",
                 PropertyRowKind::Link);
  // Reference rows show the position of each text or nested conversion; empty slots and other
  // block types get no row.
  for (const auto& reference : reference_list_) {
    if (!reference) continue;
    const std::string type = reference->BlockType();
    if (type == "TX") {
      const auto* text = dynamic_cast<const Tx4Block*>(reference.get());
      dest.AppendRow("Reference Link TX", FormatHex(reference->FilePosition()),
                     text != nullptr ? text->Text() : std::string(), PropertyRowKind::Link);
    } else if (type == "CC") {
      const auto* nested = dynamic_cast<const Cc4Block*>(reference.get());
      dest.AppendRow("Reference Link CC", FormatHex(reference->FilePosition()),
                     nested != nullptr ? nested->Name() : std::string(), PropertyRowKind::Link);
    }
  }
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  if (Link(0) > 0) dest.AppendRow("Name", name_);
  if (Link(1) > 0) dest.AppendRow("Unit", Unit());
  // A precision of 255 hides the row.
  if (precision_ != 255) dest.AppendRow("Nof Decimals", std::to_string(precision_));
  dest.AppendRow("Conversion Type", ConversionTypeText(type_));
  std::string flags;
  // Set bits are named and joined by commas: flags 0x03 give "Decimal,Range".
  const std::pair<uint16_t, const char*> flag_texts[] = {
      {0x01, "Decimal"}, {0x02, "Range"}, {0x04, "Status"}};
  for (const auto& [bit, text] : flag_texts) {
    if ((flags_ & bit) == 0) continue;
    if (!flags.empty()) flags += ",";
    flags += text;
  }
  dest.AppendRow("Flags", flags);
  dest.AppendRow("Nof References", std::to_string(nof_references_));
  dest.AppendRow("Nof Values", std::to_string(nof_values_));
  dest.AppendRow("Min Range", DoubleText(range_min_));
  dest.AppendRow("Max Range", DoubleText(range_max_));
  for (size_t i = 0; i < value_list_.size(); ++i) {
    dest.AppendRow("Value " + std::to_string(i), DoubleText(Parameter(static_cast<uint16_t>(i))));
  }
  if (const MdfBlock* comment = Comment(); comment != nullptr) comment->ListProperties(dest);
}

// Each call starts a fresh visited set, so conversions shared through the read cache, or linked in
// a loop, are searched once and the search ends.
MdfBlock* Cc4Block::Find(int64_t position) const {
  std::unordered_set<const Cc4Block*> searched;
  return FindOnce(position, searched);
}

MdfBlock* Cc4Block::FindOnce(int64_t position,
                             std::unordered_set<const Cc4Block*>& searched) const {
  // An already visited conversion gives null, so the search goes on elsewhere.
  if (!searched.insert(this).second) return nullptr;
  if (inverse_) {
    if (MdfBlock* found = inverse_->FindOnce(position, searched); found != nullptr) return found;
  }
  if (unit_) {
    if (MdfBlock* found = unit_->Find(position); found != nullptr) return found;
  }
  for (const auto& reference : reference_list_) {
    if (!reference) continue;
    // Nested conversions go through FindOnce to keep the visited set; other blocks search with
    // their own Find.
    const auto* nested = dynamic_cast<const Cc4Block*>(reference.get());
    MdfBlock* found =
        nested != nullptr ? nested->FindOnce(position, searched) : reference->Find(position);
    if (found != nullptr) return found;
  }
  // The block's own Find is tried only after every linked block.
  return MdfBlock::Find(position);
}

// A directly read block is at depth 0; its inverse and nested conversions are read at depth 1 and
// lower through ReadLinked.
uint64_t Cc4Block::Read(std::streambuf& buffer) { return ReadNested(buffer, 0); }

std::shared_ptr<Cc4Block> Cc4Block::ReadLinked(std::streambuf& buffer, MdfBlock& owner,
                                               int64_t position, uint8_t channel_data_type,
                                               size_t depth) {
  // Depth 0 through 31 may be read, so a chain, or a loop of links, stops at 32 levels with an
  // exception.
  if (depth >= kMaxConversionDepth) {
    throw std::runtime_error("Conversions nested too deep at " + std::to_string(position));
  }
  // Range conversions compare integer and float channels differently.
  const uint8_t variant = channel_data_type <= 3                             ? 0
                          : channel_data_type == 4 || channel_data_type == 5 ? 1
                                                                             : 2;
  BlockCache& cache = owner.Cache(buffer);
  return cache.Shared<Cc4Block>(position, variant, [&](Cc4Block& conversion) {
    // The channel data type is set before reading, because ReadNested passes channel_data_type_ on
    // to nested reference conversions.
    conversion.InitFromParent(&owner);
    conversion.ChannelDataType(channel_data_type);
    conversion.SeekToLink(buffer, position);
    // The bytes read are charged to the cache's memory budget.
    cache.Spend(conversion.ReadNested(buffer, depth));
  });
}

uint64_t Cc4Block::ReadNested(std::streambuf& buffer, size_t depth) {
  const uint64_t header_bytes = ReadHeader4(buffer, {"##CC"});
  uint8_t type = 0;
  ReadNumber(buffer, type);
  type_ = static_cast<ConversionType>(type);
  ReadNumber(buffer, precision_);
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, nof_references_);
  ReadNumber(buffer, nof_values_);
  ReadNumber(buffer, range_min_);
  ReadNumber(buffer, range_max_);

  // The values must lie inside the block before any is read.
  if (header_bytes + kCcDataBytes + 8ULL * nof_values_ > block_length_) {
    throw std::runtime_error("Conversion block too short for its " + std::to_string(nof_values_) +
                             " values");
  }
  value_list_.clear();
  value_list_.reserve(nof_values_);
  for (uint16_t i = 0; i < nof_values_; ++i) {
    // Bitfield conversions store 64-bit masks; every other type stores doubles, and Write writes
    // back whichever kind is held.
    if (type_ == ConversionType::BitfieldToText) {
      uint64_t mask = 0;
      ReadNumber(buffer, mask);
      value_list_.emplace_back(mask);
    } else {
      double value = 0.0;
      ReadNumber(buffer, value);
      value_list_.emplace_back(value);
    }
  }

  name_ = ReadTx4(buffer, 0);
  if (Link(1) > 0) unit_ = ReadText4(buffer, Link(1));
  ReadMdComment(buffer, 2);

  // The inverse is cached with data type 0 and read one level deeper.
  if (Link(3) > 0) inverse_ = ReadLinked(buffer, *this, Link(3), 0, depth + 1);
  // References are read only into an empty list, so reading the block again keeps the slots
  // already held.
  if (reference_list_.empty()) {
    // The count need not match the links, so its slots are charged like any other memory.
    Cache(buffer).Spend(sizeof(reference_list_[0]) * nof_references_);
    reference_list_.reserve(nof_references_);
    for (uint16_t j = 0; j < nof_references_; ++j) {
      const int64_t link = Link(kCcFixedLinks + j);
      // Unset links keep an empty slot so that reference j stays aligned with value j or pair j.
      if (link <= 0) {
        reference_list_.emplace_back();
        continue;
      }
      // The block type is read first to pick a reader; types other than TX and CC leave an empty
      // slot.
      SeekToLink(buffer, link);
      const std::string block_type = ReadBlockType(buffer);
      if (block_type == "TX") {
        reference_list_.push_back(ReadText4(buffer, link));
      } else if (block_type == "CC") {
        // A nested conversion takes this block's channel data type, so its ranges compare as the
        // channel's do.
        reference_list_.push_back(ReadLinked(buffer, *this, link, channel_data_type_, depth + 1));
      } else {
        reference_list_.emplace_back();
      }
    }
  }
  // Counts only this block's own bytes, not those of linked blocks.
  return header_bytes + kCcDataBytes + 8ULL * nof_values_;
}

uint64_t Cc4Block::Write(std::streambuf& buffer) {
  // A block already in the file is not rewritten; its stored length is returned.
  if (FilePosition() > 0) return block_length_;
  // The counts come from the lists and are cut to 16 bits.
  nof_references_ = static_cast<uint16_t>(reference_list_.size());
  nof_values_ = static_cast<uint16_t>(value_list_.size());
  block_id_ = "##CC";
  // 10 words are the 24-byte header, the 32 bytes of the four fixed links and the 24 data bytes: 2
  // references and 3 values give 8 × 15 = 120 bytes.
  block_length_ = 8ULL * (nof_references_ + nof_values_ + 10);
  // Link slots must exist before the linked blocks are written, so that their positions can be
  // stored.
  link_list_.resize(kCcFixedLinks + nof_references_, 0);

  // Linked blocks are written first, so their positions can be stored in the links before
  // MdfBlock::Write emits them.
  WriteTx4(buffer, 0, name_);
  if (unit_ && unit_->FilePosition() <= 0) {
    unit_->Write(buffer);
    UpdateLink(buffer, 1, unit_->FilePosition());
  }
  WriteMdComment(buffer, 2);
  if (inverse_ && inverse_->FilePosition() <= 0) {
    inverse_->Write(buffer);
    UpdateLink(buffer, 3, inverse_->FilePosition());
  }
  for (size_t j = 0; j < reference_list_.size(); ++j) {
    MdfBlock* reference = reference_list_[j].get();
    // References already in the file keep the link that was read.
    if (reference == nullptr || reference->FilePosition() > 0) continue;
    reference->Write(buffer);
    UpdateLink(buffer, kCcFixedLinks + j, reference->FilePosition());
  }

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, static_cast<uint8_t>(type_));
  bytes += WriteNumber(buffer, precision_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, nof_references_);
  bytes += WriteNumber(buffer, nof_values_);
  bytes += WriteNumber(buffer, range_min_);
  bytes += WriteNumber(buffer, range_max_);
  for (const auto& value : value_list_) {
    // Any value that is neither a mask nor a double is written as 0, so the byte count still
    // matches nof_values_.
    if (const auto* mask = std::get_if<uint64_t>(&value)) {
      bytes += WriteNumber(buffer, *mask);
    } else if (const auto* number = std::get_if<double>(&value)) {
      bytes += WriteNumber(buffer, *number);
    } else {
      bytes += WriteNumber(buffer, uint64_t{0});
    }
  }
  // The size field is patched with the bytes actually written.
  UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
  return bytes;
}

}  // namespace mdf::detail

/*
 * Reads and writes the fixed 64-byte identification block at stream position 0, and formats its
 * fields for a property list. The three 8-byte texts are stored padded and trimmed only when read
 * out. The finalization state lives in the file id and two flag words, and IsFinalized can patch
 * these in place once the block sits at position 0. MinorVersion rewrites the format text and the
 * numeric version together so that both stay in step.
 */
#include "idblock.h"

#include <string>

#include "mdfhelper.h"
#include "propertyrow.h"

namespace mdf::detail {

namespace {

struct FlagLabel {
  uint16_t bit;
  const char* label;
};

// These are labels for the bits of the standard unfinalized flag word, which ListProperties uses
// to print one row per set bit.
constexpr FlagLabel kStandardFlags[] = {
    {0x01, "Update CG count"},
    {0x02, "Update SR Count"},
    {0x04, "Update length of last DT Block"},
    {0x08, "Update length of last RD Block"},
    {0x10, "Update length of last DL Block"},
    {0x20, "Update length of data VLSD Block"},
    {0x40, "Update length of offset VLSD Block"},
};

// This takes a copy, so the const getters return trimmed text while the stored fields keep their
// padding for Write.
std::string Trimmed(std::string text) {
  Trim(text);
  return text;
}

}  // namespace

IdBlock::IdBlock() {
  file_position_ = -1;
  block_id_ = "ID";
  block_length_ = 64;
  block_size_ = 64;
}

uint64_t IdBlock::Read(std::streambuf& buffer) {
  block_id_ = "ID";
  block_length_ = 64;
  SetFirstStreamPosition(buffer);
  // A block that has been read counts as lying at 0, so a later Write leaves the file as it is.
  file_position_ = 0;
  ReadFixedText(buffer, file_id_, 8);
  ReadFixedText(buffer, format_id_, 8);
  ReadFixedText(buffer, program_id_, 8);
  byte_order_ = 0;  // the byte-order field itself is little endian
  ReadNumber(buffer, byte_order_);
  ReadNumber(buffer, float_format_);
  ReadNumber(buffer, version_);
  ReadNumber(buffer, code_page_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 28);
  ReadNumber(buffer, standard_flags_);
  ReadNumber(buffer, custom_flags_);
  return 64;
}

uint64_t IdBlock::Write(std::streambuf& buffer) {
  // A block that is already placed at position 0, whether by an earlier Write or by Read, is not
  // written again, but the caller still gets 64.
  if (file_position_ == 0) return 64;
  SetFirstStreamPosition(buffer);
  file_position_ = 0;
  uint64_t bytes = WriteFixedText(buffer, file_id_, 8);
  bytes += WriteFixedText(buffer, format_id_, 8);
  bytes += WriteFixedText(buffer, program_id_, 8);
  WriteNumber(buffer, byte_order_);
  WriteNumber(buffer, float_format_);
  WriteNumber(buffer, version_);
  WriteNumber(buffer, code_page_);
  bytes += WriteZeroBytes(buffer, 28);
  WriteNumber(buffer, standard_flags_);
  WriteNumber(buffer, custom_flags_);
  // Only the three 8-byte texts and the 28 reserved bytes are counted (24 + 28 = 52), and the
  // number writes are not, so this check covers the text and padding alone.
  if (bytes != 52) throw std::runtime_error("ID block not 64 bytes");
  return 64;
}

std::string IdBlock::FileId() const { return Trimmed(file_id_); }

std::string IdBlock::VersionString() const { return Trimmed(format_id_); }

std::string IdBlock::ProgramId() const { return Trimmed(program_id_); }

bool IdBlock::IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const {
  standard_flags = standard_flags_;
  custom_flags = custom_flags_;
  // The block counts as unfinalized only when the file id starts with 'U', as in "UnFinMF ", and
  // an empty id counts as finalized.
  return file_id_.empty() || file_id_[0] != 'U';
}

void IdBlock::IsFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                          uint16_t custom_flags) {
  file_id_ = finalized ? "MDF     " : "UnFinMF ";
  standard_flags_ = finalized ? 0 : standard_flags;
  custom_flags_ = finalized ? 0 : custom_flags;
  // The file is patched only when this block is already at position 0. Otherwise only the members
  // change, and a later Write stores them.
  if (file_position_ != 0) return;
  SetFirstStreamPosition(buffer);
  WriteFixedText(buffer, file_id_, 8);
  // The two uint16_t flag words are the last four of the 64 bytes, so they start at offset 60.
  SetStreamPosition(buffer, 60);
  WriteNumber(buffer, standard_flags_);
  WriteNumber(buffer, custom_flags_);
}

void IdBlock::MinorVersion(int minor) {
  // The major version is the first character of the format text, and an empty text falls back to
  // 4.
  const int major = format_id_.empty() ? 4 : std::stoi(format_id_.substr(0, 1));
  // For example, with "4.20": 0 or less gives "4.00" and 400, 1 gives "4.10" and 410, 11 gives
  // "4.11" and 411, and 150 gives "4.50" and 450.
  if (minor < 1) {
    minor = 0;
  } else if (minor < 10) {
    minor *= 10;
  } else if (minor > 99) {
    minor %= 100;
  }
  format_id_ =
      std::to_string(major) + "." + (minor == 0 ? std::string("00") : std::to_string(minor));
  version_ = static_cast<uint16_t>(major * 100 + minor);
}

void IdBlock::SetMdf3Defaults() {
  file_id_ = "MDF     ";
  format_id_ = "3.30";
  program_id_ = "VizOreri";
  byte_order_ = 0;
  version_ = 330;
  float_format_ = 0;
  code_page_ = 65001;
  standard_flags_ = 0;
  custom_flags_ = 0;
}

void IdBlock::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  dest.AppendRow("File ID", FileId());
  dest.AppendRow("Version", VersionString());
  dest.AppendRow("Program", ProgramId());
  // Byte order and code page rows are listed only for versions below 400.
  if (version_ < 400) {
    if (IsBigEndian()) {
      dest.AppendRow("Byte Order", "Big Endian", "Motorola byte order");
    } else {
      dest.AppendRow("Byte Order", "Little Endian", "Intel byte order");
    }
    dest.AppendRow("Code Page", std::to_string(code_page_));
  }
  dest.AppendRow("Version Number", std::to_string(version_));
  for (const auto& flag : kStandardFlags) {
    if ((standard_flags_ & flag.bit) != 0) dest.AppendRow(flag.label, "True");
  }
  // The custom word is printed as one decimal number, with no per-bit labels.
  if (custom_flags_ != 0) dest.AppendRow("Custom Flags", std::to_string(custom_flags_));
}

}  // namespace mdf::detail

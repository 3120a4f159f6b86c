/*
 * Reads, writes and exports attachment blocks without holding embedded content in memory between
 * calls. Read parses the fixed fields after the header and records in data_position_ where the
 * embedded bytes begin. Write handles only blocks not yet on disk: it checksums the attached file,
 * loads or deflates it when embedded, writes the linked texts and comment, then the block with its
 * data, and patches the length. Both exports need data_position_ set by Read or Write. Embedded
 * content is bounds-checked against the file size and then copied or inflated through
 * CopyEmbedded. An external file is copied from the path SourceFile resolves.
 */
#include "at4block.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <stdexcept>

#include "cryptoutil.h"
#include "mdf/mdflogstream.h"
#include "propertyrow.h"
#include "zlibutil.h"

namespace mdf::detail {
namespace {

constexpr uint64_t kLinkCount = 4;
constexpr uint64_t kFixedBytes = 40;                                 // flags .. embedded size
// 24 header bytes plus four 8-byte links plus the 40 fixed bytes; the embedded data is not
// included and is added to block_length_ in Write.
constexpr uint64_t kBlockBytes = 24 + 8 * kLinkCount + kFixedBytes;  // 96
// Copies go through a buffer of at most 64 KiB, so exporting a large attachment never needs its
// full size in memory.
constexpr size_t kCopyPiece = 65536;

// An empty file gives an empty buffer and true without being opened. A file that yields fewer
// bytes than its reported size keeps only what was read. Filesystem exceptions are logged and give
// false.
bool FileToBuffer(const std::string& filename, std::vector<uint8_t>& dest) {
  try {
    const auto size = std::filesystem::file_size(filename);
    dest.clear();
    if (size == 0) return true;
    dest.resize(size, 0);
    FILE* file = std::fopen(filename.c_str(), "rb");
    if (file == nullptr) {
      MDF_ERROR() << "Failed to open file. File: " << filename;
      dest.clear();
      return false;
    }
    const size_t got = std::fread(dest.data(), 1, dest.size(), file);
    std::fclose(file);
    if (got < dest.size()) dest.resize(got);
    return true;
  } catch (const std::exception& error) {
    MDF_ERROR() << "File error when reading file to byte array. Error: " << error.what()
                << ", File: " << filename;
  }
  return false;
}

// Throws unless the embedded bytes lie wholly inside the file.
void CheckEmbeddedInFile(std::streambuf& buffer, int64_t position, uint64_t size) {
  const int64_t file_size = StreamSize(buffer);
  // Position is compared first, so file_size - position is never negative when it is cast.
  // Example: a 1000-byte file, position 900 and size 200 throw, because 200 > 100.
  if (position > file_size || size > static_cast<uint64_t>(file_size - position)) {
    throw std::ios_base::failure("Failed to copy correct number of bytes");
  }
}

// Copies exactly `count` bytes between stream buffers in pieces; a short read or write is a
// failure (a truncated file is never padded).
void CopyBytes(std::streambuf& source, std::streambuf& dest, uint64_t count) {
  // The buffer is sized to min(count, 64 KiB), so a small copy allocates only what it needs. A
  // count of 0 copies nothing.
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(count, kCopyPiece)));
  while (count > 0) {
    const auto wanted = static_cast<std::streamsize>(std::min<uint64_t>(count, piece.size()));
    if (source.sgetn(piece.data(), wanted) != wanted ||
        dest.sputn(piece.data(), wanted) != wanted) {
      throw std::ios_base::failure("Failed to copy correct number of bytes");
    }
    count -= static_cast<uint64_t>(wanted);
  }
}

// Comma-separated names of the known flag bits, e.g. 0x05 gives "Embedded,MD5". Other bits are
// ignored and 0 gives an empty text.
std::string FlagsText(uint16_t flags) {
  std::string text;
  const auto add = [&text](const char* name) {
    if (!text.empty()) text += ',';
    text += name;
  };
  if ((flags & At4Block::kEmbedded) != 0) add("Embedded");
  if ((flags & At4Block::kCompressed) != 0) add("Compressed");
  if ((flags & At4Block::kMd5Valid) != 0) add("MD5");
  return text;
}

}  // namespace

At4Block::At4Block() { block_id_ = "##AT"; }

std::optional<std::string> At4Block::Md5() const {
  if ((flags_ & kMd5Valid) == 0) return std::nullopt;
  return BytesToHexText(md5_);
}

void At4Block::ListProperties(PropertyList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.AppendRow("Links", "", "", PropertyRowKind::Header);
  dest.AppendRow("Next AT", FormatHex(Link(0)), "Link to next attach", PropertyRowKind::Link);
  dest.AppendRow("File Name TX", FormatHex(Link(1)), filename_, PropertyRowKind::Link);
  dest.AppendRow("Mime Type TX", FormatHex(Link(2)), file_type_, PropertyRowKind::Link);
  dest.AppendRow("Comment MD", FormatHex(Link(3)), CommentSummary(), PropertyRowKind::Link);
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
  dest.AppendRow("Information", "", "", PropertyRowKind::Header);
  // Only the leaf name is shown as the value. The full stored name becomes the description when it
  // differs, and a name the path class rejects shows as "<invalid>".
  if (Link(1) > 0) {
    const std::string& file_name = FileName();
    std::string name;
    try {
      name = std::filesystem::path(file_name).filename().string();
    } catch (const std::exception&) {
      name = "<invalid>";
    }
    dest.AppendRow("File Name", name, name != file_name ? file_name : std::string());
  }
  if (Link(2) > 0) dest.AppendRow("File Type", file_type_);
  dest.AppendRow("Flags", FlagsText(flags_));
  dest.AppendRow("Creator Index", std::to_string(creator_index_));
  if ((flags_ & kMd5Valid) != 0) dest.AppendRow("MD5 Checksum", BytesToHexText(md5_));
  dest.AppendRow("Original Size [byte]", std::to_string(original_size_));
  dest.AppendRow("Embedded Size [byte]", std::to_string(embedded_size_));
  if (md_comment_) md_comment_->ListProperties(dest);
}

uint64_t At4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer, {"##AT"});
  // The rest of the block after the header must hold all 40 fixed bytes.
  if (block_length_ - header < kFixedBytes) {
    throw std::runtime_error("Attachment block too short at " + FormatHex(file_position_));
  }
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, creator_index_);
  std::vector<uint8_t> reserved;
  // The 4 reserved bytes are read and discarded so the digest and sizes are read from their proper
  // places.
  ReadBytes(buffer, reserved, 4);
  ReadBytes(buffer, md5_, 16);
  ReadNumber(buffer, original_size_);
  ReadNumber(buffer, embedded_size_);
  // The embedded bytes start directly after the embedded size, so the position is taken before the
  // linked texts and comment are read.
  data_position_ = GetStreamPosition(buffer);
  filename_ = ReadTx4(buffer, 1);
  file_type_ = ReadTx4(buffer, 2);
  ReadMdComment(buffer, 3);
  // Counts the header and fixed fields only; the embedded data is never read here.
  return header + kFixedBytes;
}

uint64_t At4Block::Write(std::streambuf& buffer) {
  // A block that already has a file position counts as written, and its stored length is returned
  // unchanged.
  if (FilePosition() > 0) return block_length_;
  const std::string& file_name = FileName();
  std::vector<uint8_t> data;
  try {
    if (!std::filesystem::exists(file_name)) {
      MDF_ERROR() << "Attachment File doesn't exist. File: " << file_name;
      return 0;
    }
    // When no digest can be made, the flag is cleared and the digest zeroed, so an old digest is
    // never written as valid.
    if (CreateMd5FileChecksum(file_name, md5_)) {
      flags_ |= kMd5Valid;
    } else {
      flags_ &= static_cast<uint16_t>(~kMd5Valid);
      md5_.assign(16, 0);
    }
    original_size_ = std::filesystem::file_size(file_name);
    // Not embedded leaves data empty, so the embedded size becomes 0 and only the file name is
    // stored.
    if (IsEmbedded() && IsCompressed()) {
      // Room for a stream that came out longer than the file (incompressible content).
      data.resize(compressBound(static_cast<uLong>(original_size_)));
      if (!DeflateFile(file_name, data)) {
        MDF_ERROR() << "Compress failure. File: " << std::quoted(file_name);
        return 0;
      }
    } else if (IsEmbedded() && !FileToBuffer(file_name, data)) {
      MDF_ERROR() << "File to buffer failure. File: " << std::quoted(file_name);
      return 0;
    }
  } catch (const std::exception& error) {
    MDF_ERROR() << "Attachment File error. Error: " << error.what() << ", File: " << file_name;
    return 0;
  }

  embedded_size_ = data.size();
  block_id_ = "##AT";
  // Example: 1000 embedded bytes give 96 + 1000 = 1096.
  block_length_ = kBlockBytes + embedded_size_;
  // Four zero links exist before the linked texts and comment are written into slots 1 to 3.
  link_list_.resize(kLinkCount, 0);
  WriteTx4(buffer, 1, filename_);
  WriteTx4(buffer, 2, file_type_);
  WriteMdComment(buffer, 3);

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, creator_index_);
  bytes += WriteZeroBytes(buffer, 4);
  // A digest that was never filled (not 16 bytes) is written as 16 zeros, keeping the fixed part
  // at 40 bytes.
  bytes += WriteBytes(buffer, md5_.size() == 16 ? md5_ : std::vector<uint8_t>(16, 0));
  bytes += WriteNumber(buffer, original_size_);
  bytes += WriteNumber(buffer, embedded_size_);
  // Updated to where the data lands in this file, so an export right after Write reads the new
  // bytes.
  data_position_ = GetStreamPosition(buffer);
  bytes += WriteBytes(buffer, data);
  UpdateBlockSize(buffer, static_cast<int64_t>(bytes));
  return bytes;
}

// A relative name is taken from the MDF file's folder: "/data/run.mf4" with "cal.txt" gives
// "/data/cal.txt". Without an MDF name, or with an absolute name, the stored name is returned.
std::string At4Block::SourceFile(const std::string& mdf_file) const {
  const std::filesystem::path name(FileName());
  if (mdf_file.empty() || name.is_absolute()) return FileName();
  return (std::filesystem::path(mdf_file).parent_path() / name).string();
}

void At4Block::CopyEmbedded(std::streambuf& buffer, std::streambuf& dest) const {
  SetStreamPosition(buffer, data_position_);
  if (IsCompressed()) {
    // Inflates embedded_size_ stored bytes into original_size_ bytes; a failed inflate is reported
    // like a short copy.
    if (!InflateStreamBytes(buffer, dest, embedded_size_, original_size_)) {
      throw std::ios_base::failure("Failed to copy correct number of bytes");
    }
    return;
  }
  CopyBytes(buffer, dest, embedded_size_);
}

void At4Block::ExportToFile(std::streambuf& buffer, const std::string& dest_file,
                            const std::string& mdf_file) const {
  // A position of 0 means neither Read nor Write has set it.
  if (data_position_ < 1) {
    throw std::invalid_argument("File is not opened or data position not read");
  }
  if (IsEmbedded()) {
    // A stored size beyond the end of the file can never be copied whole.
    CheckEmbeddedInFile(buffer, data_position_, embedded_size_);
    std::filebuf dest;
    if (dest.open(dest_file, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc) ==
        nullptr) {
      throw std::ios_base::failure("Failed to open the destination file");
    }
    CopyEmbedded(buffer, dest);
    if (dest.close() == nullptr)
      throw std::ios_base::failure("Failed to close the destination file");
  } else {
    const std::filesystem::path source(SourceFile(mdf_file));
    // Paths are compared as written. When the source and destination are the same, the copy is
    // skipped, since a file cannot be copied onto itself.
    if (source != std::filesystem::path(dest_file)) {
      std::filesystem::copy_file(source, dest_file,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  // The digest of the exported file is compared with the stored one, so a damaged copy or inflate
  // throws after the file has been written.
  if ((flags_ & kMd5Valid) == 0) return;
  std::vector<uint8_t> checksum(16, 0xFF);
  CreateMd5FileChecksum(dest_file, checksum);
  if (checksum != md5_) throw std::runtime_error("Mismatching MD5 checksums");
}

void At4Block::ExportToStream(std::streambuf& buffer, std::streambuf& dest,
                              const std::string& mdf_file) const {
  if (data_position_ < 1) {
    throw std::invalid_argument("File is not opened or data position not read");
  }
  if (IsEmbedded()) {
    CheckEmbeddedInFile(buffer, data_position_, embedded_size_);
    CopyEmbedded(buffer, dest);
    return;
  }
  std::filebuf source;
  if (source.open(SourceFile(mdf_file), std::ios_base::in | std::ios_base::binary) == nullptr) {
    throw std::runtime_error("Failed to open the source file.");
  }
  std::vector<char> piece(kCopyPiece);
  // Reads until sgetn yields nothing; each piece must be written whole.
  for (std::streamsize got; (got = source.sgetn(piece.data(), kCopyPiece)) > 0;) {
    if (dest.sputn(piece.data(), got) != got) {
      throw std::ios_base::failure("Failed to copy correct number of bytes");
    }
  }
}

}  // namespace mdf::detail

/*
 * Wraps std::streambuf seeking and fixed-width I/O so that every failure throws and every seek
 * must land exactly where it was asked to. MdfBlock keeps the header state shared by all blocks:
 * id, length or MDF 3 size, links, comment, parent and a BlockCache shared per file. It reads MDF
 * 4 headers (24 bytes plus 8-byte links) or MDF 3 headers (4 bytes plus 4-byte links). Write
 * appends a block at the end of the stream, 8-byte aligned for MDF 4. UpdateBlockSize and
 * UpdateLink patch a block in place later, and they work only once Read or Write has set
 * file_position_. Texts and comments are first looked up in the cache by position, so each one is
 * read and charged once.
 */
#include "mdfblock.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>

#include "md4block.h"
#include "mdf/imetadata.h"
#include "mdf/ixmlfile.h"
#include "mdf/mdflogstream.h"
#include "mdfhelper.h"
#include "propertyrow.h"
#include "tx3block.h"
#include "tx4block.h"

namespace mdf::detail {

namespace {

// Passing both modes makes each seek move the read and the write position together.
constexpr auto kInOut = std::ios_base::in | std::ios_base::out;

void SleepMs(long ms) {
  // Splits milliseconds into seconds and nanoseconds, e.g. 1500 ms becomes {1, 500000000}.
  timespec remaining{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the time still left back into the same struct, so an interrupted sleep goes
  // on for the rest; any other error ends the wait early.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace

int64_t GetStreamPosition(std::streambuf& buffer) {
  // pubseekoff returns -1 on failure, which the sign test catches.
  const auto position = buffer.pubseekoff(0, std::ios_base::cur, kInOut);
  if (position < 0) throw std::ios_base::failure("Failed to get a stream position");
  return position;
}

int64_t GetLastStreamPosition(std::streambuf& buffer) {
  const auto position = buffer.pubseekoff(0, std::ios_base::end, kInOut);
  if (position < 0) throw std::ios_base::failure("Failed to get last stream position");
  return position;
}

int64_t SetStreamPosition(std::streambuf& buffer, int64_t position) {
  // Comparing the returned position also rejects a buffer that seeks successfully but lands
  // somewhere else.
  if (position < 0 || buffer.pubseekpos(position, kInOut) != position) {
    throw std::ios_base::failure("Failed to set a stream position");
  }
  return position;
}

void SetFirstStreamPosition(std::streambuf& buffer) {
  if (buffer.pubseekpos(0, kInOut) != 0) {
    throw std::ios_base::failure("Failed to set first stream position");
  }
}

uint64_t StepStreamPosition(std::streambuf& buffer, uint64_t steps) {
  const int64_t position = GetStreamPosition(buffer);
  // Rejects a step that would push position + steps past the int64 range.
  if (steps > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - position)) {
    throw std::ios_base::failure("Failed to set a stream position");
  }
  SetStreamPosition(buffer, position + static_cast<int64_t>(steps));
  return steps;
}

int64_t StreamSize(std::streambuf& buffer) {
  const int64_t position = GetStreamPosition(buffer);
  const int64_t size = GetLastStreamPosition(buffer);
  SetStreamPosition(buffer, position);
  return size;
}

void SeekToBlock(std::streambuf& buffer, int64_t link) {
  // A link of 0 means no block, and a link equal to the size would point past the last byte.
  if (link <= 0 || link >= StreamSize(buffer)) {
    throw std::runtime_error("Link outside the file: " + FormatHex(link));
  }
  SetStreamPosition(buffer, link);
}

void CheckBytesLeft(std::streambuf& buffer, uint64_t bytes) {
  const int64_t position = GetStreamPosition(buffer);
  const int64_t size = StreamSize(buffer);
  // Testing position > size first keeps size - position from going negative before the cast.
  if (position > size || bytes > static_cast<uint64_t>(size - position)) {
    throw std::runtime_error("Block exceeds the end of the file at " + FormatHex(position));
  }
}

uint64_t ReadBytes(std::streambuf& buffer, std::vector<uint8_t>& dest, uint64_t size) {
  dest.resize(size);
  // An empty read returns after resize clears dest, without calling sgetn.
  if (size == 0) return 0;
  if (buffer.sgetn(reinterpret_cast<char*>(dest.data()), static_cast<std::streamsize>(size)) !=
      static_cast<std::streamsize>(size)) {
    throw std::ios_base::failure("End of stream reached (EOF).");
  }
  return size;
}

uint64_t WriteBytes(std::streambuf& buffer, const std::vector<uint8_t>& source) {
  if (source.empty()) return 0;
  const auto written = buffer.sputn(reinterpret_cast<const char*>(source.data()),
                                    static_cast<std::streamsize>(source.size()));
  if (written != static_cast<std::streamsize>(source.size())) {
    throw std::ios_base::failure("End of stream reached (EOF).");
  }
  return source.size();
}

uint64_t WriteZeroBytes(std::streambuf& buffer, uint64_t size) {
  return WriteBytes(buffer, std::vector<uint8_t>(size, 0));
}

uint64_t WriteFixedText(std::streambuf& buffer, const std::string& text, uint64_t width) {
  std::vector<uint8_t> field(width, 0);
  // A longer text is cut to the width and a shorter one is zero-padded, e.g. "HD" in width 4
  // becomes 'H', 'D', 0, 0.
  std::copy_n(text.begin(), std::min<uint64_t>(text.size(), width), field.begin());
  WriteBytes(buffer, field);
  return width;
}

uint64_t ReadFixedText(std::streambuf& buffer, std::string& text, uint64_t width) {
  std::string collected;
  // Counting from 1 makes width - count the bytes still left: with width 4 and the zero byte at
  // count 2, two more bytes are skipped.
  for (uint64_t count = 1; count <= width; ++count) {
    const auto byte = buffer.sbumpc();
    if (byte == std::streambuf::traits_type::eof()) {
      throw std::ios_base::failure("End of stream reached (EOF).");
    }
    if (byte == 0) {
      if (count < width) StepStreamPosition(buffer, width - count);
      break;
    }
    collected.push_back(static_cast<char>(byte));
  }
  Trim(collected);
  text = std::move(collected);
  return width;
}

std::string ReadBlockType(std::streambuf& buffer) {
  std::string type;
  ReadFixedText(buffer, type, 2);
  // MDF 4 ids begin with "##", so a second two-byte read yields the two letters.
  if (type == "##") ReadFixedText(buffer, type, 2);
  return type;
}

std::string BytesToHexText(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    // High nibble first, so 0xA5 gives "A5".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

void ThrowChainLoop(int64_t position) {
  throw std::runtime_error("Block chain loops back to " + FormatHex(position));
}

MdfBlock::~MdfBlock() = default;

std::string MdfBlock::BlockType() const {
  const std::string_view id = block_id_.view();
  // Any 4-character id loses its first two characters ("##HD" gives "HD"); the 2-character MDF 3
  // ids are returned as they are.
  return std::string(id.size() == 4 ? id.substr(2) : id);
}

void MdfBlock::ListProperties(PropertyList& dest) const {
  dest.AppendRow("Header", "", "", PropertyRowKind::Header);
  dest.AppendRow("Address", FormatHex(FilePosition()), "", PropertyRowKind::Link);
  dest.AppendRow("Type", BlockType());
  dest.AppendRow("Length", std::to_string(block_length_));
  dest.AppendRow("Links", std::to_string(link_count_));
  dest.AppendRow("", "", "", PropertyRowKind::Blank);
}

MdfBlock* MdfBlock::Find(int64_t position) const {
  if (position == file_position_) return const_cast<MdfBlock*>(this);
  if (md_comment_ && md_comment_->FilePosition() == position) return md_comment_.get();
  return nullptr;
}

void MdfBlock::InitFromParent(MdfBlock* parent) {
  if (parent == nullptr) throw std::runtime_error("Block has no parent to initialise from");
  byte_order_ = parent->byte_order_;
  version_ = parent->version_;
  parent_ = parent;
  // Sharing the cache pointer lets every block of the file use the same budget and the same text
  // table.
  cache_ = parent->cache_;
}

uint64_t MdfBlock::Write(std::streambuf& buffer) {
  // Seeking to the end, with padding, makes Write always append; the padded end becomes the
  // block's position.
  SetLastFilePosition(buffer);
  file_position_ = GetStreamPosition(buffer);
  // The count is taken from the list, so links added in memory are counted in the header that is
  // written.
  link_count_ = link_list_.size();
  if (IsMdf4()) {
    WriteFixedText(buffer, block_id_.str(), 4);
    WriteZeroBytes(buffer, 4);
    WriteNumber(buffer, block_length_);
    WriteNumber(buffer, link_count_);
    for (const int64_t link : link_list_) WriteNumber(buffer, link);
    // Returns only the header bytes, 24 + 8 per link (3 links give 48); block_length_ is written
    // as held, so it must already cover the body.
    return 24 + 8 * link_count_;
  }
  // The MDF 3 layout is a 2-byte id, a 2-byte size and 4-byte links; 2 links give 4 + 8 = 12
  // bytes.
  WriteFixedText(buffer, block_id_.str(), 2);
  WriteNumber(buffer, block_size_);
  for (const int64_t link : link_list_) WriteNumber(buffer, static_cast<uint32_t>(link));
  return 4 + 4 * link_count_;
}

std::string MdfBlock::CommentSummary() const {
  // Only a comment that is a Tx4Block, or derives from one, gives a summary; any other comment
  // gives an empty text.
  const auto* text = dynamic_cast<const Tx4Block*>(md_comment_.get());
  return text != nullptr ? text->Summary() : std::string();
}

IMetaData* MdfBlock::CreateMetaData() {
  // An existing MD comment is kept as it is, so repeated calls return the same metadata.
  CreateMd4Block();
  return MetaData();
}

IMetaData* MdfBlock::MetaData() const { return dynamic_cast<IMetaData*>(md_comment_.get()); }

uint64_t MdfBlock::ReadBool3(std::streambuf& buffer, bool& value) const {
  uint16_t number = 0;
  ReadNumber(buffer, number);
  // The MDF 3 boolean is 2 bytes, and any nonzero value counts as true.
  value = number != 0;
  return 2;
}

uint64_t MdfBlock::WriteBool3(std::streambuf& buffer, bool value) const {
  const uint16_t number = value ? 1 : 0;
  return WriteNumber(buffer, number);
}

uint64_t MdfBlock::ReadLinks3(std::streambuf& buffer, uint64_t count) {
  link_list_.clear();
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t link = 0;
    ReadNumber(buffer, link);
    link_list_.push_back(link);
  }
  link_count_ = link_list_.size();
  // Each 32-bit link is widened into the 64-bit list.
  return 4 * count;
}

void MdfBlock::ReadFixedHeader4(std::streambuf& buffer, int64_t position,
                                std::initializer_list<std::string_view> expected_ids,
                                Header4& header) {
  // Id, reserved bytes, length and link count in one read. A header cut by the end of the file
  // still has its id checked first: a link into the middle of other data is named as such.
  const auto got = buffer.sgetn(header.bytes, sizeof header.bytes);
  const char* bytes = header.bytes;
  // The id ends at the first zero byte within the 4 bytes and is then trimmed; fewer than 4 bytes
  // read leaves it empty.
  const std::string_view id =
      got < 4
          ? std::string_view()
          : TrimmedView({bytes, static_cast<size_t>(std::find(bytes, bytes + 4, '\0') - bytes)});
  // With no expected ids, any 4-character id that starts with "##" is accepted.
  const bool expected =
      expected_ids.size() == 0
          ? id.size() == 4 && id.compare(0, 2, "##") == 0
          : std::find(expected_ids.begin(), expected_ids.end(), id) != expected_ids.end();
  if (got >= 4 && !expected) {
    throw std::runtime_error("Unexpected block id '" + std::string(id) + "' at " +
                             FormatHex(position));
  }
  if (got != static_cast<std::streamsize>(sizeof header.bytes)) {
    throw std::runtime_error("The header of the block " +
                             (got >= 4 ? "'" + std::string(id) + "' " : std::string()) + "at " +
                             FormatHex(position) + " runs past the end of the file");
  }
  header.id = id;
  // Bytes 4 to 7 are the reserved field, so the length starts at byte 8 and the link count at byte
  // 16.
  header.length = NumberAt<uint64_t>(bytes + 8);
  header.link_count = NumberAt<uint64_t>(bytes + 16);
  // The links must fit inside the length: a length of 40 allows (40 - 24) / 8 = 2 links. Dividing
  // avoids overflowing 8 × link_count.
  if (header.length < 24 || header.link_count > (header.length - 24) / 8) {
    throw std::runtime_error("Invalid block length or link count at " + FormatHex(position));
  }
  // The links are checked against the file size before the header and links are charged to the
  // cache.
  CheckInFile(buffer, position + 24, 8 * header.link_count);
  Cache(buffer).Spend(24 + 8 * header.link_count);
}

uint64_t MdfBlock::ReadHeader4(std::streambuf& buffer,
                               std::initializer_list<std::string_view> expected_ids) {
  file_position_ = GetStreamPosition(buffer);
  Header4 header;
  ReadFixedHeader4(buffer, file_position_, expected_ids, header);
  block_id_ = header.id;
  block_length_ = header.length;
  link_count_ = header.link_count;
  // The MDF 3 size field keeps only the low 16 bits of the length.
  block_size_ = static_cast<uint16_t>(block_length_);
  link_list_.resize(link_count_);
  const auto link_bytes = static_cast<std::streamsize>(8 * link_count_);
  // The links are read raw straight into the list's storage and converted afterwards only when the
  // byte order needs it.
  if (link_bytes > 0 &&
      buffer.sgetn(reinterpret_cast<char*>(link_list_.data()), link_bytes) != link_bytes) {
    throw std::ios_base::failure("Invalid number of bytes read");
  }
  if (IsBigEndian()) {
    // Each link is reinterpreted in place through NumberAt, which swaps its bytes.
    for (int64_t& link : link_list_) link = NumberAt<int64_t>(reinterpret_cast<char*>(&link));
  }
  return 24 + 8 * link_count_;
}

uint64_t MdfBlock::ReadHeader3(std::streambuf& buffer) {
  // Calling Cache first makes the first block read create the cache while the stream size is
  // known.
  Cache(buffer);
  file_position_ = GetStreamPosition(buffer);
  std::string id;
  ReadFixedText(buffer, id, 2);
  block_id_ = id;
  // A "##" id in the first two bytes marks an MDF 4 block, which MDF 3 reading rejects.
  if (block_id_ == "##")
    throw std::runtime_error("MDF 4 header detected. This is not an MDF 3 file.");
  ReadNumber(buffer, block_size_);
  block_length_ = block_size_;
  return 4;
}

uint64_t MdfBlock::SkipHeader(std::streambuf& buffer) const {
  SetStreamPosition(buffer, file_position_);
  // Header sizes: MDF 4 with 2 links is 24 + 16 = 40 bytes, and MDF 3 with 2 links is 4 + 8 = 12
  // bytes.
  const uint64_t header = IsMdf4() ? 24 + 8 * link_count_ : 4 + 4 * link_count_;
  return StepStreamPosition(buffer, header);
}

void MdfBlock::SetLastFilePosition(std::streambuf& buffer) const {
  const auto end = buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in | std::ios_base::out);
  if (end < 0) throw std::ios_base::failure("Failed to set last file position");
  if (!IsMdf4()) return;
  // Pads the end to a multiple of 8 for MDF 4: an end at 45 gets (8 - 5) % 8 = 3 zero bytes, and
  // an end at 48 gets none. MDF 3 gets no padding.
  const uint64_t padding = (8 - static_cast<int64_t>(end) % 8) % 8;
  for (uint64_t i = 0; i < padding; ++i) {
    if (buffer.sputc(0) == std::streambuf::traits_type::eof()) {
      throw std::ios_base::failure("End of stream reached (EOF).");
    }
  }
}

void MdfBlock::UpdateBlockSize(std::streambuf& buffer, int64_t size) {
  // The size can only be patched in a block that already lies in the file.
  if (file_position_ < 1) throw std::runtime_error("Invalid file position");
  if (IsMdf4()) {
    // An unchanged length is not rewritten; the MDF 4 length sits 8 bytes into the header.
    if (static_cast<uint64_t>(size) == block_length_) return;
    block_length_ = static_cast<uint64_t>(size);
    SetStreamPosition(buffer, file_position_ + 8);
    WriteNumber(buffer, block_length_);
    return;
  }
  // The MDF 3 size is 16 bits and sits 2 bytes into the header.
  if (static_cast<uint16_t>(size) == block_size_) return;
  block_size_ = static_cast<uint16_t>(size);
  SetStreamPosition(buffer, file_position_ + 2);
  WriteNumber(buffer, block_size_);
}

void MdfBlock::UpdateLink(std::streambuf& buffer, uint64_t index, int64_t link) {
  if (index >= link_list_.size()) throw std::runtime_error("index is out of bounds");
  if (link_list_[index] == link) return;
  // A block not yet written only updates its list, which Write later puts out whole; link i lies
  // at 24 + 8i (MDF 4) or 4 + 4i (MDF 3).
  if (file_position_ > 0) {
    if (IsMdf4()) {
      SetStreamPosition(buffer, file_position_ + 24 + 8 * static_cast<int64_t>(index));
      WriteNumber(buffer, link);
    } else {
      SetStreamPosition(buffer, file_position_ + 4 + 4 * static_cast<int64_t>(index));
      WriteNumber(buffer, static_cast<uint32_t>(link));
    }
  }
  link_list_[index] = link;
}

BlockCache& MdfBlock::MakeCache(std::streambuf& buffer) {
  // The cache records the stream size as it is at this moment.
  cache_ = std::make_shared<BlockCache>(StreamSize(buffer));
  return *cache_;
}

void MdfBlock::SeekToLink(std::streambuf& buffer, int64_t link) {
  if (link > 0 && link < Cache(buffer).FileSize()) {
    SetStreamPosition(buffer, link);
  } else {
    SeekToBlock(buffer, link);  // the file may have grown since reading began
  }
}

void MdfBlock::CheckInFile(std::streambuf& buffer, int64_t position, uint64_t bytes) {
  const int64_t size = Cache(buffer).FileSize();
  // Inside the known size it returns without touching the stream; otherwise it seeks to the
  // position and checks against the stream's current size.
  if (position >= 0 && position <= size && bytes <= static_cast<uint64_t>(size - position)) return;
  SetStreamPosition(buffer, position);
  CheckBytesLeft(buffer, bytes);
}

uint64_t MdfBlock::ReadMdComment(std::streambuf& buffer, uint64_t index) {
  // The comment is read at most once; a missing, zero or negative link means there is none.
  if (md_comment_ || Link(index) <= 0) return 0;
  md_comment_ = ReadText4(buffer, Link(index));
  return md_comment_->BlockLength();
}

std::shared_ptr<Md4Block> MdfBlock::ReadText4(std::streambuf& buffer, int64_t position) {
  return ReadShared<Md4Block>(buffer, position);
}

// Read without a block object: a text held already, as most names are, is not copied again.
SharedText MdfBlock::ReadTx4(std::streambuf& buffer, uint64_t index) {
  const int64_t position = Link(index);
  if (position <= 0) return {};
  BlockCache& cache = Cache(buffer);
  // A text already read at this position is returned without seeking.
  if (const SharedText* known = cache.TextAt(position); known != nullptr) return *known;
  SeekToLink(buffer, position);
  Header4 header;
  ReadFixedHeader4(buffer, position, {"##TX", "##MD"}, header);
  // A text block has no links; any it has are passed over.
  TextPiece piece;
  // Link bytes are read in chunks the size of the buffer and then dropped.
  for (uint64_t left = 8 * header.link_count; left > 0;) {
    const auto size = static_cast<std::streamsize>(std::min<uint64_t>(left, piece.size()));
    if (buffer.sgetn(piece.data(), size) != size) {
      throw std::ios_base::failure("Invalid number of bytes read");
    }
    left -= static_cast<uint64_t>(size);
  }
  const uint64_t header_bytes = 24 + 8 * header.link_count;
  // The link-count check in ReadFixedHeader4 keeps header_bytes within the length, so this never
  // wraps.
  const uint64_t text_size = header.length - header_bytes;
  CheckInFile(buffer, position + static_cast<int64_t>(header_bytes), text_size);
  std::string spill;
  const std::string_view text = ReadTextBody(buffer, text_size, piece, spill);
  cache.Spend(header.length);
  return cache.AddText(position, TrimmedView(text));
}

SharedText MdfBlock::ReadTx3(std::streambuf& buffer, uint64_t index) {
  const int64_t position = Link(index);
  if (position <= 0) return {};
  BlockCache& cache = Cache(buffer);
  if (const SharedText* known = cache.TextAt(position); known != nullptr) return *known;
  Tx3Block text;
  // The parent supplies the byte order the MDF 3 text block is read in.
  text.InitFromParent(this);
  SeekToLink(buffer, position);
  cache.Spend(text.Read(buffer));
  return cache.AddText(position, text.Text());
}

void MdfBlock::WriteMdComment(std::streambuf& buffer, uint64_t index) {
  // Writes only when there is a comment and its link is still empty, so a comment already in the
  // file is not appended again.
  if (!md_comment_ || Link(index) != 0) return;
  md_comment_->Write(buffer);
  UpdateLink(buffer, index, md_comment_->FilePosition());
}

void MdfBlock::WriteTx4(std::streambuf& buffer, uint64_t index, const std::string& text) {
  if (text.empty() || Link(index) != 0) return;
  // The text block is appended at the end of the stream, and its new position is then patched into
  // this block's link.
  Tx4Block block{std::string(text)};
  block.InitFromParent(this);
  block.Write(buffer);
  UpdateLink(buffer, index, block.FilePosition());
}

Md4Block* MdfBlock::MdComment() const { return dynamic_cast<Md4Block*>(md_comment_.get()); }

void MdfBlock::SetMdComment(const std::string& xml) {
  auto comment = std::make_shared<Md4Block>(xml);
  comment->InitFromParent(this);
  md_comment_ = std::move(comment);
}

std::string MdfBlock::CommentText() const {
  if (const auto* md = dynamic_cast<const Md4Block*>(md_comment_.get())) return md->Summary();
  if (const auto* tx = dynamic_cast<const Tx4Block*>(md_comment_.get())) return tx->Text();
  return {};
}

void MdfBlock::CreateMd4Block() {
  if (md_comment_ && md_comment_->BlockType() == "MD") return;
  auto xml = CreateXmlFile("Expat");
  // The root is named after the block type, e.g. "HDcomment" for an HD block.
  IXmlNode* root = xml->CreateRootNode(BlockType() + "comment");
  if (md_comment_) {
    const auto* old_text = dynamic_cast<const Tx4Block*>(md_comment_.get());
    // A previous comment that is not a Tx4Block leaves the "TX" element empty.
    root->AddUniqueNode("TX")->Value(old_text != nullptr ? old_text->Summary() : std::string());
  }
  auto comment = std::make_shared<Md4Block>();
  comment->InitFromParent(this);
  comment->XmlText(xml->WriteString(true));
  md_comment_ = std::move(comment);
}

MdfBlock* MdfBlock::FindParent(std::string_view type) const {
  // The search starts with this block itself, so FindParentHd called on an HD block returns that
  // block.
  for (const MdfBlock* block = this; block != nullptr; block = block->parent_) {
    if (block->BlockType() == type) return const_cast<MdfBlock*>(block);
  }
  return nullptr;
}

bool OpenMdfFile(std::streambuf& buffer, const std::string& filename,
                 std::ios_base::openmode mode) {
  if (filename.empty()) return true;
  auto* file = dynamic_cast<std::basic_filebuf<char>*>(&buffer);
  if (file == nullptr) return true;  // a caller's buffer comes ready to use
  try {
    // Up to 60 attempts with a 100 ms sleep after each failed one.
    for (int attempt = 0; attempt < 60; ++attempt) {
      if (file->is_open()) file->close();
      if (file->open(filename, mode) != nullptr) return true;
      // A missing file fails at once; only a file that exists but will not open is retried.
      if (!std::filesystem::exists(filename)) {
        MDF_ERROR() << "The file doesn't exist. File: " << filename;
        return false;
      }
      SleepMs(100);
    }
    MDF_ERROR() << "Failed to open the file due to lock timeout (5 s). File: " << filename;
  } catch (const std::exception& error) {
    MDF_ERROR() << "Failed to open the file. File: " << filename << ", Error: " << error.what();
  }
  return false;
}

}  // namespace mdf::detail

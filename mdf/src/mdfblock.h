#pragma once
// Base of every MDF block and the byte-level I/O all blocks are built from.
//
// Failures inside the block I/O are exceptions: std::ios_base::failure for stream failures and
// short reads, std::runtime_error for format and usage violations. Reader operations catch them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ios>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "blockcache.h"
#include "blockidtext.h"
#include "linklist.h"
#include "mdf/propertylist.h"
#include "positionset.h"
#include "sharedtext.h"

namespace mdf {
class IMetaData;
}

namespace mdf::detail {

class Cg4Block;
class Md4Block;

// Stream positioning. Every seek moves the read and write position together and must land
// exactly on the position asked for.
int64_t GetStreamPosition(std::streambuf& buffer);
int64_t GetLastStreamPosition(std::streambuf& buffer);
int64_t SetStreamPosition(std::streambuf& buffer, int64_t position);
void SetFirstStreamPosition(std::streambuf& buffer);
uint64_t StepStreamPosition(std::streambuf& buffer, uint64_t steps);
// Size of the stream; the position is left where it was.
int64_t StreamSize(std::streambuf& buffer);
// Seeks to a block named by a link; a link at or beyond the end of the file is an error.
void SeekToBlock(std::streambuf& buffer, int64_t link);
// Throws unless at least `bytes` bytes follow the current position.
void CheckBytesLeft(std::streambuf& buffer, uint64_t bytes);

// Raw bytes and fixed-width texts.
uint64_t ReadBytes(std::streambuf& buffer, std::vector<uint8_t>& dest, uint64_t size);
uint64_t WriteBytes(std::streambuf& buffer, const std::vector<uint8_t>& source);
uint64_t WriteZeroBytes(std::streambuf& buffer, uint64_t size);
uint64_t WriteFixedText(std::streambuf& buffer, const std::string& text, uint64_t width);
// Reads up to the first zero byte, skips the rest of the field and trims white space.
uint64_t ReadFixedText(std::streambuf& buffer, std::string& text, uint64_t width);
// Two-letter type of the block at the current position ("##DG" and "DG" both give "DG").
std::string ReadBlockType(std::streambuf& buffer);
std::string BytesToHexText(const std::vector<uint8_t>& bytes);

class MdfBlock {
 public:
  MdfBlock() = default;
  virtual ~MdfBlock();
  MdfBlock(const MdfBlock&) = delete;
  MdfBlock& operator=(const MdfBlock&) = delete;

  virtual int64_t FilePosition() const { return file_position_; }
  virtual std::string BlockType() const;
  virtual void ListProperties(PropertyList& dest) const;
  // This block or its comment when either lies at the position; blocks with lists search them.
  virtual MdfBlock* Find(int64_t position) const;
  // Inherits byte order and version and remembers the parent.
  virtual void InitFromParent(MdfBlock* parent);
  // The channel group whose records hold the channels read below this block: the group
  // itself, or a channel's group; null for other blocks.
  virtual Cg4Block* RecordGroup() { return nullptr; }
  // Reads the block at the current stream position; returns the bytes read.
  virtual uint64_t Read(std::streambuf& buffer) = 0;
  // Base behaviour: writes the header at the (8-byte aligned for MDF 4) end of the stream.
  virtual uint64_t Write(std::streambuf& buffer);
  virtual std::string CommentSummary() const;
  // Makes sure the comment is an MD block and returns it as metadata.
  virtual IMetaData* CreateMetaData();
  virtual IMetaData* MetaData() const;

  std::string BlockId() const { return block_id_.str(); }
  uint16_t ByteOrder() const { return byte_order_; }
  uint16_t Version() const { return version_; }
  uint64_t BlockLength() const { return block_length_; }
  uint16_t BlockSize() const { return block_size_; }
  uint64_t LinkCount() const { return link_count_; }
  const LinkList& Links() const { return link_list_; }
  // The link at the index, 0 when the block has no such link.
  int64_t Link(size_t index) const { return index < link_list_.size() ? link_list_[index] : 0; }
  MdfBlock* Parent() const { return parent_; }

  bool IsBigEndian() const { return byte_order_ != 0; }
  bool IsMdf4() const { return !block_id_.empty() && block_id_[0] == '#'; }
  MdfBlock* FindParentHd() const { return FindParent("HD"); }
  MdfBlock* FindParentDg() const { return FindParent("DG"); }
  MdfBlock* FindParentCg() const { return FindParent("CG"); }

  template <typename T>
  uint64_t ReadNumber(std::streambuf& buffer, T& value) const;
  template <typename T>
  uint64_t WriteNumber(std::streambuf& buffer, const T& value) const;
  // The number stored at `bytes` in the block's byte order.
  template <typename T>
  T NumberAt(const char* bytes) const;
  uint64_t ReadBool3(std::streambuf& buffer, bool& value) const;
  uint64_t WriteBool3(std::streambuf& buffer, bool value) const;
  uint64_t ReadLinks3(std::streambuf& buffer, uint64_t count);

  // Reads the 24-byte MDF 4 header and the links, charged to the file's budget. When
  // `expected_ids` is given, any other id is an error; the link count is checked against the
  // block length and the file size.
  uint64_t ReadHeader4(std::streambuf& buffer,
                       std::initializer_list<std::string_view> expected_ids = {});
  uint64_t ReadHeader3(std::streambuf& buffer);
  uint64_t SkipHeader(std::streambuf& buffer) const;
  void SetLastFilePosition(std::streambuf& buffer) const;
  void UpdateBlockSize(std::streambuf& buffer, int64_t size);
  void UpdateLink(std::streambuf& buffer, uint64_t index, int64_t link);

  // Comments of MDF 4 blocks (TX or MD, held as Md4Block) and texts behind links. A comment
  // block (ReadText4) and a text (ReadTx4, ReadTx3) are read and charged once per file and
  // shared by every block that links them.
  uint64_t ReadMdComment(std::streambuf& buffer, uint64_t index);
  std::shared_ptr<Md4Block> ReadText4(std::streambuf& buffer, int64_t position);
  SharedText ReadTx4(std::streambuf& buffer, uint64_t index);
  SharedText ReadTx3(std::streambuf& buffer, uint64_t index);
  void WriteMdComment(std::streambuf& buffer, uint64_t index);
  void WriteTx4(std::streambuf& buffer, uint64_t index, const std::string& text);
  Md4Block* MdComment() const;
  void SetMdComment(const std::string& xml);
  std::string CommentText() const;
  // Replaces a missing or plain-text comment by an MD block whose root is "<type>comment",
  // keeping the old text's summary in its "TX" element.
  void CreateMd4Block();
  const MdfBlock* Comment() const { return md_comment_.get(); }

  // What reading this file has built so far; made by the first block read from the file and
  // handed on to every block initialised from it.
  BlockCache& Cache(std::streambuf& buffer) { return cache_ ? *cache_ : MakeCache(buffer); }
  // SeekToBlock and CheckBytesLeft against the file size the cache knows, so that reading a
  // block asks the stream for its size only when a link or length seems to leave the file.
  void SeekToLink(std::streambuf& buffer, int64_t link);
  void CheckInFile(std::streambuf& buffer, int64_t position, uint64_t bytes);
  // The block of kind T at the position, read as a child of this block on first use and
  // shared afterwards.
  template <typename T>
  std::shared_ptr<T> ReadShared(std::streambuf& buffer, int64_t position);
  // Reads the chain that starts at link `index` into an empty list. A chain that leads back
  // to one of its own blocks is an error.
  template <typename T>
  void ReadLinkList(std::streambuf& buffer, std::vector<std::unique_ptr<T>>& list, uint64_t index);
  // Writes the list as a chain. Mode 0 writes only new blocks, 1 also rewrites the last one,
  // 2 rewrites every block.
  template <typename Pointer>
  void WriteLinkList(std::streambuf& buffer, std::vector<Pointer>& list, uint64_t index, int mode);

 protected:
  // The fixed 24 bytes of an MDF 4 header. Not copied: the id views the bytes.
  struct Header4 {
    Header4() = default;
    Header4(const Header4&) = delete;
    Header4& operator=(const Header4&) = delete;
    char bytes[24];
    std::string_view id;  // within bytes
    uint64_t length = 0;
    uint64_t link_count = 0;
  };

  MdfBlock* FindParent(std::string_view type) const;
  BlockCache& MakeCache(std::streambuf& buffer);
  // Reads the fixed header of the block at `position`, the current stream position, in this
  // block's byte order and checks it as ReadHeader4 does; charges the header and its links.
  void ReadFixedHeader4(std::streambuf& buffer, int64_t position,
                        std::initializer_list<std::string_view> expected_ids, Header4& header);

  int64_t file_position_ = 0;
  BlockIdText block_id_;
  uint16_t byte_order_ = 0;
  uint16_t version_ = 420;
  uint16_t block_size_ = 0;
  uint64_t block_length_ = 0;
  uint64_t link_count_ = 0;
  LinkList link_list_;
  std::shared_ptr<MdfBlock> md_comment_;
  // A shared block keeps the parent it was first read under.
  MdfBlock* parent_ = nullptr;
  std::shared_ptr<BlockCache> cache_;
};

// Opens a file buffer with up to 60 attempts 100 ms apart (a locked file may come free).
// An empty name, or a buffer that is not a file buffer, counts as already open.
bool OpenMdfFile(std::streambuf& buffer, const std::string& filename, std::ios_base::openmode mode);

template <typename T>
uint64_t MdfBlock::ReadNumber(std::streambuf& buffer, T& value) const {
  static_assert(std::is_trivially_copyable_v<T>, "numbers only");
  uint8_t bytes[sizeof(T)];
  if (buffer.sgetn(reinterpret_cast<char*>(bytes), sizeof(T)) !=
      static_cast<std::streamsize>(sizeof(T))) {
    throw std::ios_base::failure("Invalid number of bytes read");
  }
  if (IsBigEndian()) std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(&value, bytes, sizeof(T));
  return sizeof(T);
}

template <typename T>
T MdfBlock::NumberAt(const char* bytes) const {
  static_assert(std::is_trivially_copyable_v<T>, "numbers only");
  uint8_t copy[sizeof(T)];
  std::memcpy(copy, bytes, sizeof(T));
  if (IsBigEndian()) std::reverse(copy, copy + sizeof(T));
  T value;
  std::memcpy(&value, copy, sizeof(T));
  return value;
}

template <typename T>
uint64_t MdfBlock::WriteNumber(std::streambuf& buffer, const T& value) const {
  static_assert(std::is_trivially_copyable_v<T>, "numbers only");
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (IsBigEndian()) std::reverse(bytes, bytes + sizeof(T));
  if (buffer.sputn(reinterpret_cast<const char*>(bytes), sizeof(T)) !=
      static_cast<std::streamsize>(sizeof(T))) {
    throw std::runtime_error("Invalid number of bytes written");
  }
  return sizeof(T);
}

[[noreturn]] void ThrowChainLoop(int64_t position);

template <typename T>
void MdfBlock::ReadLinkList(std::streambuf& buffer, std::vector<std::unique_ptr<T>>& list,
                            uint64_t index) {
  if (!list.empty() || index >= link_list_.size()) return;
  PositionSet visited;
  for (int64_t position = link_list_[index]; position > 0;) {
    if (!visited.insert(position)) ThrowChainLoop(position);
    // What each block holds in memory counts, not only its bytes in the file.
    Cache(buffer).SpendBlock(sizeof(T));
    auto block = std::make_unique<T>();
    block->InitFromParent(this);
    SeekToLink(buffer, position);
    block->Read(buffer);
    const MdfBlock& read = *block;
    position = read.Links().empty() ? 0 : read.Links()[0];
    list.push_back(std::move(block));
  }
}

template <typename T>
std::shared_ptr<T> MdfBlock::ReadShared(std::streambuf& buffer, int64_t position) {
  BlockCache& cache = Cache(buffer);
  return cache.Shared<T>(position, 0, [this, &buffer, &cache, position](T& block) {
    cache.SpendBlock(sizeof(T));
    block.InitFromParent(this);
    SeekToLink(buffer, position);
    cache.Spend(block.Read(buffer));
  });
}

template <typename Pointer>
void MdfBlock::WriteLinkList(std::streambuf& buffer, std::vector<Pointer>& list, uint64_t index,
                             int mode) {
  MdfBlock* previous = nullptr;  // the last entry that lies in the file
  for (size_t i = 0; i < list.size(); ++i) {
    MdfBlock* block = list[i].get();
    if (block == nullptr) continue;
    const bool last = i + 1 == list.size();
    if (block->FilePosition() < 1 || mode == 2 || (mode == 1 && last)) {
      block->Write(buffer);
      // A block that did not reach the file stays out of the chain.
      if (block->FilePosition() < 1) continue;
      if (previous == nullptr) {
        UpdateLink(buffer, index, block->FilePosition());
      } else {
        previous->UpdateLink(buffer, 0, block->FilePosition());
      }
    }
    previous = block;
  }
}

}  // namespace mdf::detail

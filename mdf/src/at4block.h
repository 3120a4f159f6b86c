#pragma once
// Attachment block ("##AT"): a file that belongs to the measurement, embedded in the MDF file
// (plain or as one zlib stream) or referenced by name, with an optional MD5 of its content.
// The embedded bytes are never held in memory; the block remembers where they start.
#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "interfaceblock.h"
#include "mdf/iattachment.h"
#include "mdfblock.h"

namespace mdf::detail {

class At4Block : public MetaDataInterfaceBlock<IAttachment> {
 public:
  At4Block();

  void ListProperties(PropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes a new block with the attached file's content; a block already on disk is left as
  // it is. Returns 0 (nothing written, logged) when the attached file cannot be used.
  uint64_t Write(std::streambuf& buffer) override;

  void FileName(const std::string& filename) override { filename_ = filename; }
  const std::string& FileName() const override { return filename_; }
  void FileType(const std::string& file_type) override { file_type_ = file_type; }
  const std::string& FileType() const override { return file_type_; }
  void CreatorIndex(uint16_t index) override { creator_index_ = index; }
  uint16_t CreatorIndex() const override { return creator_index_; }
  void IsEmbedded(bool embed) override { SetFlag(kEmbedded, embed); }
  bool IsEmbedded() const override { return (flags_ & kEmbedded) != 0; }
  void IsCompressed(bool compress) override { SetFlag(kCompressed, compress); }
  bool IsCompressed() const override { return (flags_ & kCompressed) != 0; }
  // Upper-case hexadecimal digest, only when the block says it holds one.
  std::optional<std::string> Md5() const override;

  // Copies the content (inflated when compressed) to a file and checks the MD5 when the block
  // holds one. `mdf_file` is the MDF file's name when it was opened by name: a relative
  // external file name then lies in that file's folder. Failures are thrown.
  void ExportToFile(std::streambuf& buffer, const std::string& dest_file,
                    const std::string& mdf_file = {}) const;
  // The same into a stream buffer, without the MD5 check.
  void ExportToStream(std::streambuf& buffer, std::streambuf& dest,
                      const std::string& mdf_file = {}) const;

  uint16_t Flags() const { return flags_; }
  uint64_t OriginalSize() const { return original_size_; }
  uint64_t EmbeddedSize() const { return embedded_size_; }
  int64_t DataPosition() const { return data_position_; }

  static constexpr uint16_t kEmbedded = 0x01;
  static constexpr uint16_t kCompressed = 0x02;
  static constexpr uint16_t kMd5Valid = 0x04;

 private:
  void SetFlag(uint16_t flag, bool set) {
    flags_ = set ? static_cast<uint16_t>(flags_ | flag) : static_cast<uint16_t>(flags_ & ~flag);
  }
  // Positions the MDF stream at the embedded bytes and copies or inflates them.
  void CopyEmbedded(std::streambuf& buffer, std::streambuf& dest) const;
  std::string SourceFile(const std::string& mdf_file) const;

  uint16_t flags_ = 0;
  uint16_t creator_index_ = 0;
  std::vector<uint8_t> md5_;
  uint64_t original_size_ = 0;
  uint64_t embedded_size_ = 0;
  int64_t data_position_ = 0;
  SharedText filename_;
  SharedText file_type_;
};

}  // namespace mdf::detail

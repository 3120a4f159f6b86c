#pragma once
// The 64-byte identification block at the start of every MDF file.
#include <cstdint>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class IdBlock : public MdfBlock {
 public:
  IdBlock();

  void ListProperties(PropertyList& dest) const override;
  // Reads the 64 bytes at position 0.
  uint64_t Read(std::streambuf& buffer) override;
  // Writes the 64 bytes at position 0 unless the block already lies there.
  uint64_t Write(std::streambuf& buffer) override;

  std::string FileId() const;
  std::string VersionString() const;
  std::string ProgramId() const;
  void ProgramId(const std::string& program_id) { program_id_ = program_id; }
  uint16_t CodePage() const { return code_page_; }
  uint16_t FloatFormat() const { return float_format_; }

  // Whether the file id says finalized; hands out the two unfinalized flag words.
  bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const;
  // Marks the block finalized ("MDF", flags cleared) or unfinalized ("UnFinMF" with the flags);
  // a block that lies at 0 in this buffer is also updated in the file.
  void IsFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                   uint16_t custom_flags);
  // Keeps the major version and sets the minor one (1 -> x.10, 11 -> x.11, 0 -> x.00).
  void MinorVersion(int minor);
  void SetMdf3Defaults();

 private:
  std::string file_id_ = "MDF     ";
  std::string format_id_ = "4.20";
  std::string program_id_ = "VizOreri";
  uint16_t float_format_ = 0;
  uint16_t code_page_ = 0;
  uint16_t standard_flags_ = 0;
  uint16_t custom_flags_ = 0;
};

}  // namespace mdf::detail

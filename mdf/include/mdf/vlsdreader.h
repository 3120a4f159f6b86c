// The variable-length values of a VLSD channel by the offsets its records hold: entries of its
// signal data (SD blocks, also compressed or listed) or records of a VLSD channel group of the
// same data group. Values are read as they are asked for; only the blocks in use are held. The
// readers of one VLSD channel group share what reads its values, so many groups whose values lie
// in one VLSD group cost what one does.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mdf {

class IChannel;
class RecordSource;

namespace detail {
class BlockStream;
class GroupValues;
}  // namespace detail

class VlsdReader {
 public:
  // For a VLSD channel of a channel group of the source's data group. Error() tells why the
  // channel has no values that can be read; then every Read fails.
  VlsdReader(std::shared_ptr<RecordSource> source, const IChannel& channel);
  ~VlsdReader();
  VlsdReader(const VlsdReader&) = delete;
  VlsdReader& operator=(const VlsdReader&) = delete;

  // The value whose entry starts at `offset`, valid until the file is read again; false (see
  // Error) when it cannot be read.
  bool Read(uint64_t offset, const uint8_t*& data, uint64_t& size);
  // Why the channel has no readable values or the last Read failed; empty while nothing failed.
  const std::string& Error() const { return error_; }

 private:
  bool ReadSignalData(uint64_t offset, const uint8_t*& data, uint64_t& size);
  bool Fail(std::string reason);
  // Fails this and every later read.
  bool Broken(std::string reason);

  std::shared_ptr<RecordSource> source_;
  // Signal data, or else the values of the VLSD channel group, shared with its other readers.
  std::unique_ptr<detail::BlockStream> signal_data_;
  std::shared_ptr<detail::GroupValues> group_values_;
  bool broken_ = false;
  std::vector<uint8_t> spill_;
  std::string error_;
};

}  // namespace mdf

/*
 * Checks whether a file or stream starts with an MDF identification block, and reads MDF files
 * through MdfReader. MdfReader holds a stream buffer, the file name and the MDF 3 or MDF 4 file
 * object built from that block. Construction calls VerifyMdfFile, which opens the buffer, reads
 * the identification block, rejects non-MDF data and picks the file class by version. A reader
 * whose file_ stays null refuses every read step. Each read step goes through RunStep, which opens
 * a closed buffer, runs the step, logs and swallows any std::exception, and closes the buffer only
 * if it opened it.
 */
#include "mdf/mdfreader.h"

#include <filesystem>
#include <fstream>

#include "at4block.h"
#include "cn4block.h"
#include "dg3block.h"
#include "dg4block.h"
#include "idblock.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "mdf3file.h"
#include "mdf4file.h"
#include "mdfhelper.h"
#include "readcache.h"
#include "sr3block.h"
#include "sr4block.h"

namespace mdf {

namespace {

using detail::IdBlock;

// The log location names the reading step rather than the helper that logs for it.
MdfLocation StepLocation(int line, const char* function) {
  // The column is 0 and the file is this source file, while the line and function come from
  // RunStep's call site.
  return MdfLocation{line, 0, __FILE__, function};
}

// The block class behind an object of this file; std::bad_cast for a foreign object.
template <typename Block, typename Interface>
Block& MutableBlock(const Interface& object) {
  // The const_cast lets read steps fill blocks that callers pass as const interfaces.
  return const_cast<Block&>(dynamic_cast<const Block&>(object));
}

// Calls `fn` with the MDF 4 or the MDF 3 block class behind the object.
template <typename Block4, typename Block3, typename Interface, typename Fn>
bool WithBlock(bool mdf4, const Interface& object, Fn&& fn) {
  // The open file's version chooses the cast, not the object, so an MDF 3 object passed while an
  // MDF 4 file is open fails the cast.
  if (mdf4) return fn(MutableBlock<Block4>(object));
  return fn(MutableBlock<Block3>(object));
}

// What most reading steps log when the file cannot be opened or the step throws.
constexpr const char* kOpenFailed = "Failed to open file. File: ";
constexpr const char* kReadFailed = "Failed to read the file information blocks. Error: ";

// Matches a case-insensitive prefix of 3 or 7 characters, so an ID starting with mdf or UnFinMF
// passes whatever follows.
bool IsMdfFileId(const std::string& file_id) {
  return CompareNoCaseN(file_id.c_str(), "MDF", 3) == 0 ||
         CompareNoCaseN(file_id.c_str(), "UnFinMF", 7) == 0;
}

}  // namespace

bool IsMdfFile(const std::string& filename) {
  try {
    std::filebuf file;
    // A file that will not open is reported as not MDF, and the stream overload does the actual
    // check.
    if (file.open(filename, std::ios_base::in | std::ios_base::binary) == nullptr) return false;
    const bool mdf = IsMdfFile(file);
    file.close();
    return mdf;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsMdfFile(std::streambuf& buffer) {
  try {
    IdBlock id_block;
    // Fewer than 64 bytes read means there is no whole identification block, so the data is not
    // MDF.
    if (id_block.Read(buffer) < 64) return false;
    return IsMdfFileId(id_block.FileId());
  } catch (const std::exception&) {
    return false;
  }
}

MdfReader::MdfReader(std::string filename) : filename_(std::move(filename)) {
  try {
    // A missing file leaves buffer_ and file_ null, so every later read step fails with a log.
    if (std::filesystem::exists(filename_)) {
      buffer_ = std::make_shared<std::filebuf>();
      VerifyMdfFile();
    } else {
      MDF_ERROR() << "The file doesn't exist. Filename: " << filename_;
    }
  } catch (const std::exception& error) {
    // After an exception both members are dropped, leaving the reader in the same refused state as
    // a missing file.
    MDF_ERROR() << "File I/O error. Filename: " << filename_ << ", Error: " << error.what();
    file_.reset();
    buffer_.reset();
  }
}

MdfReader::MdfReader(const std::shared_ptr<std::streambuf>& buffer) : buffer_(buffer) {
  // filename_ stays empty here, which makes Close sync rather than close the caller's buffer.
  VerifyMdfFile();
}

MdfReader::~MdfReader() { Close(); }

IHeader* MdfReader::Header() const { return file_ ? file_->Header() : nullptr; }

IDataGroup* MdfReader::DataGroup(size_t index) const {
  if (!file_) return nullptr;
  // The groups are collected anew on each call, and an index past the end gives null.
  std::vector<IDataGroup*> groups;
  file_->DataGroups(groups);
  return index < groups.size() ? groups[index] : nullptr;
}

std::string MdfReader::ShortName() const {
  try {
    return std::filesystem::path(filename_).stem().string();
  } catch (const std::exception&) {
    return {};
  }
}

bool MdfReader::IsFinalized() const {
  if (!file_) return false;
  uint16_t standard_flags = 0;
  // The flag values are discarded; only the two boolean results decide.
  uint16_t custom_flags = 0;
  return file_->IsFinalized(standard_flags, custom_flags) || file_->FinalizeSucceeded();
}

bool MdfReader::IsOpen() const {
  if (!buffer_) return false;
  // A buffer that is not a filebuf always counts as open.
  const auto* file = dynamic_cast<const std::filebuf*>(buffer_.get());
  return file == nullptr || file->is_open();
}

bool MdfReader::Open() {
  if (!buffer_) {
    MDF_ERROR() << "No stream buffer has been assigned. Invalid use of the function";
    return false;
  }
  return detail::OpenMdfFile(*buffer_, filename_, std::ios_base::in | std::ios_base::binary);
}

void MdfReader::Close() {
  if (!buffer_) return;
  try {
    auto* file = dynamic_cast<std::filebuf*>(buffer_.get());
    // A filebuf the reader opened by name is closed, while a caller's buffer is only synced and
    // left open for its owner.
    if (!filename_.empty() && file != nullptr) {
      if (file->is_open()) file->close();
    } else {
      buffer_->pubsync();
    }
  } catch (const std::exception& error) {
    MDF_ERROR() << "Dynamic cast of pointer failed. Error: " << error.what();
  }
}

void MdfReader::VerifyMdfFile() {
  if (!buffer_) {
    MDF_ERROR() << "No stream attached. Invalid use of function";
    return;
  }
  if (!Open()) {
    MDF_ERROR() << "The file couldn't be opened for reading (locked?). Filename: " << filename_;
    return;
  }
  // Each failure below closes the buffer again, so a rejected file is not held open.
  auto id_block = std::make_unique<IdBlock>();
  try {
    id_block->Read(*buffer_);
  } catch (const std::exception& error) {
    MDF_ERROR() << "The identification block couldn't be read. File: " << filename_
                << ", Error: " << error.what();
    Close();
    return;
  }
  if (!IsMdfFileId(id_block->FileId())) {
    MDF_ERROR() << "This is not and MDF file. File: " << filename_;
    Close();
    return;
  }
  // Version 399 and below make an Mdf3File and anything above makes an Mdf4File, so 330 gives MDF
  // 3 and 410 gives MDF 4. The identification block moves into the file object.
  if (id_block->Version() <= 399) {
    file_ = std::make_unique<detail::Mdf3File>(std::move(id_block));
  } else {
    file_ = std::make_unique<detail::Mdf4File>(std::move(id_block));
  }
  // On success the buffer is left open, so RunStep later finds it open and does not close it.
  file_->FileName(filename_);
}

template <typename Step>
bool MdfReader::RunStep(const char* function, const char* not_open_text, const char* catch_text,
                        Step&& step) {
  // Both must exist, and VerifyMdfFile leaves file_ null on any failure.
  if (!file_ || !buffer_) {
    MdfLogStream(StepLocation(__LINE__, function), MdfLogSeverity::Error)
        << "No instance created. File: " << filename_;
    return false;
  }
  // opened_here records whether this call did the opening, so a buffer already open, as after
  // VerifyMdfFile, stays open afterwards. IsOpen is asked again because Open may have failed.
  const bool opened_here = !IsOpen() && Open();
  if (!IsOpen()) {
    MdfLogStream(StepLocation(__LINE__, function), MdfLogSeverity::Error)
        << not_open_text << filename_;
    return false;
  }
  bool result = false;
  try {
    result = step();
  } catch (const std::exception& error) {
    MdfLogStream(StepLocation(__LINE__, function), MdfLogSeverity::Error)
        << catch_text << error.what();
    result = false;
  }
  if (opened_here) Close();
  return result;
}

bool MdfReader::RunFileStep(const char* function, const char* catch_text,
                            void (MdfFile::*read)(std::streambuf&)) {
  // Calls the given MdfFile member on the buffer, and RunStep logs any throw with catch_text.
  return RunStep(function, "File is not open. File: ", catch_text, [this, read] {
    (file_.get()->*read)(*buffer_);
    return true;
  });
}

bool MdfReader::ReadHeader() {
  return RunFileStep("ReadHeader", "Initialization failed. Error: ", &MdfFile::ReadHeader);
}

bool MdfReader::ReadMeasurementInfo() {
  return RunFileStep("ReadMeasurementInfo",
                     "Failed to read the DG/CG blocks. Error: ", &MdfFile::ReadMeasurementInfo);
}

bool MdfReader::ReadEverythingButData() {
  return RunFileStep("ReadEverythingButData", kReadFailed, &MdfFile::ReadEverythingButData);
}

bool MdfReader::ExportAttachmentData(const IAttachment& attachment, const std::string& dest_file) {
  return RunStep("ExportAttachmentData", kOpenFailed, kReadFailed, [&] {
    // Only MDF 4 attachment blocks can be exported; anything else fails the cast and is logged as
    // a read failure.
    dynamic_cast<const detail::At4Block&>(attachment).ExportToFile(*buffer_, dest_file, filename_);
    return true;
  });
}

bool MdfReader::ExportAttachmentData(const IAttachment& attachment, std::streambuf& dest_buffer) {
  return RunStep("ExportAttachmentData", kOpenFailed, kReadFailed, [&] {
    dynamic_cast<const detail::At4Block&>(attachment)
        .ExportToStream(*buffer_, dest_buffer, filename_);
    return true;
  });
}

bool MdfReader::ReadData(const IDataGroup& data_group) {
  return RunStep("ReadData", kOpenFailed, kReadFailed, [&] {
    return WithBlock<detail::Dg4Block, detail::Dg3Block>(
        file_->IsMdf4(), data_group, [this](auto& group) { return group.ReadData(*buffer_); });
  });
}

bool MdfReader::ReadPartialData(const IDataGroup& data_group, uint64_t first_sample,
                                uint64_t last_sample) {
  // A range given backwards is narrowed to its first sample, so first 10 and last 5 reads sample
  // 10 alone.
  last_sample = std::max(first_sample, last_sample);
  return RunStep("ReadPartialData", kOpenFailed, kReadFailed, [&] {
    // The filter is built on the caller's group, with const cast away for the range read.
    detail::SampleRangeFilter filter(const_cast<IDataGroup&>(data_group), first_sample,
                                     last_sample);
    return WithBlock<detail::Dg4Block, detail::Dg3Block>(
        file_->IsMdf4(), data_group,
        [&](auto& group) { return group.ReadRangeData(*buffer_, filter); });
  });
}

bool MdfReader::ReadSrData(const ISampleReduction& sample_reduction) {
  return RunStep("ReadSrData", kOpenFailed, kReadFailed, [&] {
    const auto read = [this](auto& reduction) {
      reduction.ReadData(*buffer_);
      return true;
    };
    return WithBlock<detail::Sr4Block, detail::Sr3Block>(file_->IsMdf4(), sample_reduction, read);
  });
}

bool MdfReader::ReadVlsdData(
    const IDataGroup& data_group, const IChannel& channel, const std::vector<uint64_t>& offsets,
    std::function<void(uint64_t offset, const std::vector<uint8_t>& data)>& callback) {
  // These checks run before RunStep, so a wrong channel fails without opening the buffer or
  // needing a file object.
  if (channel.DataType() != ChannelDataType::MimeSample) {
    MDF_ERROR() << "The channels data type is not a mime sample.";
    return false;
  }
  if (channel.Type() != ChannelType::VariableLength) {
    MDF_ERROR() << "The channels type is not variable length type.";
    return false;
  }
  return RunStep("ReadVlsdData", kOpenFailed, kReadFailed, [&] {
    // This step works only on MDF 4 files, and an MDF 3 file returns false after the log.
    if (!file_->IsMdf4()) {
      MdfLogStream(StepLocation(__LINE__, "ReadVlsdData"), MdfLogSeverity::Error)
          << "Function not support for version MDF version 3.";
      return false;
    }
    // The channel must be an MDF 4 channel block; otherwise the cast throws and RunStep logs it.
    auto& vlsd = const_cast<detail::Cn4Block&>(dynamic_cast<const detail::Cn4Block&>(channel));
    return MutableBlock<detail::Dg4Block>(data_group)
        .ReadVlsdData(*buffer_, vlsd, offsets, callback);
  });
}

}  // namespace mdf

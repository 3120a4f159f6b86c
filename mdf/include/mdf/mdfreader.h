#pragma once
// Entry object for reading one measurement file from a file name or a caller's stream buffer.
// Reading steps never throw: a failure is a log line and a false result.
#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/mdffile.h"

namespace mdf {

class IAttachment;
class IChannel;
class IDataGroup;
class IHeader;
class ISampleReduction;

// Whether the file (or buffer) starts with an MDF identification block ("MDF" or "UnFinMF").
bool IsMdfFile(const std::string& filename);
bool IsMdfFile(std::streambuf& buffer);

class MdfReader {
 public:
  // Opens the file when it exists; File() stays null when it is not an MDF file.
  explicit MdfReader(std::string filename);
  // Reads from the caller's buffer, which the reader never opens or closes.
  explicit MdfReader(const std::shared_ptr<std::streambuf>& buffer);
  virtual ~MdfReader();

  MdfReader(const MdfReader&) = delete;
  MdfReader& operator=(const MdfReader&) = delete;

  const MdfFile* File() const { return file_.get(); }
  IHeader* Header() const;
  // The data group at the index; null when there is none.
  IDataGroup* DataGroup(size_t index) const;
  std::string ShortName() const;
  bool IsFinalized() const;

  bool IsOpen() const;
  bool Open();
  void Close();

  bool ReadHeader();
  bool ReadMeasurementInfo();
  bool ReadEverythingButData();
  // Hands every record of the data group to its attached observers; false when the data could
  // not be read whole.
  bool ReadData(const IDataGroup& data_group);
  // The same for the samples first to last (counted from 1) of every group.
  bool ReadPartialData(const IDataGroup& data_group, uint64_t first_sample, uint64_t last_sample);
  // Loads the whole data of a sample reduction into it.
  bool ReadSrData(const ISampleReduction& sample_reduction);
  // Calls back once per wanted offset of a VLSD channel of data type MIME sample.
  bool ReadVlsdData(
      const IDataGroup& data_group, const IChannel& channel, const std::vector<uint64_t>& offsets,
      std::function<void(uint64_t offset, const std::vector<uint8_t>& data)>& callback);
  // Copies an attachment's content to a file or a stream buffer.
  bool ExportAttachmentData(const IAttachment& attachment, const std::string& dest_file);
  bool ExportAttachmentData(const IAttachment& attachment, std::streambuf& dest_buffer);

 private:
  void VerifyMdfFile();
  // Runs one reading step on an open buffer; exceptions become a log line and false, and so
  // does a step that answers false.
  template <typename Step>
  bool RunStep(const char* function, const char* not_open_text, const char* catch_text,
               Step&& step);
  // RunStep for one of the file object's reading operations.
  bool RunFileStep(const char* function, const char* catch_text,
                   void (MdfFile::*read)(std::streambuf&));

  std::shared_ptr<std::streambuf> buffer_;
  std::string filename_;
  std::unique_ptr<MdfFile> file_;
};

}  // namespace mdf

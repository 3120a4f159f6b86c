// Opening a bus log: the stream buffer and reader over the caller's stream,
// the checks that the file comes from the supported logger, the logger
// identity and start time, and the bridge from the MDF library's log into
// the program's logger.
#include "app/buslog.h"

#include <sstream>
#include <stdexcept>

#include "app/buslog_file.h"
#include "app/cio_wrapper.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdffile.h"
#include "mdf/metaproperty.h"
#include "runtime/msglog.h"

namespace {

// Compared with both the trimmed program id and the history's tool_id.
const char kLoggerId[] = VANDREL_LOGGER_ID;

// A text made only of blanks gives an empty string.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Only MDF 4.11 and 4.20 files written by the logger itself: its identifier
// as program id and as the tool of the one file-history entry, no vendor.
bool IsLoggerFile(const mdf::MdfReader& reader) {
  const mdf::MdfFile* file = reader.File();
  // The program id is compared after trimming blanks, while tool_id below is compared as it
  // stands.
  if (Trimmed(file->ProgramId()) != kLoggerId) return false;
  if (file->MainVersion() != 4) return false;
  if (file->MinorVersion() != 11 && file->MinorVersion() != 20) return false;
  const mdf::IHeader* header = reader.Header();
  if (header == nullptr) return false;
  std::vector<mdf::IFileHistory*> histories = header->FileHistories();
  // A file with no history entry or with several is rejected.
  if (histories.size() != 1 || histories[0] == nullptr) return false;
  const mdf::IMetaData* comment = histories[0]->MetaData();
  if (comment == nullptr) return false;
  if (comment->ElementText("tool_id") != kLoggerId) return false;
  // Any non-empty tool_vendor rejects the file.
  return comment->ElementText("tool_vendor").empty();
}

// A session or split number: leading digits of the text, 0 when it has none.
uint32_t ReadCount(const std::string& text) {
  // Only leading digits are read: "12abc" gives 12, and "abc" gives 0 because a failed extraction
  // stores 0.
  uint32_t value = 0;
  if (text.empty()) return 0;
  std::istringstream in(text);
  in >> value;
  return value;
}

void AssignText(sstr* dest, const std::string& text) {
  // The text is cut at its first NUL, so "ABC\0x" stores "ABC"; an allocation failure throws, to
  // be caught by the caller's try.
  size_t length = text.find('\0');
  if (length == std::string::npos) length = text.size();
  if (sstr_assign(dest, text.data(), (int64_t)length) == nullptr) throw std::bad_alloc();
}

}  // namespace

// Every failure, whether a library exception or a failed check below, becomes null, and the
// unique_ptr then frees the partly built file. On success ownership passes to the caller, who
// releases it with BusLogFileClose.
BusLogFile* BusLogFileOpen(strm* stream, const char* name, const char* spare_folder) {
  try {
    std::unique_ptr<BusLogFile> file(new BusLogFile);
    file->name = name != nullptr ? name : "";
    if (spare_folder != nullptr) file->spare_folder = spare_folder;
    // The reader is built over the shared wrapper, so both of them hold it.
    file->buffer = std::make_shared<cIO_wrapper>(stream);
    file->reader = std::make_unique<mdf::MdfReader>(file->buffer);
    if (file->reader->File() == nullptr) throw std::runtime_error("Unable to read file");
    // A block tree that was not read whole would convert only part of
    // the measurement while reporting success.
    if (!file->reader->ReadEverythingButData()) throw std::runtime_error("Unable to read file");
    if (!IsLoggerFile(*file->reader)) throw std::runtime_error("Unsupported file");
    return file.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Fields are filled as they are found, so a null header or comment, or an exception midway, leaves
// the rest of info as it was.
void BusLogFileReadInfo(BusLogFile* file, InputFileInfo* info) {
  if (file == nullptr || info == nullptr) return;
  try {
    const mdf::IHeader* header = file->reader->Header();
    if (header == nullptr) return;
    // Integer division cuts the start time to whole units of 1000 before scaling, so it becomes
    // whole microseconds: 2000001999 gives 2000001, which is 2.000001 s.
    info->start_time = (double)(header->StartTime() / 1000) * 1e-6;
    const mdf::IMetaData* comment = header->MetaData();
    if (comment == nullptr) return;
    // The logger groups its identity in a tree: only the children of the
    // top-level entries count.
    for (const mdf::MetaProperty& group : comment->CommonProperties()) {
      for (const mdf::MetaProperty& property : group.Properties()) {
        const std::string& name = property.Name();
        // Names are matched exactly, and a later group holding the same name overwrites the
        // earlier value.
        if (name == "serial number") {
          AssignText(&info->serial_number, property.Value<std::string>());
        } else if (name == "session") {
          info->session = ReadCount(property.Value<std::string>());
        } else if (name == "split") {
          info->split = ReadCount(property.Value<std::string>());
        }
      }
    }
  } catch (const std::exception&) {
  }
}

void BusLogFileClose(BusLogFile* file) { delete file; }

// Null on a missing header or header comment, when two sources of the same bus carry different
// comments, or on any library exception; the caller deletes the result.
BusLogToolInfo* BusLogFileReadToolInfo(BusLogFile* file) {
  if (file == nullptr) return nullptr;
  try {
    const mdf::IHeader* header = file->reader->Header();
    if (header == nullptr || header->MetaData() == nullptr) {
      throw std::runtime_error("Unexpected NULL ptr");
    }
    std::unique_ptr<BusLogToolInfo> info(new BusLogToolInfo);
    info->header_comment = header->MetaData()->XmlText();

    bool have_can = false, have_lin = false;
    for (const mdf::IDataGroup* group : header->DataGroups()) {
      if (group == nullptr) continue;
      for (const mdf::IChannelGroup* channels : group->ChannelGroups()) {
        if (channels == nullptr) continue;
        const uint16_t bus_flags =
            mdf::ChannelGroupFlag::BusEvent | mdf::ChannelGroupFlag::PlainBusEvent;
        // Only channel groups with both bus-event flags set, whose source is a bus, are looked at.
        if ((channels->Flags() & bus_flags) != bus_flags) continue;
        const mdf::ISourceInformation* source = channels->SourceInformation();
        if (source == nullptr || source->Type() != mdf::SourceType::Bus) continue;
        std::string* text;
        bool* have;
        if (source->Bus() == mdf::BusType::Can) {
          text = &info->can_source_comment;
          have = &have_can;
        } else if (source->Bus() == mdf::BusType::Lin) {
          text = &info->lin_source_comment;
          have = &have_lin;
        } else {
          continue;
        }
        const mdf::IMetaData* comment = source->MetaData();
        std::string xml = comment != nullptr ? comment->XmlText() : std::string();
        // The first CAN and the first LIN source comments are kept. Every later source of the same
        // bus must carry the same XML text, or the whole call fails; a source without a comment
        // counts as empty text.
        if (!*have) {
          *text = xml;
          *have = true;
        } else if (*text != xml) {
          throw std::runtime_error("Different metadata");
        }
      }
    }

    std::vector<mdf::IFileHistory*> histories = header->FileHistories();
    // Only the first history entry is read; with none, the time stays 0 and the texts stay empty.
    if (!histories.empty() && histories[0] != nullptr) {
      const mdf::IFileHistory* history = histories[0];
      info->file_history_time = history->Time();
      if (const mdf::IMetaData* comment = history->MetaData()) {
        info->file_history_comment = comment->XmlText();
        info->tx = comment->ElementText("TX");
        info->tool_id = comment->ElementText("tool_id");
        info->tool_vendor = comment->ElementText("tool_vendor");
        info->tool_version = comment->ElementText("tool_version");
      }
    }
    return info.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {

// Logger level of an MDF severity; 0 drops the message.
int LevelOf(mdf::MdfLogSeverity severity) {
  static const int levels[] = {0, 0, 3, 3, 4, 5, 5, 5, 6};
  unsigned index = static_cast<unsigned>(severity);
  // Any severity beyond the table also gives 0.
  return index < sizeof levels / sizeof levels[0] ? levels[index] : 0;
}

}  // namespace

void BusLogForwardMdfLog(const MdfLocation& location, mdf::MdfLogSeverity severity,
                         const std::string& message) {
  int level = LevelOf(severity);
  // Dropped when the mapped level is 0 or below the logger's output level. The message goes in as
  // a "%s" argument, so percent signs in it are not read as format directives.
  if (level == 0 || level < msglog_output_level) return;
  msglog_write_at(location.function.c_str(), location.file.c_str(), (unsigned)location.line, level,
                  "", "%s", message.c_str());
}

// Sets the callback for the whole MDF library, so every later library message passes through
// BusLogForwardMdfLog.
void BusLogInstallLogBridge() { mdf::MdfLogStream::SetLogCallback(BusLogForwardMdfLog); }

// Log bridge of the bus-log reader, and a reader that accepts no measurement
// yet: until the MDF library can read files, every open answers null.
#include "app/buslog.h"

#include "runtime/msglog.h"

BusLogFile* BusLogFileOpen(strm*) {
    return nullptr;
}

void BusLogFileReadInfo(BusLogFile*, InputFileInfo*) {}

BusFrameList* BusLogFileReadFrames(BusLogFile*) {
    return nullptr;
}

void BusLogFileClose(BusLogFile*) {}

BusFrame* BusFrameListNext(BusFrameList*) {
    return nullptr;
}

bool BusFrameListComplete(const BusFrameList*) {
    return false;
}

void BusFrameListFree(BusFrameList*) {}

namespace {

// Logger level of an MDF severity; 0 drops the message.
int level_of(mdf::MdfLogSeverity severity) {
    static const int levels[] = {0, 0, 3, 3, 4, 5, 5, 5, 6};
    unsigned index = static_cast<unsigned>(severity);
    return index < sizeof levels / sizeof levels[0] ? levels[index] : 0;
}

}  // namespace

void BusLogForwardMdfLog(const MdfLocation& location, mdf::MdfLogSeverity severity,
                         const std::string& message) {
    int level = level_of(severity);
    if (level == 0 || level < msglog_output_level) return;
    msglog_write_at(location.function.c_str(), location.file.c_str(), (unsigned)location.line,
                    level, "", "%s", message.c_str());
}

void BusLogInstallLogBridge() {
    mdf::MdfLogStream::SetLogCallback(BusLogForwardMdfLog);
}

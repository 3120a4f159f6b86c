#include "mdf/mdflogstream.h"

#include <utility>

namespace {
// Both slots start empty; a message without an installed callback is dropped.
mdf::MdfLogCallback g_log_callback;
mdf::MdfLogTextCallback g_log_text_callback;
}  // namespace

namespace mdf {

MdfLogStream::MdfLogStream(MdfLocation location, MdfLogSeverity severity)
    : location_(std::move(location)), severity_(severity) {}

MdfLogStream::~MdfLogStream() {
  // A destructor must not throw: a failing callback loses its message, not the program.
  try {
    DispatchLog(location_, severity_, str());
  } catch (...) {
  }
}

void MdfLogStream::DispatchLog(const MdfLocation& location, MdfLogSeverity severity,
                               const std::string& text) const {
  if (g_log_callback) {
    g_log_callback(location, severity, text);
  }
  if (g_log_text_callback) {
    const std::string source = location.file + ":" + location.function;
    g_log_text_callback(severity, source, text);
  }
}

void MdfLogStream::SetLogCallback(const MdfLogCallback& callback) { g_log_callback = callback; }

void MdfLogStream::SetLogTextCallback(const MdfLogTextCallback& callback) {
  g_log_text_callback = callback;
}

}  // namespace mdf

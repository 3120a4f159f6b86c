#pragma once
// Logging of the MDF library: a log statement builds an MdfLogStream, inserts its message and
// hands the finished line to the installed callbacks when the stream is destroyed at the end
// of the statement. The library itself never prints anything.
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

// Where a message was raised. Lives in the global namespace.
struct MdfLocation {
  int32_t line = 0;
  int32_t column = 0;
  std::string file;
  std::string function;
};

namespace mdf {

enum class MdfLogSeverity : uint8_t {
  Trace = 0,
  Debug = 1,
  Info = 2,
  Notice = 3,
  Warning = 4,
  Error = 5,
  Critical = 6,
  Alert = 7,
  Emergency = 8,
};

using MdfLogCallback = std::function<void(const MdfLocation& location, MdfLogSeverity severity,
                                          const std::string& text)>;
using MdfLogTextCallback = std::function<void(MdfLogSeverity severity, const std::string& source,
                                              const std::string& text)>;

class MdfLogStream : public std::ostringstream {
 public:
  MdfLogStream(MdfLocation location, MdfLogSeverity severity);
  ~MdfLogStream() override;

  MdfLogStream(const MdfLogStream&) = delete;
  MdfLogStream& operator=(const MdfLogStream&) = delete;

  // Installs the first callback; an empty function uninstalls it.
  static void SetLogCallback(const MdfLogCallback& callback);
  // Installs the second callback, which gets "file:function" as its source.
  static void SetLogTextCallback(const MdfLogTextCallback& callback);

  // Hands one finished message to the first, then the second callback.

  virtual void DispatchLog(const MdfLocation& location, MdfLogSeverity severity,
                           const std::string& text) const;

 private:
  MdfLocation location_;
  MdfLogSeverity severity_;
};

}  // namespace mdf

// Log sites: MDF_ERROR() << "Failed to open file. File: " << name;
#define MDF_LOG_AT(severity) \
  ::mdf::MdfLogStream(MdfLocation{__LINE__, 0, __FILE__, __func__}, (severity))
#define MDF_TRACE() MDF_LOG_AT(::mdf::MdfLogSeverity::Trace)
#define MDF_DEBUG() MDF_LOG_AT(::mdf::MdfLogSeverity::Debug)
#define MDF_INFO() MDF_LOG_AT(::mdf::MdfLogSeverity::Info)
#define MDF_WARNING() MDF_LOG_AT(::mdf::MdfLogSeverity::Warning)
#define MDF_ERROR() MDF_LOG_AT(::mdf::MdfLogSeverity::Error)

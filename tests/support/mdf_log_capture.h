// Collects the MDF library's log lines while it lives (those at `least` severity or above) and
// leaves the library without a log callback afterwards. Header only: the fixture writers
// themselves stay independent of the library.
#pragma once

#include <string>
#include <vector>

#include "mdf/mdflogstream.h"

namespace fixture {

class MdfLogCapture {
 public:
  struct Line {
    std::string file;
    std::string function;
    mdf::MdfLogSeverity severity;
    std::string text;
  };

  explicit MdfLogCapture(mdf::MdfLogSeverity least = mdf::MdfLogSeverity::Trace) {
    mdf::MdfLogStream::SetLogCallback([this, least](const MdfLocation& location,
                                                    mdf::MdfLogSeverity severity,
                                                    const std::string& text) {
      if (severity >= least) lines.push_back({location.file, location.function, severity, text});
    });
  }
  ~MdfLogCapture() { mdf::MdfLogStream::SetLogCallback({}); }
  MdfLogCapture(const MdfLogCapture&) = delete;
  MdfLogCapture& operator=(const MdfLogCapture&) = delete;

  // The texts of every line kept.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Line& line : lines) texts.push_back(line.text);
    return texts;
  }
  // The texts of the lines at exactly `severity`.
  std::vector<std::string> Texts(mdf::MdfLogSeverity severity) const {
    std::vector<std::string> texts;
    for (const Line& line : lines) {
      if (line.severity == severity) texts.push_back(line.text);
    }
    return texts;
  }
  // Every line as "function: text".
  std::vector<std::string> FunctionTexts() const {
    std::vector<std::string> texts;
    for (const Line& line : lines) texts.push_back(line.function + ": " + line.text);
    return texts;
  }
  // How many lines hold `part` in their text.
  size_t Count(const std::string& part) const {
    size_t count = 0;
    for (const Line& line : lines) count += line.text.find(part) != std::string::npos ? 1 : 0;
    return count;
  }
  bool Has(const std::string& part) const { return Count(part) > 0; }

  std::vector<Line> lines;
};

}  // namespace fixture

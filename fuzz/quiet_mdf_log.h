// Fuzz targets on the MDF library build every message it logs (the text is code under test too)
// and drop it.
#pragma once

#include <string>

#include "mdf/mdflogstream.h"

inline void fuzz_quiet_mdf_log() {
  mdf::MdfLogStream::SetLogCallback(
      [](const MdfLocation&, mdf::MdfLogSeverity, const std::string&) {});
}

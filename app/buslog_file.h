// The bus-log handle, shared by the opening and the frame-extraction code.
#ifndef VANDREL_APP_BUSLOG_FILE_H
#define VANDREL_APP_BUSLOG_FILE_H

#include <memory>

#include "mdf/mdfreader.h"

// Owns the reader, which in turn holds the stream buffer over the caller's
// runtime stream.
struct BusLogFile {
    std::unique_ptr<mdf::MdfReader> reader;
};

#endif

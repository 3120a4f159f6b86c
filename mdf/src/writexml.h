#pragma once
// A document that is only built and written; it does not parse.
#include "mdf/ixmlfile.h"

namespace mdf {

class WriteXml : public IXmlFile {
 public:
  WriteXml() = default;
  ~WriteXml() override;
};

}  // namespace mdf

#pragma once
// XML metadata of an MD comment block.
#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData : public IBlock {
 public:
  // Replaces the XML text.
  virtual void XmlText(const std::string& text) = 0;
  virtual const std::string& XmlText() const = 0;
};

}  // namespace mdf

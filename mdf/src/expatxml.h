#pragma once
// A document that fills itself from XML text or an XML file with Expat.
#include <cstddef>
#include <deque>
#include <string>

#include <expat.h>

#include "mdf/ixmlfile.h"

namespace mdf {

class ExpatXml : public IXmlFile {
 public:
  // Elements nested deeper than this end the parse with an error, which bounds the recursion
  // of every walk over a parsed tree.
  static constexpr size_t kMaxDepth = 256;

  ExpatXml() = default;
  ~ExpatXml() override;

  bool ParseFile() override;
  bool ParseString(const std::string& text) override;
  void Reset() override;

  void OnStartElement(const XML_Char* name, const XML_Char** attributes);
  void OnEndElement(const XML_Char* name);
  void OnCharacterData(const XML_Char* data, int length);
  void OnXmlDeclaration(const XML_Char* version, const XML_Char* encoding, int standalone);

 private:
  std::deque<IXmlNode*> node_stack_;  // open elements, innermost at the back; not owned
  XML_Parser parser_ = nullptr;       // set while a parse runs
  bool too_deep_ = false;

  bool CreateParser();
  void FreeParser();
  void LogParserError(const char* function) const;
};

}  // namespace mdf

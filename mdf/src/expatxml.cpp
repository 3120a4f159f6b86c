/*
 * Drives Expat over a string or a file and builds the document's node tree from its callbacks.
 * ParseString and ParseFile each reset the document, create a fresh parser whose user data is this
 * object, feed it the text in pieces and free it again, so parser_ is non-null only while a parse
 * runs. The free handlers pass each callback on to the matching On method, and these keep
 * node_stack_ as the path of open elements. A start element adds a node under the innermost open
 * element, or as the root; an end element pops it; character data goes to the innermost node.
 * Nesting beyond kMaxDepth sets too_deep_, stops the parser and turns every later callback into a
 * no-op.
 */
#include "expatxml.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "mdf/mdflogstream.h"
#include "mdfhelper.h"

namespace mdf {

namespace {

// Expat counts lengths in int; larger texts are handed over in pieces of this size.
constexpr size_t kMaxTextPiece = INT_MAX / 2;
// Bytes read from the file per call to Expat; ParseFile keeps a buffer of this size on the stack.
constexpr size_t kFilePiece = 1024;

// Each handler gets back the object pointer that CreateParser set as user data, and does nothing
// without one.
void StartElementHandler(void* user_data, const XML_Char* name, const XML_Char** attributes) {
  if (user_data != nullptr) {
    static_cast<ExpatXml*>(user_data)->OnStartElement(name, attributes);
  }
}

void EndElementHandler(void* user_data, const XML_Char* name) {
  if (user_data != nullptr) {
    static_cast<ExpatXml*>(user_data)->OnEndElement(name);
  }
}

void CharacterDataHandler(void* user_data, const XML_Char* data, int length) {
  if (user_data != nullptr) {
    static_cast<ExpatXml*>(user_data)->OnCharacterData(data, length);
  }
}

void XmlDeclHandler(void* user_data, const XML_Char* version, const XML_Char* encoding,
                    int standalone) {
  if (user_data != nullptr) {
    static_cast<ExpatXml*>(user_data)->OnXmlDeclaration(version, encoding, standalone);
  }
}

}  // namespace

ExpatXml::~ExpatXml() { FreeParser(); }

// Besides the base state, this drops the open-element stack and the depth flag, so a parse never
// starts inside the elements or the depth error of the parse before.
void ExpatXml::Reset() {
  IXmlFile::Reset();
  node_stack_.clear();
  too_deep_ = false;
}

// A parser left over from an earlier parse is freed first, so a document holds at most one parser.
bool ExpatXml::CreateParser() {
  FreeParser();
  // Expat's defaults stay: entity-expansion protection on, no external entities loaded.
  parser_ = XML_ParserCreate("UTF-8");
  if (parser_ == nullptr) {
    return false;
  }
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, StartElementHandler, EndElementHandler);
  XML_SetCharacterDataHandler(parser_, CharacterDataHandler);
  XML_SetXmlDeclHandler(parser_, XmlDeclHandler);
  return true;
}

void ExpatXml::FreeParser() {
  if (parser_ != nullptr) {
    XML_ParserFree(parser_);
    parser_ = nullptr;
  }
}

// A stop by the depth limit gets its own text, because Expat's error code then only tells that the
// parse was stopped. Line and column are Expat's current position.
void ExpatXml::LogParserError(const char* function) const {
  const char* error =
      too_deep_ ? "Elements nested too deep" : XML_ErrorString(XML_GetErrorCode(parser_));
  MdfLogStream(MdfLocation{__LINE__, 0, __FILE__, function}, MdfLogSeverity::Error)
      << "XML parser error.  Line: " << XML_GetCurrentLineNumber(parser_)
      << ", Column: " << XML_GetCurrentColumnNumber(parser_)
      << ", Error: " << (error != nullptr ? error : "") << ", File: " << filename_;
}

bool ExpatXml::ParseString(const std::string& text) {
  Reset();
  if (!CreateParser()) {
    MDF_ERROR() << "Failed to create the XML parser";
    return false;
  }
  bool parsed = true;
  const char* data = text.data();
  size_t left = text.size();
  // A do-while, so an empty text still makes one final call and Expat can report the missing
  // document element. Example: a text of INT_MAX bytes goes in two pieces of INT_MAX/2 and one
  // piece of 1 byte, and only that last piece is flagged final.
  do {
    const size_t piece = std::min(left, kMaxTextPiece);
    left -= piece;
    // No piece is larger than kMaxTextPiece, so the cast to int cannot overflow.
    if (XML_Parse(parser_, data, static_cast<int>(piece), left == 0 ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      LogParserError("ParseString");
      parsed = false;
      break;
    }
    data += piece;
  } while (left > 0);
  // The parser is freed whether the parse succeeded or failed.
  FreeParser();
  return parsed;
}

bool ExpatXml::ParseFile() {
  Reset();
  FILE* file = nullptr;
  if (OpenCFile(file, filename_.c_str(), "rb") != 0 || file == nullptr) {
    return false;
  }
  if (!CreateParser()) {
    std::fclose(file);
    MDF_ERROR() << "Failed to create the XML parser";
    return false;
  }
  // This stays false on every path except a final call that Expat accepts.
  bool parsed = false;
  char buffer[kFilePiece];
  for (;;) {
    // Any read that returns bytes goes to Expat, short or not; only a read of zero bytes decides
    // between end of file and a read error.
    const size_t count = std::fread(buffer, 1, sizeof(buffer), file);
    if (count > 0) {
      if (XML_Parse(parser_, buffer, static_cast<int>(count), XML_FALSE) != XML_STATUS_OK) {
        LogParserError("ParseFile");
        break;
      }
      continue;
    }
    if (std::feof(file)) {
      // The final call lets Expat report a document that ends too early.
      parsed = XML_Parse(parser_, buffer, 0, XML_TRUE) == XML_STATUS_OK;
      if (!parsed) {
        LogParserError("ParseFile");
      }
      break;
    }
    // A zero-byte read without end of file is a read error.
    MDF_ERROR() << "XML file error.  Error: Not entire file was read. File: " << filename_;
    break;
  }
  std::fclose(file);
  FreeParser();
  return parsed;
}

void ExpatXml::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  // Callbacks that still arrive after the depth stop are ignored.
  if (too_deep_) {
    return;
  }
  // The check comes before a node is made: with kMaxDepth elements open, one more start element
  // ends the parse instead of nesting one level deeper.
  if (node_stack_.size() >= kMaxDepth) {
    too_deep_ = true;
    XML_StopParser(parser_, XML_FALSE);
    return;
  }
  IXmlNode* parent = node_stack_.empty() ? nullptr : node_stack_.back();
  if (root_node_ && parent == nullptr) {
    return;  // Expat rejects a second document element; nothing to attach it to
  }
  auto node = CreateNode(name != nullptr ? name : "");
  node->SetAttributes(attributes);
  // The raw pointer is taken before the move, because the owning pointer is empty afterwards; the
  // tree owns the node and the stack only points at it.
  IXmlNode* added = node.get();
  if (parent == nullptr) {
    root_node_ = std::move(node);
  } else {
    parent->AddNode(std::move(node));
  }
  node_stack_.push_back(added);
}

// Pops without comparing names; Expat itself rejects tags that do not match.
void ExpatXml::OnEndElement(const XML_Char*) {
  if (!too_deep_ && !node_stack_.empty()) {
    node_stack_.pop_back();
  }
}

// Expat may split one text over several calls, so text is appended, not replaced.
void ExpatXml::OnCharacterData(const XML_Char* data, int length) {
  if (!too_deep_ && !node_stack_.empty() && node_stack_.back() != nullptr) {
    node_stack_.back()->AppendText(data, length);
  }
}

// A field that Expat passes as null keeps its earlier value. Expat passes -1 when the declaration
// has no standalone part, and any non-zero value gives true.
void ExpatXml::OnXmlDeclaration(const XML_Char* version, const XML_Char* encoding, int standalone) {
  if (version != nullptr) {
    version_ = version;
  }
  if (encoding != nullptr) {
    encoding_ = encoding;
  }
  standalone_ = standalone != 0;
}

}  // namespace mdf

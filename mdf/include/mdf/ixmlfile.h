#pragma once
// An XML document: declaration fields and one owned root element. Documents come from
// CreateXmlFile; the "Expat" kind can also parse, every kind can be built and written.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mdf/ixmlnode.h"

namespace mdf {

class IXmlFile {
 public:
  IXmlFile();
  virtual ~IXmlFile();

  IXmlFile(const IXmlFile&) = delete;
  IXmlFile& operator=(const IXmlFile&) = delete;

  // Parses the file named by FileName(); a document that cannot parse returns false.
  virtual bool ParseFile();
  // Parses the text; a document that cannot parse returns false.
  virtual bool ParseString(const std::string& text);
  // Drops the root and restores version, encoding and standalone; keeps file name and style sheet.
  virtual void Reset();
  // Writes the declaration and the tree to FileName(), with a byte-order mark for UTF-8.
  virtual bool WriteFile();
  virtual std::unique_ptr<IXmlNode> CreateNode(const std::string& tag) const;

  void FileName(const std::string& name) { filename_ = name; }
  const std::string& FileName() const { return filename_; }
  const std::string& Version() const { return version_; }
  void Encoding(const std::string& encoding) { encoding_ = encoding; }
  const std::string& Encoding() const { return encoding_; }
  void StyleSheet(const std::string& href) { style_sheet_ = href; }
  const std::string& StyleSheet() const { return style_sheet_; }
  bool Standalone() const { return standalone_; }

  // Gives an existing root the tag (children and attributes stay), else creates the root.
  IXmlNode* CreateRootNode(const std::string& tag);
  IXmlNode* RootNode() const { return root_node_.get(); }
  // The root's first child with this tag; the root itself is never matched.
  IXmlNode* FindNode(const std::string& tag) const;
  void ChildList(std::vector<IXmlNode*>& list) const;

  // The trimmed value of the root's first child with this tag, else the default.
  template <typename T>
  T Property(const std::string& tag, const T& default_value) const;

  void Write(std::ostream& stream, bool skip_header) const;
  std::string WriteString(bool skip_header) const;

 protected:
  std::string filename_;
  std::string version_ = "1.0";
  std::string encoding_ = "UTF-8";
  std::string style_sheet_;
  bool standalone_ = true;
  std::unique_ptr<IXmlNode> root_node_;
};

template <typename T>
T IXmlFile::Property(const std::string& tag, const T& default_value) const {
  const IXmlNode* node = FindNode(tag);
  return node != nullptr ? node->Value<T>() : default_value;
}

// "FileWriter" (any case) gives a write-only document, any other kind an Expat document.
std::unique_ptr<IXmlFile> CreateXmlFile(const std::string& kind);

// The last path component without its extension; the path itself when it cannot be split.
std::string FileNameWithoutPath(const std::string& path);

}  // namespace mdf

/*
 * Base XML document: it holds the root node and the header settings, and it serializes the header
 * and node tree to a stream, a string or a file. Parsing reports failure here. CreateXmlFile
 * chooses between the writer and the parser implementation.
 */
#include "mdf/ixmlfile.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "expatxml.h"
#include "mdf/mdflogstream.h"
#include "mdfhelper.h"
#include "writexml.h"
#include "xmlnode.h"

namespace mdf {

IXmlFile::IXmlFile() = default;

IXmlFile::~IXmlFile() = default;

bool IXmlFile::ParseFile() { return false; }

bool IXmlFile::ParseString(const std::string&) { return false; }

void IXmlFile::Reset() {
  // The root is dropped along with its whole subtree, and the header settings go back to their
  // defaults.
  root_node_.reset();
  version_ = "1.0";
  encoding_ = "UTF-8";
  standalone_ = true;
}

bool IXmlFile::WriteFile() {
  if (filename_.empty()) {
    MDF_ERROR() << "No file name defined";
    return false;
  }
  try {
    // Binary mode leaves "\n" untranslated, and trunc replaces any existing file.
    std::ofstream file(std::filesystem::path(filename_),
                       std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    if (!file.is_open()) {
      MDF_ERROR() << "Couldn't open file for writing. File: " << filename_;
      return false;
    }
    // A UTF-8 byte order mark is written only when the encoding is UTF-8, compared without regard
    // to case.
    if (CompareNoCase(encoding_.c_str(), "UTF-8") == 0) {
      file << "\xEF\xBB\xBF";
    }
    Write(file, false);
    file.close();
    return true;
  } catch (const std::exception& error) {
    MDF_ERROR() << "Failed to write the file. Error: " << error.what() << ", File: " << filename_;
  }
  return false;
}

std::unique_ptr<IXmlNode> IXmlFile::CreateNode(const std::string& tag) const {
  return std::make_unique<XmlNode>(tag);
}

IXmlNode* IXmlFile::CreateRootNode(const std::string& tag) {
  // An existing root keeps its children, and only its tag is renamed.
  if (root_node_) {
    root_node_->Tag(tag);
  } else {
    root_node_ = CreateNode(tag);
  }
  return root_node_.get();
}

IXmlNode* IXmlFile::FindNode(const std::string& tag) const {
  return root_node_ ? root_node_->FindNode(tag) : nullptr;
}

void IXmlFile::ChildList(std::vector<IXmlNode*>& list) const {
  if (root_node_) {
    root_node_->ChildList(list);
  }
}

void IXmlFile::Write(std::ostream& stream, bool skip_header) const {
  // skip_header omits the declaration and style sheet lines, so the tree alone is written.
  if (!skip_header) {
    stream << "<?xml version='" << version_ << "' encoding='" << encoding_ << "'";
    if (standalone_) {
      stream << " standalone='yes'";
    }
    stream << "?>\n";
    if (!style_sheet_.empty()) {
      stream << "<?xml-stylesheet type='text/xsl' href='" << style_sheet_ << "'?>\n";
    }
  }
  if (root_node_) {
    root_node_->Write(stream, 0);
  }
}

std::string IXmlFile::WriteString(bool skip_header) const {
  std::ostringstream text;
  Write(text, skip_header);
  return text.str();
}

std::unique_ptr<IXmlFile> CreateXmlFile(const std::string& kind) {
  // The text "FileWriter", in any case, selects the writer, and every other value selects the
  // parser.
  if (CompareNoCase(kind.c_str(), "FileWriter") == 0) {
    return std::make_unique<WriteXml>();
  }
  return std::make_unique<ExpatXml>();
}

std::string FileNameWithoutPath(const std::string& path) {
  try {
    // stem() also drops the extension, so "/logs/run.xml" gives "run". An invalid path returns the
    // input unchanged.
    return std::filesystem::path(path).stem().string();
  } catch (const std::exception& error) {
    MDF_ERROR() << "Invalid path. File: " << path << ", Error: " << error.what();
  }
  return path;
}

}  // namespace mdf

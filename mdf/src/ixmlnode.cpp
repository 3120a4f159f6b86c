/*
 * A generic XML node tree in which each node owns its children through unique_ptr and keeps a tag,
 * an attribute list and a text value. Lookups search direct children only, and they match tags
 * without regard to case, with or without a namespace prefix. Write recurses through the children
 * to give indented, escaped XML. AppendText and SetAttributes fill nodes from raw character data.
 * The destructor flattens the tree so that deep nesting does not deepen the call stack.
 */
#include "mdf/ixmlnode.h"

#include <algorithm>

#include "mdfhelper.h"
#include "xmlnode.h"

namespace mdf {

namespace {

// Writes the text with the five XML special characters escaped; other bytes pass unchanged.
void WriteEscaped(std::ostream& stream, const std::string& text) {
  // Unescaped runs are written in one call each. For "a<b", the output is "a", then "&lt;", then
  // "b".
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&apos;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: continue;
    }
    stream.write(text.data() + start, static_cast<std::streamsize>(i - start));
    stream << entity;
    start = i + 1;
  }
  stream.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
}

// Each level adds two spaces.
void WriteIndent(std::ostream& stream, size_t level) {
  for (size_t i = 0; i < level; ++i) {
    stream << "  ";
  }
}

}  // namespace

// The tag is trimmed at construction, so padded input still matches later lookups.
IXmlNode::IXmlNode(const std::string& tag) : tag_(tag) { Trim(tag_); }

IXmlNode::~IXmlNode() {
  // Children are detached and dropped from an explicit work list; each dropped node has no
  // children left, so its own destructor does not descend.
  NodeList pending = std::move(node_list_);
  while (!pending.empty()) {
    std::unique_ptr<IXmlNode> node = std::move(pending.back());
    pending.pop_back();
    if (!node) {
      continue;
    }
    for (auto& child : node->node_list_) {
      pending.push_back(std::move(child));
    }
    node->node_list_.clear();
  }
}

// The list is appended to and never cleared, and null children are skipped.
void IXmlNode::ChildList(std::vector<IXmlNode*>& list) const {
  for (const auto& node : node_list_) {
    if (node) {
      list.push_back(node.get());
    }
  }
}

// This returns the first direct child with a matching tag and does not recurse.
IXmlNode* IXmlNode::FindNode(const std::string& tag) const {
  for (const auto& node : node_list_) {
    if (node && node->IsTagName(tag)) {
      return node.get();
    }
  }
  return nullptr;
}

IXmlNode* IXmlNode::FindNode(const std::string& tag, const std::string& key,
                             const std::string& value) const {
  for (const auto& node : node_list_) {
    if (node && node->IsTagName(tag) && node->HasAttribute(key, value)) {
      return node.get();
    }
  }
  return nullptr;
}

IXmlNode* IXmlNode::AddNode(const std::string& tag) {
  auto node = CreateNode(tag);
  IXmlNode* added = node.get();
  AddNode(std::move(node));
  return added;
}

IXmlNode* IXmlNode::AddUniqueNode(const std::string& tag) {
  IXmlNode* node = FindNode(tag);
  return node != nullptr ? node : AddNode(tag);
}

// The key and value are both compared without regard to case. A new node gets the attribute as
// given.
IXmlNode* IXmlNode::AddUniqueNode(const std::string& tag, const std::string& key,
                                  const std::string& value) {
  IXmlNode* node = FindNode(tag, key, value);
  if (node == nullptr) {
    node = AddNode(tag);
    node->SetAttribute(key, value);
  }
  return node;
}

void IXmlNode::AddNode(std::unique_ptr<IXmlNode> node) { node_list_.push_back(std::move(node)); }

// Attribute values are single-quoted. A node with no non-null children writes "<tag/>" if its
// value is empty, or "<a>x&amp;y</a>" for value "x&y". Once there are children, the value is not
// written.
void IXmlNode::Write(std::ostream& stream, size_t level) const {
  WriteIndent(stream, level);
  stream << '<' << tag_;
  for (const auto& [key, value] : attribute_list_) {
    stream << ' ' << key << "='";
    WriteEscaped(stream, value);
    stream << '\'';
  }
  const bool has_children = std::any_of(node_list_.begin(), node_list_.end(),
                                        [](const auto& node) { return node != nullptr; });
  if (!has_children) {
    if (value_.empty()) {
      stream << "/>\n";
    } else {
      stream << '>';
      WriteEscaped(stream, value_);
      stream << "</" << tag_ << ">\n";
    }
    return;
  }
  stream << ">\n";
  for (const auto& node : node_list_) {
    if (node) {
      node->Write(stream, level + 1);
    }
  }
  WriteIndent(stream, level);
  stream << "</" << tag_ << ">\n";
}

std::unique_ptr<IXmlNode> IXmlNode::CreateNode(const std::string& tag) const {
  return std::make_unique<XmlNode>(tag);
}

bool IXmlNode::IsTagName(const std::string& tag) const {
  // "ho:name" matches both "name" and "HO:NAME". Only the text after the first colon is compared.
  if (CompareNoCase(tag.c_str(), tag_.c_str()) == 0) {
    return true;
  }
  const size_t colon = tag_.find(':');
  return colon != std::string::npos && CompareNoCase(tag.c_str(), tag_.c_str() + colon + 1) == 0;
}

bool IXmlNode::HasAttribute(const std::string& key, const std::string& value) const {
  return std::any_of(attribute_list_.begin(), attribute_list_.end(), [&](const auto& attribute) {
    return CompareNoCase(attribute.first.c_str(), key.c_str()) == 0 &&
           CompareNoCase(attribute.second.c_str(), value.c_str()) == 0;
  });
}

std::string IXmlNode::Attribute(const std::string& key, const char* default_value) const {
  // A null default becomes an empty string.
  return Attribute<std::string>(key, default_value != nullptr ? default_value : "");
}

void IXmlNode::DeleteNode(const std::string& tag) {
  // This removes every direct child with a matching tag, not just the first.
  node_list_.erase(std::remove_if(node_list_.begin(), node_list_.end(),
                                  [&](const auto& node) { return node && node->IsTagName(tag); }),
                   node_list_.end());
}

void IXmlNode::DeleteNode(const IXmlNode* node) {
  if (node == nullptr) {
    return;
  }
  // Matching is by pointer identity. The child is destroyed and the pointer becomes invalid.
  auto found = std::find_if(node_list_.begin(), node_list_.end(),
                            [node](const auto& child) { return child.get() == node; });
  if (found != node_list_.end()) {
    node_list_.erase(found);
  }
}

void IXmlNode::AppendText(const char* data, int length) {
  if (data == nullptr || length <= 0) {
    return;
  }
  const char* end = data + length;
  // Embedded NUL bytes are dropped, so "ab\0c" with length 4 appends "abc". Repeated calls
  // accumulate text in value_.
  while (data < end) {
    const char* zero = std::find(data, end, '\0');
    value_.append(data, zero);
    data = zero == end ? end : zero + 1;
  }
}

void IXmlNode::SetAttributes(const char** list) {
  attribute_list_.clear();
  if (list == nullptr) {
    return;
  }
  // The list alternates keys and values and ends with a null entry. A trailing key without a value
  // is ignored.
  for (size_t i = 0; list[i] != nullptr && list[i + 1] != nullptr; i += 2) {
    InsertAttribute(list[i], list[i + 1]);
  }
}

std::string IXmlNode::TrimmedValue() const {
  std::string text = value_;
  Trim(text);
  return text;
}

bool IXmlNode::FindAttribute(const std::string& key, std::string& text) const {
  for (const auto& [name, value] : attribute_list_) {
    // The first key that matches without regard to case wins, and its value is returned trimmed.
    if (CompareNoCase(name.c_str(), key.c_str()) == 0) {
      text = value;
      Trim(text);
      return true;
    }
  }
  return false;
}

void IXmlNode::InsertAttribute(const std::string& key, const std::string& value) {
  attribute_list_.emplace(key, value);
}

}  // namespace mdf

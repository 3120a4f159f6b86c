#pragma once
// One element of an XML document: tag, character data, attributes and owned child elements.
#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace mdf {

class IXmlNode {
 public:
  // Attributes, keys unique under exact comparison. Kept in key order so that written XML
  // does not depend on hashing.
  using AttributeList = std::map<std::string, std::string>;
  using NodeList = std::vector<std::unique_ptr<IXmlNode>>;

  explicit IXmlNode(const std::string& tag);
  // Destroys the subtree without recursion, so a tree of any depth is safe to drop.
  virtual ~IXmlNode();

  IXmlNode(const IXmlNode&) = delete;
  IXmlNode& operator=(const IXmlNode&) = delete;

  // Appends the non-null children in order; the list is not cleared first.
  virtual void ChildList(std::vector<IXmlNode*>& list) const;
  virtual IXmlNode* FindNode(const std::string& tag) const;
  virtual IXmlNode* FindNode(const std::string& tag, const std::string& key,
                             const std::string& value) const;
  virtual IXmlNode* AddNode(const std::string& tag);
  virtual IXmlNode* AddUniqueNode(const std::string& tag);
  virtual IXmlNode* AddUniqueNode(const std::string& tag, const std::string& key,
                                  const std::string& value);
  virtual void AddNode(std::unique_ptr<IXmlNode> node);
  virtual void Write(std::ostream& stream, size_t level) const;
  virtual std::unique_ptr<IXmlNode> CreateNode(const std::string& tag) const;

  // Tag equal ignoring ASCII case, also after a namespace prefix of this element's tag.
  bool IsTagName(const std::string& tag) const;
  // Some attribute with this key and value, both compared ignoring ASCII case.
  bool HasAttribute(const std::string& key, const std::string& value) const;

  const std::string& Tag() const { return tag_; }
  void Tag(const std::string& tag) { tag_ = tag; }
  const AttributeList& Attributes() const { return attribute_list_; }

  void Value(const std::string& text) { value_ = text; }
  void Value(const char* text) { value_ = text != nullptr ? text : ""; }
  void Value(bool flag) { value_ = flag ? "true" : "false"; }
  // The trimmed character data; a number type reads it with a stream starting from zero.
  template <typename T>
  T Value() const;

  // The trimmed value of the first attribute whose key matches ignoring case, else the default.
  template <typename T>
  T Attribute(const std::string& key, const T& default_value) const;
  std::string Attribute(const std::string& key, const char* default_value) const;

  // Adds the attribute unless one with exactly this key exists: never overwrites.
  template <typename T>
  void SetAttribute(const std::string& key, const T& value);

  void DeleteNode(const std::string& tag);
  void DeleteNode(const IXmlNode* node);

  // Reader support: appends character data (zero bytes left out) and sets the attributes from
  // a null-ended list of alternating keys and values.
  void AppendText(const char* data, int length);
  void SetAttributes(const char** list);

 protected:
  std::string tag_;
  std::string value_;
  AttributeList attribute_list_;
  NodeList node_list_;

 private:
  std::string TrimmedValue() const;
  // The trimmed value of the first attribute whose key matches; false when there is none.
  bool FindAttribute(const std::string& key, std::string& text) const;
  void InsertAttribute(const std::string& key, const std::string& value);
};

template <typename T>
T IXmlNode::Value() const {
  if constexpr (std::is_same_v<T, std::string>) {
    return TrimmedValue();
  } else {
    T value{};
    std::istringstream in(TrimmedValue());
    in >> value;
    return value;
  }
}

template <typename T>
T IXmlNode::Attribute(const std::string& key, const T& default_value) const {
  std::string text;
  if (!FindAttribute(key, text)) {
    return default_value;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    return text;
  } else {
    T value{};
    std::istringstream in(text);
    in >> value;
    return value;
  }
}

template <typename T>
void IXmlNode::SetAttribute(const std::string& key, const T& value) {
  std::ostringstream text;
  if constexpr (std::is_same_v<T, bool>) {
    text << (value ? "true" : "false");
  } else {
    text << value;
  }
  InsertAttribute(key, text.str());
}

}  // namespace mdf

#pragma once
// Channel-hierarchy block ("##CH"): one level of a logical channel tree with element
// references to data groups, channel groups and channels. Owns its child levels.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "interfaceblock.h"
#include "mdf/ichannelhierarchy.h"
#include "mdfblock.h"
#include "positionset.h"

namespace mdf::detail {

class BlockIndex;

class Ch4Block : public MetaDataInterfaceBlock<IChannelHierarchy> {
 public:
  Ch4Block();
  ~Ch4Block() override;

  void ListProperties(PropertyList& dest) const override;
  // The children's trees first, then this block and its comment.
  MdfBlock* Find(int64_t position) const override;
  // Reads the block and its whole subtree, each CH block once (see ReadTree).
  uint64_t Read(std::streambuf& buffer) override;
  // Reads the chain that starts at `first` into the empty list, with every subtree. Each CH
  // block is read once per file position: a chain that reaches a block already read (a loop,
  // or a second path from another parent) ends there, and one warning says how often that
  // happened. A tree deeper than kMaxDepth is cut the same way.
  static void ReadTree(std::streambuf& buffer, MdfBlock& parent, int64_t first,
                       std::vector<std::unique_ptr<Ch4Block>>& list);
  // A new block is written with its children; a block on disk only writes new children.
  uint64_t Write(std::streambuf& buffer) override;

  void Name(const std::string& name) override { name_ = name; }
  const std::string& Name() const override { return name_; }
  void Type(uint8_t type) override { type_ = type; }
  uint8_t Type() const override { return type_; }
  void Description(const std::string& description) override;
  std::string Description() const override { return CommentText(); }
  void AddElementLink(const ChannelReference& element) override {
    element_list_.push_back(element);
  }
  const std::vector<ChannelReference>& ElementLinks() const override { return element_list_; }
  IChannelHierarchy* CreateChannelHierarchy() override;
  std::vector<IChannelHierarchy*> ChannelHierarchies() const override;

  // Turns the element links of this block and its subtree into references; a link that
  // names no block of the right kind gives null.
  void FindReferencedBlocks(const BlockIndex& index);
  // Adds this block and its subtree to the index.
  void AddToIndex(BlockIndex& index);
  // After the referenced blocks are written: patches element links written as 0, in the
  // whole subtree.
  void UpdateReferenceLinks(std::streambuf& buffer);

  uint32_t NofElements() const { return nof_elements_; }
  static constexpr size_t kMaxDepth = 256;

 private:
  // What one tree read has seen: every CH position, and the chains cut short.
  struct TreeRead {
    PositionSet seen;
    uint64_t cuts = 0;
    int64_t first_cut = 0;
  };
  static void ReadChain(std::streambuf& buffer, MdfBlock& parent, int64_t first,
                        std::vector<std::unique_ptr<Ch4Block>>& list, TreeRead& tree, size_t depth);
  static void ReportCuts(const TreeRead& tree);
  uint64_t ReadNested(std::streambuf& buffer, TreeRead& tree, size_t depth);
  // Elements the block's links can hold.
  uint64_t ElementLinkCount() const;

  uint32_t nof_elements_ = 0;
  uint8_t type_ = 0;
  SharedText name_;
  std::vector<std::unique_ptr<Ch4Block>> ch_list_;
  std::vector<ChannelReference> element_list_;
};

}  // namespace mdf::detail

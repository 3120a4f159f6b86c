#pragma once
// The lists of child blocks that a block owns: adopting a child, handing the list out through
// the children's interface and searching the children's trees by file position.
#include <cstdint>
#include <memory>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

// Makes the child one of the parent's and appends it to the list; returns it. A null child
// is ignored.
template <typename T>
T* AdoptChild(MdfBlock& parent, std::vector<std::unique_ptr<T>>& list, std::unique_ptr<T> child) {
  if (!child) return nullptr;
  child->InitFromParent(&parent);
  list.push_back(std::move(child));
  return list.back().get();
}

// The children as the interface they implement, in list order.
template <typename Interface, typename Pointer>
std::vector<Interface*> InterfaceList(const std::vector<Pointer>& list) {
  std::vector<Interface*> interfaces;
  interfaces.reserve(list.size());
  for (const auto& child : list) interfaces.push_back(child.get());
  return interfaces;
}

// The block at the position in the tree of a child held alone or of a list of children;
// null children are skipped.
template <typename Pointer>
MdfBlock* FindInChild(const Pointer& child, int64_t position) {
  return child ? child->Find(position) : nullptr;
}

template <typename Pointer>
MdfBlock* FindInChild(const std::vector<Pointer>& list, int64_t position) {
  for (const auto& child : list) {
    if (MdfBlock* found = FindInChild(child, position); found != nullptr) return found;
  }
  return nullptr;
}

// The same over several children and lists, searched in argument order.
template <typename... Children>
MdfBlock* FindInChildren(int64_t position, const Children&... children) {
  MdfBlock* found = nullptr;
  static_cast<void>((((found = FindInChild(children, position)) != nullptr) || ...));
  return found;
}

}  // namespace mdf::detail

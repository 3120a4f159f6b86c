// Sorted directory listing: an AA tree (balanced by node levels) over a growable node array.
#include "runtime/fsys.h"

#include <stdlib.h>
#include <string.h>

namespace {

fsys_listing_node* node_at(const fsys_listing* l, int32_t i) { return &l->nodes[i]; }

// A fresh node slot: from the free chain first, else the next unused slot, growing the array
// when all are in use. 0 when memory is short.
int32_t allocate_node(fsys_listing* l) {
  if (l->free_head) {
    int32_t i = l->free_head;
    l->free_head = node_at(l, i)->right;
    return i;
  }
  if (l->used == l->capacity) {
    int64_t capacity = (int64_t)l->capacity * 3 / 2 + 4;
    if (capacity > INT32_MAX - 1) return 0;
    fsys_listing_node* nodes =
        (fsys_listing_node*)realloc(l->nodes, (size_t)(capacity + 1) * sizeof(fsys_listing_node));
    if (!nodes) return 0;
    l->nodes = nodes;
    l->capacity = (int32_t)capacity;
    memset(&l->nodes[0], 0, sizeof(fsys_listing_node));
  }
  return ++l->used;
}

void release_node(fsys_listing* l, int32_t i) {
  fsys_listing_node* n = node_at(l, i);
  sstr_drop(&n->name);
  n->left = 0;
  n->right = l->free_head;
  l->free_head = i;
}

// When the left child has the node's level, rotate it up.
int32_t skew(fsys_listing* l, int32_t t) {
  fsys_listing_node* n = node_at(l, t);
  int32_t left = n->left;
  if (left && node_at(l, left)->level == n->level) {
    n->left = node_at(l, left)->right;
    node_at(l, left)->right = t;
    return left;
  }
  return t;
}

// When the right child's right child has the node's level, rotate the right child up a level.
int32_t split(fsys_listing* l, int32_t t) {
  fsys_listing_node* n = node_at(l, t);
  int32_t right = n->right;
  if (right && node_at(l, right)->right &&
      node_at(l, node_at(l, right)->right)->level == n->level) {
    n->right = node_at(l, right)->left;
    node_at(l, right)->left = t;
    node_at(l, right)->level++;
    return right;
  }
  return t;
}

// Inserts node `fresh` below t; sets *duplicate when the name exists. Returns the new subtree root.
int32_t insert_at(fsys_listing* l, int32_t t, int32_t fresh, bool* duplicate) {
  if (!t) return fresh;
  int c = strcmp(sstr_cstr(&node_at(l, fresh)->name), sstr_cstr(&node_at(l, t)->name));
  if (c == 0) {
    *duplicate = true;
    return t;
  }
  if (c < 0)
    node_at(l, t)->left = insert_at(l, node_at(l, t)->left, fresh, duplicate);
  else
    node_at(l, t)->right = insert_at(l, node_at(l, t)->right, fresh, duplicate);
  return split(l, skew(l, t));
}

}  // namespace

bool fsys_listing_insert(fsys_listing* l, const char* name, int64_t len,
                         const fsys_stat_info* value) {
  int32_t i = allocate_node(l);
  if (!i) return false;
  fsys_listing_node* n = node_at(l, i);
  n->left = n->right = 0;
  n->level = 1;
  n->name = sstr{};
  n->value = *value;
  if (!sstr_assign(&n->name, name, len)) {
    release_node(l, i);
    return false;
  }
  bool duplicate = false;
  l->root = insert_at(l, l->root, i, &duplicate);
  if (duplicate)
    release_node(l, i);
  else
    l->count++;
  return true;
}

const fsys_listing_node* fsys_listing_find(const fsys_listing* l, const char* name) {
  int32_t t = l->root;
  while (t) {
    int c = strcmp(name, sstr_cstr(&node_at(l, t)->name));
    if (c == 0) return node_at(l, t);
    t = c < 0 ? node_at(l, t)->left : node_at(l, t)->right;
  }
  return nullptr;
}

void fsys_listing_free_nodes(fsys_listing* l, int32_t node) {
  if (!node) return;
  fsys_listing_node* n = node_at(l, node);
  fsys_listing_free_nodes(l, n->left);
  fsys_listing_free_nodes(l, n->right);
  sstr_drop(&n->name);
}

void fsys_listing_free(fsys_listing* l) {
  if (!l) return;
  if (l->nodes) fsys_listing_free_nodes(l, l->root);
  free(l->nodes);
  *l = fsys_listing{};
}

bool fsys_entry_copy(fsys_listing_node* dst, const fsys_listing_node* src) {
  sstr name{};
  if (!sstr_assign(&name, sstr_cstr(&src->name), sstr_len(&src->name))) return false;
  dst->name = name;
  dst->value = src->value;
  return true;
}

void fsys_listing_iter_init(fsys_listing_iter* it, const fsys_listing* listing) {
  it->listing = listing;
  it->depth = 0;
  it->node = listing && listing->nodes ? listing->root : 0;
}

const fsys_listing_node* fsys_listing_iter_next(fsys_listing_iter* it) {
  if (!it->listing) return nullptr;
  const fsys_listing* l = it->listing;
  while (it->node) {
    it->stack[it->depth++] = it->node;
    it->node = node_at(l, it->node)->left;
  }
  if (it->depth == 0) return nullptr;
  int32_t t = it->stack[--it->depth];
  it->node = node_at(l, t)->right;
  return node_at(l, t);
}

void fsys_listing_iter_free(fsys_listing_iter* it) {
  it->listing = nullptr;
  it->depth = 0;
  it->node = 0;
}

#pragma once
// The name tree of the mounts that keep their own files (memory and zip):
// full paths hashed into chains (64 at first, four times as many whenever
// the nodes pass two per chain), each directory with its child list.
// It has no lock: the owning mount locks around every call, lookups included
// (a hit moves the node to the head of its chain).
#include <string>
#include <string_view>

#include "qts/runtime.h"

namespace qio {

struct Path_Node {
  std::string path;  // full path inside the mount
  Path_Node* next = nullptr;     // hash chain
  Path_Node* child = nullptr;    // first child, most recently added first
  Path_Node* sibling = nullptr;  // next child of the same parent
  bool is_dir = false;
};

struct Path_Tree {
  static constexpr size_t BUCKET_COUNT = 64;  // chains of a new tree
  Path_Node* root = nullptr;
  Path_Node** buckets = nullptr;
  size_t bucket_count = 0;  // a power of two
  size_t count = 0;         // nodes in the chains
};

bool path_tree_init(Path_Tree* tree);
Path_Node* path_tree_find(Path_Tree* tree, std::string_view path);
Path_Node* path_tree_add(Path_Tree* tree, std::string_view path, bool is_dir);
bool path_tree_remove(Path_Tree* tree, std::string_view path);
void path_tree_fini(Path_Tree* tree);

// A copy of path, in the given allocator, with every backslash turned into "/".
std::string_view path_to_forward_slashes(std::string_view path, Allocator allocator);
std::string path_to_forward_slashes(std::string_view path);

// The path cleaned by its text alone: repeated "/" become one, "." elements
// go, ".." takes the element before it away (above the root it is dropped
// after a leading "/" and kept in a relative path), a trailing "/" goes, and
// an empty result is ".". The result lives in the temporary allocator.
std::string_view path_clean(std::string_view path);

}  // namespace qio

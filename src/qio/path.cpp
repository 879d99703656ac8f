/*
 * Builds and searches the hashed name tree, and rewrites path text. Each node hangs in two
 * structures at once: a hash chain, which lookups walk, and its parent's child list. The root
 * stands outside the chains, so lookups answer it directly and teardown deletes it separately.
 * Adding a path first finds or makes its parents, then links the node and may enlarge the table;
 * removal rebuilds the whole tree. The text functions at the end never touch a tree.
 */
#include "qio/path.h"

#include <cstring>
#include <new>

#include "qts/hash.h"

namespace qio {

namespace {

// The mask picks a chain only because the count is a power of two; starting at 64 and multiplying
// by four keeps it one.
size_t bucket_of(const Path_Tree* tree, std::string_view path) { return qts::fnv64(path) & (tree->bucket_count - 1); }

// Spreads the nodes over four times as many chains; without the memory for
// them the chains stay as they are, only longer.
void grow(Path_Tree* tree) {
  const size_t count = tree->bucket_count * 4;
  Path_Node** buckets = new (std::nothrow) Path_Node*[count]();
  if (!buckets) return;
  Path_Node** old = tree->buckets;
  const size_t old_count = tree->bucket_count;
  // The new table and count go in before relinking, since bucket_of masks with the tree's current
  // count.
  tree->buckets = buckets;
  tree->bucket_count = count;
  for (size_t b = 0; b < old_count; ++b) {
    for (Path_Node* n = old[b]; n;) {
      Path_Node* next = n->next;
      Path_Node** head = &buckets[bucket_of(tree, n->path)];
      n->next = *head;
      *head = n;
      n = next;
    }
  }
  delete[] old;
}

}  // namespace

bool path_tree_init(Path_Tree* tree) {
  tree->buckets = new (std::nothrow) Path_Node*[Path_Tree::BUCKET_COUNT]();
  tree->root = new (std::nothrow) Path_Node;
  if (!tree->buckets || !tree->root) {
    delete[] tree->buckets;
    delete tree->root;
    *tree = Path_Tree{};
    return false;
  }
  tree->root->is_dir = true;
  tree->bucket_count = Path_Tree::BUCKET_COUNT;
  tree->count = 0;
  return true;
}

Path_Node* path_tree_find(Path_Tree* tree, std::string_view path) {
  if (path.empty() || path == ".") return tree->root;
  Path_Node** head = &tree->buckets[bucket_of(tree, path)];
  Path_Node* prev = nullptr;
  for (Path_Node* n = *head; n; prev = n, n = n->next) {
    if (n->path == path) {
      if (prev) {  // move to front
        prev->next = n->next;
        n->next = *head;
        *head = n;
      }
      return n;
    }
  }
  return nullptr;
}

// An existing node is returned as it is, its is_dir unchanged. Adding "a/b/c" to an empty tree
// also makes "a" and "a/b" as directories; if memory runs out midway, the parents already made
// stay.
Path_Node* path_tree_add(Path_Tree* tree, std::string_view path, bool is_dir) {
  if (Path_Node* found = path_tree_find(tree, path)) return found;
  Path_Node* parent = tree->root;
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) {
    std::string_view up = path.substr(0, slash);
    parent = path_tree_find(tree, up);
    if (!parent) parent = path_tree_add(tree, up, true);
    if (!parent) return nullptr;
  }
  Path_Node* node = new (std::nothrow) Path_Node;
  if (!node) return nullptr;
  try {
    node->path.assign(path);
  } catch (const std::bad_alloc&) {
    delete node;
    return nullptr;
  }
  // The chain is looked up only now: adding a parent above may have grown the table and freed the
  // old one.
  Path_Node** head = &tree->buckets[bucket_of(tree, path)];
  node->next = *head;
  node->sibling = parent->child;
  node->is_dir = is_dir;
  *head = node;
  parent->child = node;
  // With 64 chains, the 129th node triggers growth to 256.
  if (++tree->count > 2 * tree->bucket_count) grow(tree);
  return node;
}

// Every node is made anew, so Path_Node pointers taken earlier dangle after success. On failure
// the old tree is left intact; a path that was not there still gives true.
bool path_tree_remove(Path_Tree* tree, std::string_view path) {
  Path_Tree fresh;
  if (!path_tree_init(&fresh)) return false;
  for (size_t b = 0; b < tree->bucket_count; ++b) {
    for (Path_Node* n = tree->buckets[b]; n; n = n->next) {
      if (n->path == path) continue;
      if (!path_tree_add(&fresh, n->path, n->is_dir)) {
        path_tree_fini(&fresh);
        return false;
      }
    }
  }
  path_tree_fini(tree);
  *tree = fresh;
  return true;
}

void path_tree_fini(Path_Tree* tree) {
  if (tree->buckets) {
    for (size_t b = 0; b < tree->bucket_count; ++b) {
      Path_Node* n = tree->buckets[b];
      while (n) {
        Path_Node* next = n->next;
        delete n;
        n = next;
      }
    }
  }
  delete[] tree->buckets;
  delete tree->root;
  *tree = Path_Tree{};
}

std::string_view path_to_forward_slashes(std::string_view path, Allocator allocator) {
  char* p = static_cast<char*>(allocator.alloc(path.size() + 1, 1));
  if (!p) return {};
  for (size_t i = 0; i < path.size(); ++i) p[i] = path[i] == '\\' ? '/' : path[i];
  p[path.size()] = '\0';
  return {p, path.size()};
}

std::string path_to_forward_slashes(std::string_view path) {
  std::string s(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string_view path_clean(std::string_view path) {
  const bool rooted = path.starts_with('/');
  // The result is never longer than the path, or than "." for an empty one.
  char* out = static_cast<char*>(temp_alloc(path.size() + 2, 1));
  size_t n = 0;
  if (rooted) out[n++] = '/';
  const size_t floor = n;  // ".." never removes below this
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // For "a/b/.." the kept text is "a/b" with its last slash at 1, so n drops from 3 to 1,
      // leaving "a". In "../.." the tail is itself "..", so the second one is appended instead.
      std::string_view kept(out + floor, n - floor);
      size_t last = kept.rfind('/');
      std::string_view tail = last == std::string_view::npos ? kept : kept.substr(last + 1);
      if (!kept.empty() && tail != "..") {
        n = last == std::string_view::npos ? floor : floor + last;
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    // At the floor no separator is due: the text is either empty or just the leading "/".
    if (n > floor) out[n++] = '/';
    element.copy(out + n, element.size());
    n += element.size();
  }
  if (n == 0) out[n++] = '.';
  out[n] = '\0';
  return {out, n};
}

}  // namespace qio

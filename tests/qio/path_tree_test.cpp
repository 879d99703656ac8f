/*
 * Checks the path tree and the slash conversion on small cases with known answers, plus one large
 * tree. A node is linked twice: child and sibling form the directory hierarchy, while next forms
 * the hash chains that lookups search. path_tree_init comes before the first add or find, and the
 * Tree helper pairs it with path_tree_fini. Adding creates missing ancestors and enlarges the
 * bucket array as the tree fills, and finding moves the hit to the front of its chain, so both
 * change the tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qio/path.h"

namespace {

// Nodes hold full paths, so a child of "a" appears as "a/b", not "b".
std::vector<std::string> children(qio::Path_Node* n) {
  std::vector<std::string> out;
  for (qio::Path_Node* c = n->child; c; c = c->sibling) out.push_back(c->path);
  return out;
}

// Finishes the tree even when a test leaves early through ASSERT. The constructor uses EXPECT
// because ASSERT needs a function returning void.
struct Tree {
  qio::Path_Tree t;
  Tree() { EXPECT_TRUE(qio::path_tree_init(&t)); }
  ~Tree() { qio::path_tree_fini(&t); }
};

}  // namespace

TEST(PathTree, FindRootAndMissing) {
  Tree tr;
  // "/" is not another name for the root: it is missing until added, and then found like any other
  // path.
  struct Row {
    const char* path;
    bool is_root;
  } rows[] = {{"", true}, {".", true}, {"/", false}, {"a", false}};
  for (const Row& r : rows) {
    qio::Path_Node* n = qio::path_tree_find(&tr.t, r.path);
    if (r.is_root)
      EXPECT_EQ(n, tr.t.root) << r.path;
    else
      EXPECT_EQ(n, nullptr) << r.path;
  }
  qio::path_tree_add(&tr.t, "/", false);
  EXPECT_NE(qio::path_tree_find(&tr.t, "/"), nullptr);
}

TEST(PathTree, AddCreatesAncestorsAsDirectories) {
  Tree tr;
  qio::Path_Node* c = qio::path_tree_add(&tr.t, "a/b/c", false);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->is_dir);
  qio::Path_Node* a = qio::path_tree_find(&tr.t, "a");
  qio::Path_Node* ab = qio::path_tree_find(&tr.t, "a/b");
  ASSERT_TRUE(a && ab);
  EXPECT_TRUE(a->is_dir);
  EXPECT_TRUE(ab->is_dir);
  EXPECT_EQ(children(tr.t.root), std::vector<std::string>{"a"});
  EXPECT_EQ(children(a), std::vector<std::string>{"a/b"});
  EXPECT_EQ(children(ab), std::vector<std::string>{"a/b/c"});
}

TEST(PathTree, ExistingPathKeepsItsKind) {
  Tree tr;
  qio::Path_Node* f = qio::path_tree_add(&tr.t, "f", false);
  // The second add returns the node already there and ignores the new is_dir argument.
  EXPECT_EQ(qio::path_tree_add(&tr.t, "f", true), f);
  EXPECT_FALSE(f->is_dir);
}

TEST(PathTree, ChildOfAFileAttachesToIt) {
  Tree tr;
  qio::Path_Node* a = qio::path_tree_add(&tr.t, "a", false);
  qio::path_tree_add(&tr.t, "a/b", false);
  // Adding below a file neither fails nor turns the file into a directory.
  EXPECT_FALSE(a->is_dir);
  EXPECT_EQ(children(a), std::vector<std::string>{"a/b"});
}

TEST(PathTree, NewestChildFirst) {
  Tree tr;
  // New nodes go to the front of the parent's list, so x, y, z come back as z, y, x.
  for (const char* p : {"x", "y", "z"}) qio::path_tree_add(&tr.t, p, false);
  EXPECT_EQ(children(tr.t.root), (std::vector<std::string>{"z", "y", "x"}));
}

TEST(PathTree, LeadingSlashSingleComponentHangsFromRoot) {
  Tree tr;
  qio::path_tree_add(&tr.t, "/top", true);
  // The slash stays in the stored path, and no "/" node is put between it and the root.
  EXPECT_EQ(children(tr.t.root), std::vector<std::string>{"/top"});
}

TEST(PathTree, RemoveCases) {
  struct Row {
    std::vector<std::pair<const char*, bool>> add;
    const char* remove;
    std::vector<std::pair<const char*, bool>> present;  // path, is_dir
    std::vector<const char*> absent;
  } rows[] = {
      // Not in the tree: an equal tree.
      {{{"a", false}, {"d/e", false}}, "zz", {{"a", false}, {"d", true}, {"d/e", false}}, {"zz"}},
      // A plain file goes.
      {{{"a", false}, {"b", false}}, "a", {{"b", false}}, {"a"}},
      // A directory that still has descendants comes back as a directory.
      {{{"a", false}, {"a/b", false}}, "a", {{"a", true}, {"a/b", false}}, {}},
      // An empty directory goes.
      {{{"d", true}, {"x", false}}, "d", {{"x", false}}, {"d"}},
  };
  for (const Row& r : rows) {
    Tree tr;
    for (auto& [p, dir] : r.add) qio::path_tree_add(&tr.t, p, dir);
    // The result is true even for a path that is not in the tree, as in the first row.
    EXPECT_TRUE(qio::path_tree_remove(&tr.t, r.remove));
    for (auto& [p, dir] : r.present) {
      qio::Path_Node* n = qio::path_tree_find(&tr.t, p);
      ASSERT_NE(n, nullptr) << "after removing " << r.remove << ": " << p;
      // In the third row "a" was added as a file, yet it comes back as a directory because "a/b"
      // still needs an ancestor.
      EXPECT_EQ(n->is_dir, dir) << p;
    }
    for (const char* p : r.absent) EXPECT_EQ(qio::path_tree_find(&tr.t, p), nullptr) << p;
  }
}

TEST(PathTree, FindMovesHitToChainHead) {
  Tree tr;
  // Enough names that some bucket holds several.
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("n" + std::to_string(i));
  for (auto& n : names) qio::path_tree_add(&tr.t, n, false);
  for (auto& n : names) {
    qio::Path_Node* node = qio::path_tree_find(&tr.t, n);
    ASSERT_NE(node, nullptr);
    bool is_head = false;
    // Looking at the heads of all buckets spares the test from knowing the hash.
    for (size_t b = 0; b < tr.t.bucket_count; ++b) is_head |= tr.t.buckets[b] == node;
    EXPECT_TRUE(is_head) << n;
  }
}

// The chains multiply as the tree grows (an archive of 70,000 entries
// would otherwise search chains of a thousand names for each one it adds).
TEST(PathTree, ChainsGrowWithTheTree) {
  Tree tr;
  constexpr int COUNT = 20000;
  for (int i = 0; i < COUNT; ++i)
    ASSERT_NE(qio::path_tree_add(&tr.t, "d" + std::to_string(i % 9) + "/" + std::to_string(i), false), nullptr);
  // The nine directories d0 to d8 come on top of the 20000 files; the root is not counted.
  EXPECT_EQ(tr.t.count, size_t(COUNT + 9));
  // At most two nodes for each bucket on average: 20009 nodes need at least 10005 buckets.
  EXPECT_GE(tr.t.bucket_count * 2, tr.t.count);
  size_t longest = 0;
  for (size_t b = 0; b < tr.t.bucket_count; ++b) {
    size_t length = 0;
    for (qio::Path_Node* n = tr.t.buckets[b]; n; n = n->next) ++length;
    longest = std::max(longest, length);
  }
  // Leaves room for uneven hashing above that average of two.
  EXPECT_LT(longest, 32u);
  for (int i = 0; i < COUNT; ++i) {
    qio::Path_Node* n = qio::path_tree_find(&tr.t, "d" + std::to_string(i % 9) + "/" + std::to_string(i));
    ASSERT_NE(n, nullptr) << i;
    EXPECT_FALSE(n->is_dir);
  }
  size_t kids = 0;
  for (qio::Path_Node* c = qio::path_tree_find(&tr.t, "d4")->child; c; c = c->sibling) ++kids;
  // 20000 is 9 * 2222 + 2, so d0 and d1 get 2223 files and d4 gets 2222.
  EXPECT_EQ(kids, size_t(COUNT / 9));
  EXPECT_TRUE(qio::path_tree_remove(&tr.t, "d4/13"));
  EXPECT_EQ(qio::path_tree_find(&tr.t, "d4/13"), nullptr);
  // 13 and 22 both leave 4 when divided by 9, so this is a sibling that the removal must not
  // touch.
  EXPECT_NE(qio::path_tree_find(&tr.t, "d4/22"), nullptr);
}

TEST(PathTree, FiniLeavesEmptyTree) {
  // Not the Tree helper, whose destructor would call path_tree_fini a second time.
  qio::Path_Tree t;
  ASSERT_TRUE(qio::path_tree_init(&t));
  qio::path_tree_add(&t, "a/b", false);
  qio::path_tree_fini(&t);
  EXPECT_EQ(t.root, nullptr);
  EXPECT_EQ(t.buckets, nullptr);
}

TEST(PathToForwardSlashes, Cases) {
  // Backslashes are replaced one for one, so the leading pair in the last row stays a pair.
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"a\\b\\c", "a/b/c"}, {"a/b", "a/b"}, {"", ""}, {"\\\\srv\\x", "//srv/x"}};
  for (const Row& r : rows) {
    EXPECT_EQ(qio::path_to_forward_slashes(r.in), r.out);
    EXPECT_EQ(qio::path_to_forward_slashes(r.in, context().temp_allocator()), r.out);
  }
}

/*
 * Checks the undo history of a project: `undo::commit` appends a snapshot of the graph and answers
 * whether it did, and `undo::_undo` moves one entry back or forward and replaces the project's
 * graph with the one restored. The tests edit by moving a single node, so its x coordinate tells
 * which entry is current. They also compare the history's byte count with its entries, and its
 * version with the project's saved version.
 */
#include "project_fixture.h"

using namespace flamelux2;

namespace {

// Moves the graph's one node so that the next snapshot differs.
void edit(Project* p, double x) { p->graph->nodes.at(0)->pos = {x, 0}; }
double node_x(const Project* p) { return p->graph->nodes.at(0)->pos[0]; }

}  // namespace

class Undo_Test : public Project_Test {
 protected:
  void SetUp() override {
    Project_Test::SetUp();
    // `edit` and `node_x` reach the node with `at(0)`, which throws on an empty graph, so each
    // test relies on this node.
    add<nodes::Node_Simulation>();
  }
};

TEST_F(Undo_Test, UnchangedGraphAddsOneEntry) {
  EXPECT_TRUE(undo::commit(&project->undo, project->graph));
  EXPECT_FALSE(undo::commit(&project->undo, project->graph));
  EXPECT_EQ(project->undo.entries.size(), 1u);
}

TEST_F(Undo_Test, TrimmingKeepsTheNewestEntries) {
  undo::context_destroy(&project->undo);
  // A limit of 3 leaves four entries: the current one and three steps to undo.
  undo::context_init(&project->undo, 3);
  std::vector<uint32_t> hashes;
  std::vector<size_t> sizes;
  for (int i = 0; i < 6; ++i) {
    edit(project, i);
    ASSERT_TRUE(undo::commit(&project->undo, project->graph));
    hashes.push_back(undo::entry_hash(project->undo.entries.back()));
    sizes.push_back(project->undo.entries.back().data.size());
  }
  const undo::Undo_Context& u = project->undo;
  ASSERT_EQ(u.entries.size(), 4u);
  EXPECT_EQ(u.current, 3);
  int64_t sum = 0;
  for (size_t k = 0; k < 4; ++k) {
    // Six commits with four kept drop the two oldest, so entry k is commit k + 2: entry 0 holds x
    // = 2 and entry 3 holds x = 5.
    EXPECT_EQ(undo::entry_hash(u.entries[k]), hashes[k + 2]);
    sum += int64_t(sizes[k + 2]);
  }
  EXPECT_EQ(u.total_bytes, sum);
}

// Each undo or redo step builds the graph anew: a node's id finds the new
// graph's node, never the one it replaced.
TEST_F(Undo_Test, IdsFindTheRestoredGraphsNodes) {
  const uint64_t id = project->graph->nodes.at(0)->id;
  for (int i = 1; i <= 2; ++i) {
    edit(project, i);
    ASSERT_TRUE(undo::commit(&project->undo, project->graph));
  }
  for (const int step : {-1, +1}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(undo::_undo(&project->undo, &project->graph, step));
    ASSERT_EQ(project->graph->nodes.size(), 1u);
    // The graph pointer is read again after the step, because `_undo` receives its address and
    // puts another graph there.
    EXPECT_EQ(graph::find_node_by_id(project->graph, id), project->graph->nodes[0]);
    EXPECT_EQ(node_x(project), step < 0 ? 1 : 2);
  }
}

TEST_F(Undo_Test, UndoRedoAndCommitAfterUndo) {
  for (int i = 0; i < 4; ++i) {
    edit(project, i);
    ASSERT_TRUE(undo::commit(&project->undo, project->graph));
  }
  project->graph->active_node_id = 12345;  // kept even though no node has it
  ASSERT_TRUE(undo::_undo(&project->undo, &project->graph, -1));
  ASSERT_TRUE(undo::_undo(&project->undo, &project->graph, -1));
  EXPECT_EQ(node_x(project), 1);
  EXPECT_EQ(project->graph->active_node_id, 12345u);
  // The active node id was set after the last commit, yet it does not make the graph count as
  // changed.
  EXPECT_FALSE(undo::commit(&project->undo, project->graph)) << "the graph is the current entry's";
  EXPECT_TRUE(undo::_undo(&project->undo, &project->graph, +1));
  EXPECT_EQ(node_x(project), 2);
  ASSERT_TRUE(undo::_undo(&project->undo, &project->graph, -1));

  // The current entry is index 1 of four here. Committing from it discards the two entries ahead,
  // leaving x = 0, 1 and 10, so there is nothing to redo and the byte count must shrink by the
  // discarded data.
  edit(project, 10);
  ASSERT_TRUE(undo::commit(&project->undo, project->graph));
  EXPECT_EQ(project->undo.entries.size(), 3u);
  EXPECT_EQ(project->undo.current, 2);
  EXPECT_FALSE(undo::_undo(&project->undo, &project->graph, +1));
  int64_t sum = 0;
  for (const undo::Undo_Entry& e : project->undo.entries) sum += int64_t(e.data.size());
  EXPECT_EQ(project->undo.total_bytes, sum);

  ASSERT_TRUE(undo::_undo(&project->undo, &project->graph, -1));
  ASSERT_TRUE(undo::_undo(&project->undo, &project->graph, -1));
  EXPECT_FALSE(undo::_undo(&project->undo, &project->graph, -1));
  EXPECT_EQ(project->undo.current, 0);
  EXPECT_EQ(node_x(project), 0);
}

// Whether the project counts as changed after a save and a sequence of steps.
TEST_F(Undo_Test, UnsavedChanges) {
  enum Step { Undo, Redo, Edit_Commit };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    bool unsaved;
  } rows[] = {
      {"undo", {Undo}, true},
      {"undo redo", {Undo, Redo}, false},
      {"undo, edit, commit", {Undo, Edit_Commit}, true},
      {"undo, edit, commit, undo", {Undo, Edit_Commit, Undo}, true},
  };
  for (const Row& r : rows) {
    undo::context_clear(&project->undo);
    for (int i = 0; i < 3; ++i) {
      // Positions from 100 up stay clear of the 1 that a row's own edit uses, so that commit
      // always finds a difference.
      edit(project, 100 + i);
      ASSERT_TRUE(undo::commit(&project->undo, project->graph));
    }
    project->saved_version = project->undo.version;  // saved at the last entry
    double x = 0;
    for (Step s : r.steps) {
      if (s == Edit_Commit) {
        edit(project, x += 1);
        ASSERT_TRUE(undo::commit(&project->undo, project->graph));
      } else {
        ASSERT_TRUE(undo::_undo(&project->undo, &project->graph, s == Undo ? -1 : +1));
      }
    }
    // After "undo, edit, commit" the history again has three entries with the last one current,
    // just as when saved. Only the version tells the two states apart, so comparing indices would
    // miss the change.
    EXPECT_EQ(project_has_unsaved_changes(project), r.unsaved) << r.name;
  }
}

TEST_F(Undo_Test, FullHistoryNeverReturnsToTheSavedState) {
  undo::context_destroy(&project->undo);
  undo::context_init(&project->undo, 128);
  // With a limit of 128, these 129 commits fill the history. Each later commit drops the oldest
  // entry, so the entry count and current index stand still while the version must keep differing
  // from the saved one.
  for (int i = 0; i < 129; ++i) {
    edit(project, i);
    ASSERT_TRUE(undo::commit(&project->undo, project->graph));
  }
  project->saved_version = project->undo.version;
  for (int i = 0; i < 200; ++i) {
    // Alternating between 1000 and 1001 makes each graph differ from the one before it, without
    // which `commit` would add nothing.
    edit(project, 1000 + (i % 2));
    ASSERT_TRUE(undo::commit(&project->undo, project->graph));
    ASSERT_TRUE(project_has_unsaved_changes(project)) << i;
  }
}

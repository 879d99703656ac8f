#pragma once
// The undo history: whole-graph snapshots in the project-file format. Undo
// and redo rebuild the graph from another snapshot.
#include <cstdint>
#include <span>
#include <vector>

#include "qts/runtime.h"
#include "serialize/format.h"

namespace graph {
struct Graph_Context;
}

namespace undo {

struct Undo_Entry {
  std::span<uint8_t> data;                   // owned, from the context's allocator
  const serialize::Header* header = nullptr;  // start of `data`; read through `entry_hash`
};

struct Undo_Context {
  Allocator allocator{};
  std::vector<Undo_Entry> entries;  // oldest first
  int64_t current = -1;             // the entry that matches the graph
  // The serial of the entry at `current`; 0 while there is none. Every entry
  // added takes a serial that was never used before, so returning to a saved
  // state is recognised and an edit after an undo never looks saved.
  int64_t version = 0;
  double last_change_time = 0;  // UI seconds, set by the caller
  // Set by the caller: what followed its last commit may still change the
  // graph without new input (the next of several held edits, an action run
  // at the frame's end), so its next commit is due whatever the input.
  bool commit_again = false;
  int64_t total_bytes = 0;
  int64_t max_entries = 0;  // undo steps kept before the newest entry
  // The serials of `entries`, in the same order, and the last one handed out.
  std::vector<int64_t> serials;
  int64_t last_serial = 0;
};

void context_init(Undo_Context* ctx, int64_t max_entries);
void entry_delete(Undo_Context* ctx, Undo_Entry* entry);
void context_destroy(Undo_Context* ctx);
// Deletes every entry; the serials handed out stay used.
void context_clear(Undo_Context* ctx);

// Snapshots the graph; true when an entry was added (false for a snapshot
// equal to the current entry's, or when none could be made).
bool commit(Undo_Context* ctx, const graph::Graph_Context* graph);
// Replaces `*graph` by the snapshot `step` entries away (-1 undo, +1 redo);
// true when it did. The graph's selected node id is kept.
bool _undo(Undo_Context* ctx, graph::Graph_Context** graph, int step);

// The checksum stored in an entry's header.
uint32_t entry_hash(const Undo_Entry& entry);

}  // namespace undo

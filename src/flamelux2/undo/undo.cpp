/*
 * Keeps a linear history of serialized graphs, with `current` as the index of the one the live
 * graph corresponds to. A commit serializes the graph and, unless its checksum matches the current
 * entry's, cuts off the redo entries and appends it; a step parses another entry and swaps the
 * rebuilt graph in. `entries` and `serials` run in parallel, so they must be trimmed, shifted and
 * grown together. `context_init` comes first, since snapshots are allocated and freed with the
 * allocator it stores.
 */
#include "flamelux2/undo/undo.h"

#include <algorithm>

#include "graph/node.h"
#include "serialize/reader.h"
#include "serialize/writer.h"

namespace undo {

// Clears the lists without freeing snapshots, so a context already in use needs `context_clear`
// before it.
void context_init(Undo_Context* ctx, int64_t max_entries) {
  ctx->allocator = context().allocator;
  ctx->entries.clear();
  ctx->serials.clear();
  ctx->current = -1;
  ctx->version = 0;
  ctx->total_bytes = 0;
  ctx->max_entries = std::max<int64_t>(max_entries, 0);
  ctx->entries.reserve(size_t(ctx->max_entries));
  ctx->serials.reserve(size_t(ctx->max_entries));
}

// Leaves an empty slot in `entries`; the caller removes or overwrites it.
void entry_delete(Undo_Context* ctx, Undo_Entry* entry) {
  ctx->total_bytes -= int64_t(entry->data.size());
  serialize::free_snapshot(entry->data, ctx->allocator);
  *entry = {};
}

void context_clear(Undo_Context* ctx) {
  for (Undo_Entry& e : ctx->entries) entry_delete(ctx, &e);
  ctx->entries.clear();
  ctx->serials.clear();
  ctx->current = -1;
  ctx->version = 0;
}

void context_destroy(Undo_Context* ctx) {
  context_clear(ctx);
  ctx->entries.shrink_to_fit();
  ctx->serials.shrink_to_fit();
}

// Needs a whole header in `data`, which `commit` checks before it builds an entry.
uint32_t entry_hash(const Undo_Entry& entry) {
  return serialize::load<serialize::Header>(entry.data.data(), 0).hash;
}

bool commit(Undo_Context* ctx, const graph::Graph_Context* graph) {
  const serialize::Snapshot_Content content{graph->nodes, graph->groups, graph->notes};
  const std::optional<std::span<uint8_t>> bytes =
      serialize::write_graph_snapshot(graph->registry, content, serialize::Snapshot_Use::Undo, ctx->allocator);
  if (!bytes || bytes->size() < sizeof(serialize::Header)) {
    if (bytes) serialize::free_snapshot(*bytes, ctx->allocator);
    qlog::debug("commit: failed");
    return false;
  }
  const Undo_Entry added{*bytes, reinterpret_cast<const serialize::Header*>(bytes->data())};
  const int64_t n = int64_t(ctx->entries.size());
  // Returning before the trim below keeps the redo entries when nothing changed since an undo.
  if (ctx->current >= 0 && ctx->current < n && entry_hash(ctx->entries[size_t(ctx->current)]) == entry_hash(added)) {
    serialize::free_snapshot(added.data, ctx->allocator);
    return false;
  }
  ctx->total_bytes += int64_t(added.data.size());

  // With `max_entries` 3, five entries and `current` 3, `keep` is 3 and `drop` is 1: entry 0 and
  // redo entry 4 are freed, 1 to 3 move to the front, and the new one lands at index 3.
  const int64_t keep = std::min(ctx->current + 1, ctx->max_entries);
  const int64_t drop = (ctx->current + 1) - keep;
  for (int64_t i = 0; i < drop; ++i) entry_delete(ctx, &ctx->entries[size_t(i)]);
  for (int64_t i = ctx->current + 1; i < n; ++i) entry_delete(ctx, &ctx->entries[size_t(i)]);
  if (drop > 0) {
    std::move(ctx->entries.begin() + drop, ctx->entries.begin() + drop + keep, ctx->entries.begin());
    std::move(ctx->serials.begin() + drop, ctx->serials.begin() + drop + keep, ctx->serials.begin());
  }
  // The cut slots may still alias moved snapshots; a span's destructor frees nothing, so this is
  // harmless.
  ctx->entries.resize(size_t(keep));
  ctx->serials.resize(size_t(keep));

  // A full history holds `max_entries` + 1 entries, one more than `context_init` reserved.
  if (ctx->entries.size() == ctx->entries.capacity()) {
    ctx->entries.reserve(ctx->entries.capacity() * 2 + 8);
    ctx->serials.reserve(ctx->entries.capacity());
  }
  ctx->entries.push_back(added);
  ctx->serials.push_back(++ctx->last_serial);
  ctx->current = int64_t(ctx->entries.size()) - 1;
  ctx->version = ctx->last_serial;
  return true;
}

bool _undo(Undo_Context* ctx, graph::Graph_Context** graph, int step) {
  const uint64_t selected = (*graph)->active_node_id;
  const int64_t index = ctx->current + step;
  if (index < 0 || index >= int64_t(ctx->entries.size())) return false;
  const Undo_Entry& entry = ctx->entries[size_t(index)];
  if (entry.data.empty()) {
    qlog::error("empty undo entry");
    return false;
  }
  serialize::Reader reader;
  if (serialize::reader_init_from_bytes(&reader, entry.data) != serialize::Reader_Error::None) {
    qlog::error("failed to serialize.reader_init_from_bytes");
    return false;
  }
  qlog::debug("serialize.reader_to_graph_context");
  const serialize::Graph_Result r =
      serialize::reader_to_graph_context(&reader, (*graph)->registry, nullptr, {0, 0});
  if (r.error != serialize::Reader_Error::None || r.graph == nullptr) {
    if (r.graph) graph::delete_context(r.graph, true);
    qlog::error("failed to serialize.reader_to_graph_context");
    return false;
  }
  // The old graph goes only after the rebuild succeeded, so each failure above leaves graph,
  // `current` and `version` untouched. Pointers into the old graph dangle from here.
  graph::delete_context(*graph, true);
  *graph = r.graph;
  ctx->current = index;
  ctx->version = ctx->serials[size_t(index)];
  r.graph->active_node_id = selected;
  return true;
}

}  // namespace undo

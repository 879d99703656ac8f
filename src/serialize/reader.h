#pragma once
// Reading snapshots: the header check every reader runs first, and the
// reconstruction of a complete node graph from an accepted snapshot.
//
// Snapshots are outside input (files, the recovery file, clipboard text):
// nothing in them ends the program or reaches memory outside the bytes or a
// field. Everything is matched by name (node types, parameters, pins,
// enumerators); a name this version does not know is skipped, and unknown
// node types are reported to the caller.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "graph/metadata.h"
#include "serialize/format.h"

namespace graph {
struct Type_Info;
using Type_Id = const Type_Info*;
struct Graph_Context;
struct Node;
struct Registry;
}  // namespace graph

namespace serialize {

struct Reader {
  std::span<const u8> data;    // the accepted bytes, cut to `total_length` (not owned)
  const u8* header = nullptr;  // the start of `data`
  // The file's header up to its own size (at most 128 bytes); zeros beyond.
  u8 header_copy[HEADER_SIZE] = {};
  // Keys the reader may still make: one per key record the file can hold.
  // Records may point at the same stored keys: unbounded, a 64 KB file
  // whose automations all share one list would make 330,000 keys.
  mutable u64 keys_left = 0;
  // Bytes the reader may still build: texts and arrays of metadata entries,
  // converted metadata lists, index lists, parameter names and texts, group
  // comments, notes, the keys of older curve data and the programs of
  // expression texts. Records may point at one piece of content, and every
  // record that does is counted; a read that would pass the allowance is
  // refused (`Over_Budget`).
  mutable u64 bytes_left = 0;
  mutable bool over_budget = false;
  // One bit per byte of the file: the metadata entry records already
  // converted once. Node types build from a node's entries (a render row, a
  // pin from one entry), and the program never lets two records share an
  // entry, so an entry converted again costs what a node type may build
  // from it.
  mutable std::vector<u8> converted_entries;
  // Texts that many records name at one place of the file: older versions
  // stored each text once however many records used it. The first use of a
  // text costs the allowance; its further uses draw on `repeat_bytes_left`
  // first (`TEXT_REPEAT_BYTES`). One bit per byte of the file marks where a
  // text already counted begins.
  mutable u64 repeat_bytes_left = 0;
  mutable std::vector<u8> texts_counted;
  // The programs of expression texts already counted: equal texts share one
  // program, wherever the file stores them, so a text used again adds none
  // (a read lets go of no program, so each stays the one counted).
  mutable std::unordered_set<const void*> programs_counted;
};

// What a node type may build from one metadata entry (a render row, a pin
// and its label), charged to every further use of an entry record.
inline constexpr u64 ENTRY_REUSE_BYTES = 2048;

// What one read of a file may build: this many bytes per byte of the file,
// plus a fixed amount (1 MiB) for the smallest files, and the repeat bytes
// below for texts that many records share. Everything the read builds
// counts: each node what making one of its kind makes the program hold
// (`node_read_bytes`), each copy of a text twice (`TEXT_COPIES_BUILT`), and
// the program a Math expression's text is parsed into once (equal texts
// share one program). The program's own files build at most a few bytes
// per byte; the key cap (one key per 72 bytes) is apart.
inline constexpr u64 BUILD_BYTES_PER_FILE_BYTE = 32;
inline constexpr u64 BUILD_BYTES_FIXED = u64(1) << 20;
inline constexpr u64 build_allowance(u64 file_size) {
  return file_size * BUILD_BYTES_PER_FILE_BYTE + BUILD_BYTES_FIXED;
}

// What the further uses of texts stored once may build before they draw on
// the allowance: a project of an older version whose 1,000 notes share one
// long text reads back, while what a small file can build stays bounded.
inline constexpr u64 TEXT_REPEAT_BYTES = u64(64) << 20;

// A text a read builds is held twice: by the record that names it, and by
// the first undo step, which writes the graph as read with every copy in
// full.
inline constexpr u64 TEXT_COPIES_BUILT = 2;

// Nodes of a kind with an instance limit that a read makes beyond that
// limit; the records past them are skipped, each kind's said once.
inline constexpr int64_t SURPLUS_INSTANCES_READ = 64;

// Gives the reader the whole allowance of keys and bytes for one read.
void reader_reset_allowance(Reader* reader);

// What reading one node of the type makes the program hold, whatever its
// record says: the node as its kind makes it (record, the values its
// parameters start with, pins, curves, and what its kind keeps beside it
// once evaluated), and its records in the first undo step, which writes the
// graph as read, and in a save. Measured once per registry, by making one
// such node, and kept in `graph::Registry::node_read_bytes`.
u64 node_read_bytes(graph::Registry* registry, graph::Type_Id type);

// Checks a snapshot held in memory and prepares the reader; the bytes stay
// the caller's and must outlive the reader.
Reader_Error reader_init_from_bytes(Reader* reader, std::span<const u8> bytes);
// The format version a file's header states, when the bytes begin with the
// magic and are long enough to hold it; nothing otherwise.
std::optional<u32> stored_format_version(std::span<const u8> bytes);
// The header as the file gives it (fields beyond its size read as zero).
Header reader_header(const Reader* reader);

// Views of the file's content; a span that ends beyond the file is empty.
std::string_view reader_string(const Reader* reader, String s);
std::span<const u8> reader_bytes(const Reader* reader, Array a);

struct Graph_Result {
  graph::Graph_Context* graph = nullptr;
  Reader_Error error = Reader_Error::None;
};

// A new graph from an accepted snapshot, positions moved by `offset`. A file
// whose read would build more than its allowance gives no graph and
// `Over_Budget` (logged with the limit). When
// `error_message` is given it receives one line per node whose type could not
// be created (newest first), or nothing: the last 16 such nodes, their type
// names cut after 64 bytes, then a line counting the others.
Graph_Result reader_to_graph_context(Reader* reader, graph::Registry* registry, std::string* error_message,
                                     std::array<f64, 2> offset);

// Moves every node, group and note of `read` (a graph from
// `reader_to_graph_context`) to the end of `ctx`'s lists in their read order,
// raises `ctx`'s top z index to cover them and frees `read` without its
// items. A node whose id is 0 or already used in `ctx` gets a fresh one.
void reader_append_nodes_to_graph_context(graph::Graph_Context* ctx, graph::Graph_Context* read);

// One stored metadata entry as a graph entry; texts and bytes are views into
// the snapshot.
graph::Metadata_Entry read_parameter_value(const Reader* reader, const Metadata_Entry& stored);
// Applies a node record's metadata entries to the node just created from it.
void read_node_metadata(Reader* reader, graph::Node* node, Array entries);
// The curve-data keys of the node from its converted entries. The handler's
// user data is the reader, whose key allowance the keys take from, or null.
void read_curvedata_metadata(graph::Node* node, graph::Metadata_Handler* handler);

}  // namespace serialize

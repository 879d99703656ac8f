#pragma once
// The two-pass snapshot writer and the procedures that turn a node graph into
// snapshot records.
//
// The same content procedures run twice over an unchanged graph: the
// Preparing pass only counts records and blob bytes, then the file is laid
// out and allocated once at its exact size, and the Writing pass places the
// same records and bytes. Calling order:
//   writer_prepare (+ skip_string_cache for undo entries)
//   content procedures                 (write_nodes, write_groups, write_notes, ...)
//   writer_start_writing
//   the same content procedures with the same arguments
//   writer_finish                      (false: no snapshot; `data` is empty)
//   take `data`, writer_destroy_cache
// `write_graph_snapshot` runs the whole sequence for the graph's three users.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/metadata.h"
#include "qts/runtime.h"
#include "serialize/format.h"

namespace curve {
struct Key;
}
namespace graph {
struct Node;
struct Group;
struct Note;
struct Registry;
}  // namespace graph

namespace serialize {

// Looks texts up without making a string of them.
struct Text_Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Texts up to this length are stored once however often they are used;
// longer ones are stored at each use. A read builds a copy of a text for each
// record that names it, and its allowance is counted from the file's bytes:
// a long text shared by thousands of records would build far more than the
// file holds and be refused, while a short one costs about what the record
// naming it does.
inline constexpr size_t SHARED_TEXT_MAX = 256;

enum class Writer_State : int { Preparing = 0, Writing = 1 };

// One section's (or the blob's) bookkeeping: records placed in the Writing
// pass, records counted in the Preparing pass, and the section's file offset.
template <typename T>
struct Writer_Item_Tracker {
  int64_t len = 0;
  int64_t cap = 0;
  int64_t offset = 0;
};

struct Writer {
  Writer_State state = Writer_State::Preparing;
  bool skip_string_cache = false;  // undo entries store every string anew
  // Texts longer than this are stored at each use (see SHARED_TEXT_MAX).
  size_t shared_text_max = SHARED_TEXT_MAX;
  std::span<u8> data;              // empty until the Writing pass
  u8* header = nullptr;            // start of `data` in the Writing pass
  Allocator allocator;
  std::unordered_map<std::string, String, Text_Hash, std::equal_to<>> string_cache;
  std::unordered_map<const graph::Node*, Node_Index> node_indices;
  Writer_Item_Tracker<Node> nodes;
  Writer_Item_Tracker<Automation> automations;
  Writer_Item_Tracker<Key> keys;
  Writer_Item_Tracker<Parameter> parameters;
  Writer_Item_Tracker<Link> links;
  Writer_Item_Tracker<Group> groups;
  Writer_Item_Tracker<Node_Index> reserved_records;
  Writer_Item_Tracker<Asset> assets;
  Writer_Item_Tracker<Extension> extension;
  Writer_Item_Tracker<u8> blob;
  // The buffer could not be allocated or a content stream could not be made:
  // the snapshot is abandoned and nothing is written.
  bool failed = false;
};

void writer_prepare(Writer* w, Allocator allocator);
// False when the buffer cannot be allocated (the writer is then failed).
bool writer_start_writing(Writer* w);
// Checks that both passes agreed and fills the header. False when the writer
// failed: `data` is then freed and empty.
bool writer_finish(Writer* w);
void writer_destroy_cache(Writer* w);
// Marks the snapshot as abandoned.
void writer_fail(Writer* w);
// Frees a snapshot taken from a writer.
void free_snapshot(std::span<u8> data, Allocator allocator);

// Content operations: each works in both passes and answers {0, 0} in the
// Preparing pass.
String write_string(Writer* w, std::string_view text);
Array write_i32_array_aligned(Writer* w, std::span<const u32> values);
Array write_metadata_entries(Writer* w, std::span<const graph::Metadata_Entry> entries);
Array write_keys(Writer* w, std::span<curve::Key* const> keys);
// Places n bytes at alignment `align` (counted from the blob's start); the
// bytes are copied in the Writing pass. Answers {position, n}.
Array write_blob(Writer* w, std::span<const u8> bytes, u32 align);
// The index of the next record of a section, written in the Writing pass.
Node_Index next_node_record(Writer* w, const Node& r);
u32 next_automation_record(Writer* w, const Automation& r);
Parameter_Index next_parameter_record(Writer* w, const Parameter& r);
u32 next_link_record(Writer* w, const Link& r);
u32 next_group_record(Writer* w, const Group& r);
// Header fields content procedures fill in the Writing pass.
void writer_set_header_notes(Writer* w, Array notes);
void writer_set_header_metadata(Writer* w, Array metadata);
void writer_set_header_thumbnails(Writer* w, Array thumbnails);
void writer_set_header_tags(Writer* w, String tags);

// The metadata procedure table handed to node types (user_data: the Writer
// when writing, the Reader when reading).
extern const graph::Metadata_Vtable METADATA_VTABLE;
graph::Metadata_Entry_Value metadata_write_keys(graph::Metadata_Handler* handler, std::span<curve::Key* const> keys);
std::vector<curve::Key*> metadata_read_keys(graph::Metadata_Handler* handler, const graph::Metadata_Entry_Value& value,
                                            Allocator allocator);

// ---------------------------------------------------------------- graph writing

using Origin = std::array<f64, 2>;

// Every node with its parameters, automation, bounds overrides and metadata,
// then the links among them (links leaving the list get `to_node` 0).
void write_nodes(Writer* w, const graph::Registry* registry, std::span<graph::Node* const> nodes, Origin origin);
void write_groups(Writer* w, std::span<graph::Group* const> groups, Origin origin);
void write_notes(Writer* w, std::span<graph::Note* const> notes, Origin origin);
// The stored value of one parameter.
Parameter_Value write_parameter(Writer* w, graph::Node* node, int64_t index);
// The tag a parameter of this value type is stored with; None for a type
// that cannot be stored.
Value_Tag parameter_value_tag(graph::Type_Id type);

// The three users of a graph snapshot.
enum class Snapshot_Use {
  Project,    // project and recovery files: every short string once, origin (0, 0)
  Undo,       // undo entries: strings stored anew, origin (0, 0)
  Clipboard,  // copied nodes: origin at the minimum of the copied positions
};

struct Snapshot_Content {
  std::span<graph::Node* const> nodes;
  std::span<graph::Group* const> groups;
  std::span<graph::Note* const> notes;
};

// Component-wise minimum of the positions (+infinity when there are none).
Origin snapshot_origin(const Snapshot_Content& content);

// Writes nodes, groups and notes in both passes. Nothing (no bytes) when the
// buffer or a stream cannot be made, or, for a clipboard copy, when nothing
// is given. The bytes belong to the caller (`free_snapshot` with `allocator`).
std::optional<std::span<u8>> write_graph_snapshot(const graph::Registry* registry, const Snapshot_Content& content,
                                                  Snapshot_Use use, Allocator allocator = heap_allocator());

}  // namespace serialize

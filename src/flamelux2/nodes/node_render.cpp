/*
 * Keeps the render node's rows of source and destination channels, its panel, its stored form and
 * the file names of its images. A link is a pointer in both channels it joins, so links are made
 * and cut through the functions here, which keep the two lists in step. Update drops links from
 * channels that the capture type or destination count does not use. The metadata pair turns
 * pointers into row and channel numbers and back. File names and their validity check share one
 * path builder.
 */
#include "flamelux2/nodes/node_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "flamelux2/nodes/node_export_particles.h"
#include "flamelux2/nodes/node_export_vdb.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/nodes/traversal.h"
#include "graph/metadata.h"
#include "graph/names.h"

namespace nodes {

using CT = flamelux_simulator::Capture_Type;
using graph::i64;

// ---------------------------------------------------------------- capture types

namespace {

// Traits of one capture type. The channel count decides which source channels node_render_update
// leaves linked; a channel name left empty gets its text from capture_type_channel_name.
struct Capture_Type_Row {
  std::string_view name;
  int channels;
  bool hdr;
  std::array<std::string_view, 4> channel_names;  // empty: "R", "G", "B", "A"
};

// By ordinal of `Capture_Type`.
const Capture_Type_Row CAPTURE_TYPES[CAPTURE_TYPE_COUNT] = {
    {"Render Viewport", 4, true, {}},
    {"Render All", 4, true, {}},
    {"Smoke", 4, true, {}},
    {"Emissive + Scattering", 4, true, {}},
    {"Emissive", 4, true, {}},
    {"Scattering", 4, true, {}},
    {"Direct Light", 4, true, {}},
    {"Ambient Light", 4, true, {}},
    {"Alpha", 1, false, {"Alpha"}},
    {"Depth", 1, false, {"Mask"}},
    {"Motion Vector", 3, false, {"X", "Y", "Z"}},
    {"Six Point 1 (TLR)", 3, false, {"Top", "Left", "Right"}},
    {"Six Point 2 (BBF)", 3, false, {"Bottom", "Back", "Front"}},
    {"Six Point Normal Map", 3, false, {}},
    {"Gradient Based Normal Map", 3, false, {}},
    {"Albedo", 4, false, {}},
    {"Smoke Mask", 1, false, {"Mask"}},
    {"Flames Mask", 1, false, {"Mask"}},
    {"Temperature", 1, false, {"Mask"}},
    {"Render Shapes", 4, true, {}},
    {"Direct Light Shapes", 4, true, {}},
    {"Ambient Light Shapes", 4, true, {}},
    {"Emissive Shapes", 4, true, {}},
    {"Scattering Shapes", 4, true, {}},
    {"Emissive + Scattering Shapes", 4, true, {}},
    {"Shadow Shapes", 3, true, {}},
    {"Alpha Shapes", 1, false, {"Alpha"}},
};

// Requires a type inside the table, so code that may hold another value tests is_capture_type
// first, as node_render_update does. The index relies on the table standing in enum order.
const Capture_Type_Row& capture_row(CT type) {
  qts::ensure(is_capture_type(i64(type)), "capture type out of range");
  return CAPTURE_TYPES[size_t(type)];
}

}  // namespace

bool is_capture_type(i64 ordinal) { return ordinal >= 0 && ordinal < CAPTURE_TYPE_COUNT; }
std::string_view capture_type_display_name(CT type) { return capture_row(type).name; }
int capture_type_channel_count(CT type) { return capture_row(type).channels; }
bool capture_type_is_hdr(CT type) { return capture_row(type).hdr; }

std::string_view capture_type_channel_name(CT type, int channel) {
  static constexpr std::string_view RGBA[] = {"R", "G", "B", "A"};
  qts::ensure(channel >= 0 && channel < 4, "channel index out of range");
  // The channel may lie past the type's own count: Depth gives "Mask" for channel 0 and falls back
  // to "G" for channel 1.
  std::string_view own = capture_row(type).channel_names[size_t(channel)];
  return own.empty() ? RGBA[channel] : own;
}

// ---------------------------------------------------------------- rows and links

namespace {

// Removal by moving the last entry into the freed place.
void swap_remove_first(std::vector<Node_Render_Channel*>& links, const Node_Render_Channel* c) {
  // Takes out one entry at most and changes the order of the rest: removing A from [A, B, C]
  // leaves [C, B]. A channel that is not in the list is accepted, which the unlinking of a self
  // link depends on.
  auto it = std::find(links.begin(), links.end(), c);
  if (it == links.end()) return;
  *it = links.back();
  links.pop_back();
}

void release_row(Node_Render_Row* row) {
  // Both sides are unlinked before the delete, since channels of other rows may still hold
  // pointers into this one.
  for (Node_Render_Channel& c : row->src.channels) node_render_unlink_channels(&c);
  for (Node_Render_Channel& c : row->dst.channels) node_render_unlink_channels(&c);
  delete row;
}

}  // namespace

Node_Render_Row* node_render_add_row(Node_Render* node, CT type, bool at_front) {
  auto* row = new Node_Render_Row();
  row->src.type = type;
  row->dst.name = std::string(capture_type_display_name(type));
  // A four-channel type still starts with three destination channels, so Smoke links its first
  // three source channels and leaves the fourth free; Depth gets one link.
  row->dst.channel_count = std::min(capture_type_channel_count(type), 3);
  for (i64 i = 0; i < row->dst.channel_count; ++i)
    node_render_link_channels(&row->src.channels[size_t(i)], &row->dst.channels[size_t(i)]);
  // An HDR type takes over the hdr flag of the HDR rows already there; the loop has no break, so
  // the last such row wins. The new row is not in the list yet and cannot copy from itself.
  if (capture_type_is_hdr(type))
    for (const Node_Render_Row* other : node->rows)
      if (is_capture_type(i64(other->src.type)) && capture_type_is_hdr(other->src.type)) row->src.hdr = other->src.hdr;
  if (at_front) node->rows.insert(node->rows.begin(), row);
  else node->rows.push_back(row);
  return row;
}

void node_render_remove_row(Node_Render* node, Node_Render_Row* row) {
  // The row must belong to this node. It leaves the list before it is freed, and pointers to it or
  // its channels are dead afterwards.
  auto it = std::find(node->rows.begin(), node->rows.end(), row);
  qts::ensure(it != node->rows.end(), "Tried to remove row that node does not contain");
  node->rows.erase(it);
  release_row(row);
}

void node_render_link_channels(Node_Render_Channel* source, Node_Render_Channel* destination) {
  // A destination has one source at a time, while a source may feed several destinations. Pushing
  // before the unlink keeps the order on a repeated link: with source links [A, B], linking A
  // again gives [A, B, A], and the unlink moves the last A into the first place, leaving [A, B].
  // Unlinking first would give [B, A].
  source->links.push_back(destination);
  node_render_unlink_channels(destination);
  destination->links.push_back(source);
}

void node_render_unlink_channels(Node_Render_Channel* channel) {
  // Walks from the back, so removals do not shift entries still to be visited. Both halves of a
  // link go: the other channel's list loses this channel as well.
  for (size_t i = channel->links.size(); i-- > 0;) {
    if (i >= channel->links.size()) continue;  // a self link shortened the list twice
    Node_Render_Channel* other = channel->links[i];
    swap_remove_first(channel->links, other);
    swap_remove_first(other->links, channel);
  }
}

// Finds the channel by address. The result does not tell source from destination, so the caller
// has to know which side it passed in. A channel of another node ends in the fatal call.
Render_Channel_Indices node_render_channel_to_indices(const Node_Render* node, const Node_Render_Channel* channel) {
  for (size_t r = 0; r < node->rows.size(); ++r) {
    const Node_Render_Row* row = node->rows[r];
    for (size_t c = 0; c < 4; ++c)
      if (&row->src.channels[c] == channel) return {i64(r), i64(c)};
    for (size_t c = 0; c < 4; ++c)
      if (&row->dst.channels[c] == channel) return {i64(r), i64(c)};
  }
  qts::fatal(fmt::format("channel ({}) is not contained in node ({})", fmt::ptr(channel), fmt::ptr(node)));
}

// ---------------------------------------------------------------- slots

void node_render_init(graph::Node* node) {
  Node_Render* n = graph::node_as<Node_Render>(node);
  n->display_scale_multiplier = 100;
  node_render_add_row(n, CT::Render_Viewport, false);
}

// Rows, their names and link lists belong to the node: a deleted node (also
// an undo step or a pasted copy being dropped) releases them.
void node_render_delete(graph::Node* node) {
  Node_Render* n = graph::node_as<Node_Render>(node);
  while (!n->rows.empty()) node_render_remove_row(n, n->rows.back());
  n->rows.shrink_to_fit();
}

void node_render_update(graph::Node* node) {
  Node_Render* n = graph::node_as<Node_Render>(node);
  for (Node_Render_Row* row : n->rows) {
    // A type outside the table counts as using no channels, which avoids the range check in
    // capture_row and unlinks the whole source side. For Depth, with one channel, source channels
    // 1 to 3 lose their links.
    const int used = is_capture_type(i64(row->src.type)) ? capture_type_channel_count(row->src.type) : 0;
    for (int c = used; c < 4; ++c) node_render_unlink_channels(&row->src.channels[size_t(c)]);
    for (i64 c = std::max<i64>(row->dst.channel_count, 0); c < 4; ++c)
      node_render_unlink_channels(&row->dst.channels[size_t(c)]);
  }
}

namespace {

// Halves away from zero.
i64 rounded(graph::Integer v) { return i64(std::round(v.value)); }

const char* const TOO_MANY_FRAMES =
    "#attention unbounded_num_frames The number of frames exceeds the maximum number of frames and will be "
    "truncated -- increase the rows or columns to fix this instead of the number of frames";

}  // namespace

void node_render_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  Node_Render* n = graph::node_as<Node_Render>(node);
  auto add = [result](std::string_view key) { result->emplace_back(key); };
  if (tab == "Capture Types") {
    add("#capture_types");
  } else if (tab == "Export") {
    const bool flipbook = n->export_mode == Export_Image_Mode::Flipbook;
    add("export_mode");
    if (flipbook) {
      add("sizes.flipbook_size");
      add("sizes.flipbook_col_row");
      add("#flipbook_col_row");
    } else {
      add("sizes.sprite_size");
    }
    add("#space");
    add("first_frame");
    const auto& grid = n->sizes.flipbook_col_row;
    // Compared as whole numbers: a grid of 8 by 4 holds 32 frames, so 32 shows the plain row and
    // 33 the warning. A sequence has no grid and skips the test.
    const bool too_many = flipbook && rounded(n->unbounded_num_frames) > rounded(grid[0]) * rounded(grid[1]);
    add(too_many ? TOO_MANY_FRAMES : "unbounded_num_frames");
    add("stride_frames");
    add("absolute_frames");
    add("#space");
    add("#filepath");
    add("#export_now");
  } else if (tab == "Render Settings") {
    add("render.common.blend_mode");
    if (n->render.common.blend_mode == flamelux_simulator::Blend_Mode::Straight_Alpha)
      add("render.common.emissive_alpha_mode");
    for (std::string_view k : {"render.common.invert_render_alpha", "render.common.shapes_rendering",
                               "render.common.shapes_masking", "render.common.invert_shapes_alpha",
                               "render.common.volume_occludes_particles", "render.common.particles_occlude_volume",
                               "render.common.render_volume", "render.common.render_particles"})
      add(k);
    // The rows are first reduced to a set of types, so two rows of one type list their parameters
    // once, and the groups follow the type order instead of the row order.
    std::array<bool, CAPTURE_TYPE_COUNT> present{};
    for (const Node_Render_Row* row : n->rows)
      if (is_capture_type(i64(row->src.type))) present[size_t(row->src.type)] = true;
    bool six_point_listed = false;
    for (int t = 0; t < CAPTURE_TYPE_COUNT; ++t) {
      const CT type = CT(t);
      if (!present[size_t(t)] || capture_type_parameters(type).empty()) continue;
      if (type == CT::Sixpoint_TLR || type == CT::Sixpoint_BBF) {
        // The two six-point types get one group between them: with both present, TLR lists it and
        // BBF is passed over.
        if (six_point_listed) continue;
        six_point_listed = true;
      }
      add("#space");
      for (std::string_view k : capture_type_parameters(type)) add(k);
    }
  }
}

// ---------------------------------------------------------------- metadata

namespace {

constexpr size_t LINK_RECORD_BYTES = 32;

// Lowest byte first, whatever the byte order of the machine, so stored links read the same
// elsewhere. 258 becomes 2, 1 and six zeros. The unsigned copy keeps the shifts well defined for
// negative values.
void store_i64(unsigned char* p, i64 v) {
  const auto u = static_cast<uint64_t>(v);
  for (int b = 0; b < 8; ++b) p[b] = static_cast<unsigned char>(u >> (8 * b));
}

i64 load_i64(const unsigned char* p) {
  uint64_t u = 0;
  for (int b = 0; b < 8; ++b) u |= uint64_t(p[b]) << (8 * b);
  return static_cast<i64>(u);
}

// Writer and reader both build their keys here so that they match: row 2 and "src.type" give
// "row.2.src.type".
std::string_view row_key(i64 row, std::string_view name) { return temp_format("row.{}.{}", row, name); }

}  // namespace

void node_render_write_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
  Node_Render* n = graph::node_as<Node_Render>(node);
  size_t link_count = 0;
  for (size_t r = 0; r < n->rows.size(); ++r) {
    const Node_Render_Row* row = n->rows[r];
    const i64 i = i64(r);
    graph::add_metadata_entry(handler, row_key(i, "active"), true);
    graph::add_metadata_entry(handler, row_key(i, "src.type"), i64(row->src.type));
    graph::add_metadata_entry(handler, row_key(i, "src.hdr"), row->src.hdr);
    graph::add_metadata_entry(handler, row_key(i, "dst.name"), std::string_view(row->dst.name));
    graph::add_metadata_entry(handler, row_key(i, "dst.channel_count"), row->dst.channel_count);
    graph::add_metadata_entry(handler, row_key(i, "src.background_color"), row->src.background_color);
    for (const Node_Render_Channel& c : row->src.channels) link_count += c.links.size();
  }
  // Row, source channel and link order; the bytes live until the frame ends,
  // past the writer's use of the entries.
  auto* bytes = static_cast<unsigned char*>(temp_alloc(link_count * LINK_RECORD_BYTES + 1, 8));
  unsigned char* p = bytes;
  for (const Node_Render_Row* row : n->rows)
    for (const Node_Render_Channel& c : row->src.channels)
      for (const Node_Render_Channel* d : c.links) {
        // Pointers mean nothing after a reload, so a link is stored as four numbers: source row
        // and channel, then destination row and channel. A link to a channel outside this node
        // would end in the fatal call.
        const Render_Channel_Indices s = node_render_channel_to_indices(n, &c);
        const Render_Channel_Indices t = node_render_channel_to_indices(n, d);
        store_i64(p, s.row);
        store_i64(p + 8, s.channel);
        store_i64(p + 16, t.row);
        store_i64(p + 24, t.channel);
        p += LINK_RECORD_BYTES;
      }
  graph::add_metadata_entry_for_slice(handler, "channel_links",
                                      std::span<const graph::u8>(bytes, link_count * LINK_RECORD_BYTES));
}

void node_render_read_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
  Node_Render* n = graph::node_as<Node_Render>(node);
  while (!n->rows.empty()) node_render_remove_row(n, n->rows.back());

  // The last entry of a key wins.
  std::unordered_map<std::string_view, const graph::Metadata_Entry_Value*> table;
  // The keys are views and the values are pointers into the handler's entries, so the table holds
  // while those entries stay unchanged.
  for (const graph::Metadata_Entry& e : handler->entries) table[e.key] = &e.value;
  auto find = [&table]<typename T>(std::string_view key, std::type_identity<T>) -> const T* {
    auto it = table.find(key);
    // A value of another type than asked for gives null, just like a missing key, so the callers
    // need a single test for both.
    return it == table.end() ? nullptr : std::get_if<T>(it->second);
  };

  constexpr i64 LAST_ROW = 1000;
  for (i64 i = 0; i <= LAST_ROW; ++i) {
    // The presence of the key counts, not its value, and the first number without one ends the
    // list: with rows 0, 1 and 3 stored, row 3 is not read. The loop bound admits at most 1001
    // rows.
    if (!table.contains(row_key(i, "active"))) break;
    auto* row = new Node_Render_Row();
    // Values the tables cannot index (a capture type past the last ordinal,
    // a channel count outside 1 to 4) take the defaults like absent ones.
    const i64* type = find(row_key(i, "src.type"), std::type_identity<i64>{});
    row->src.type = type && is_capture_type(*type) ? CT(*type) : CT::Render_Viewport;
    const bool* hdr = find(row_key(i, "src.hdr"), std::type_identity<bool>{});
    row->src.hdr = hdr && *hdr;
    const std::string_view* name = find(row_key(i, "dst.name"), std::type_identity<std::string_view>{});
    row->dst.name = name ? std::string(*name) : std::string(capture_type_display_name(CT::Render_Viewport));
    const i64* count = find(row_key(i, "dst.channel_count"), std::type_identity<i64>{});
    row->dst.channel_count = count && *count >= 1 && *count <= 4 ? *count : 3;
    using Color = std::array<graph::f64, 3>;
    const Color* background = find(row_key(i, "src.background_color"), std::type_identity<Color>{});
    row->src.background_color = background ? *background : Color{};
    // Pushed without the links that node_render_add_row makes: those come from the stored records,
    // and a default link would bring back one that the user had removed.
    n->rows.push_back(row);
  }

  const auto* links = find("channel_links", std::type_identity<std::span<const graph::u8>>{});
  if (!links) return;
  const i64 rows = i64(n->rows.size());
  // The division drops an incomplete record at the end: 70 bytes give 2 records.
  const size_t records = links->size() / LINK_RECORD_BYTES;
  for (size_t k = 0; k < records; ++k) {
    const unsigned char* p = links->data() + k * LINK_RECORD_BYTES;
    const i64 sr = load_i64(p), sc = load_i64(p + 8), dr = load_i64(p + 16), dc = load_i64(p + 24);
    // Stored numbers are checked before they index rows and channels; a record out of range is
    // skipped and the rest still load. Linking in the writer's order gives a source its links back
    // in the order they had.
    if (sr < 0 || sr >= rows || dr < 0 || dr >= rows || sc < 0 || sc > 3 || dc < 0 || dc > 3) continue;
    node_render_link_channels(&n->rows[size_t(sr)]->src.channels[size_t(sc)],
                              &n->rows[size_t(dr)]->dst.channels[size_t(dc)]);
  }
}

void install_exporter_slots(std::string_view name, graph::Node_Vtable* vtable) {
  if (name == "Node_Render") {
    vtable->init = node_render_init;
    vtable->delete_ = node_render_delete;
    vtable->update = node_render_update;
    vtable->get_parameters = node_render_get_parameters;
    vtable->read_metadata = node_render_read_metadata;
    vtable->write_metadata = node_render_write_metadata;
  } else if (name == "Node_Export_Particles") {
    vtable->get_parameters = node_export_particles_get_parameters;
  } else if (name == "Node_Export_VDB") {
    vtable->get_parameters = node_export_vdb_get_parameters;
  }
}

// ---------------------------------------------------------------- file names

namespace {

std::string_view extension(Exported_Image_File_Type type) {
  switch (type) {
    case Exported_Image_File_Type::Png: return "png";
    case Exported_Image_File_Type::Tga: return "tga";
    case Exported_Image_File_Type::Exr: return "exr";
  }
  return "png";
}

// A node's own label, else its kind's.
std::string_view node_label(const graph::Node* node) {
  if (!node->label.empty()) return node->label;
  return node->info ? std::string_view(node->info->label) : std::string_view();
}

// The node table and then the global table, each in repeated passes.
Path_String expand_render_tokens(Node_Render* n, std::optional<std::string_view> name, std::string_view text,
                                 const Filename_Variables& variables) {
  Path_String path = temp_path_string(text);
  if (name) {
    // Scratch: the table's texts outlive this block only inside the arena.
    const std::string_view label = node_label(n);
    Path_String name_value = path_safe_value(*name);
    Path_String label_value = path_safe_value(label);
    const std::string safe = graph::safe_name(*name);
    const std::string safe_label = graph::safe_name(label);
    std::array<Filename_Token, 7> table;
    size_t count = 0;
    // Four fixed entries, one for the grid and two for the camera fill the seven places exactly,
    // so a further token needs a larger array.
    table[count++] = {"$(name)", name_value};
    table[count++] = {"$(safename)", safe};
    table[count++] = {"$(node)", label_value};
    table[count++] = {"$(safenode)", safe_label};
    Path_String colrow = temp_path_string();
    if (n->export_mode == Export_Image_Mode::Flipbook) {
      const auto& grid = n->sizes.flipbook_col_row;
      fmt::format_to(std::back_inserter(colrow), "{}x{}", rounded(grid[0]), rounded(grid[1]));
      table[count++] = {"$(colrow)", colrow};
    }
    Path_String camera_value = temp_path_string();
    std::string safe_camera;
    if (Node_Camera* camera = find_input_node<Node_Camera>(n)) {
      camera_value = path_safe_value(node_label(camera));
      safe_camera = graph::safe_name(node_label(camera));
      table[count++] = {"$(camera)", camera_value};
      table[count++] = {"$(safecamera)", safe_camera};
    }
    path = lookup_filename_token(path, std::span<const Filename_Token>(table.data(), count), RENDER_TOKEN_PASSES);
  }
  return lookup_filename_token(path, variables, RENDER_TOKEN_PASSES);
}

Path_String render_path(Node_Render* n, std::optional<std::string_view> name, i64 frame,
                        const Filename_Variables& variables) {
  // Tokens are expanded before the frame number is dealt with, so a frame placeholder that comes
  // out of a variable is handled too.
  return expand_output_path(n->directory, n->filename, extension(n->file_type), [&](std::string_view text) {
    Path_String path = expand_render_tokens(n, name, text, variables);
    // A flipbook is one image: no frame number, and no placeholder left in
    // the name either.
    if (n->export_mode == Export_Image_Mode::Sequence) return place_frame_number(path, frame);
    return drop_frame_runs(path);
  });
}

}  // namespace

Path_String node_render_get_filename(graph::Node* node, std::optional<std::string_view> name, i64 frame,
                                     Allocator allocator, const Filename_Variables& variables) {
  Node_Render* n = graph::node_as<Node_Render>(node);
  return copy_path(render_path(n, name, frame, variables), allocator);
}

bool node_render_filename_is_valid(graph::Node* node, std::optional<std::string_view> name, i64 frame,
                                   const Filename_Variables& variables) {
  Node_Render* n = graph::node_as<Node_Render>(node);
  // Built by the same function as in node_render_get_filename, so the check sees the name that the
  // same arguments give there.
  const Path_String path = render_path(n, name, frame, variables);
  // The directory as the path's own replacement makes it.
  const Path_String directory = expand_output_directory(n->directory, [&](std::string_view d) {
    const Path_String expanded = expand_render_tokens(n, name, d, variables);
    // The directory needs the same token and frame steps as the path; a placeholder left in it
    // would not match the path's finished folder.
    if (n->export_mode == Export_Image_Mode::Sequence) return replace_frame_runs(expanded, frame);
    return drop_frame_runs(expanded);
  });
  return output_path_is_inside(directory, path);
}

}  // namespace nodes

// The VDB writer: uncompressed files, straight from the tree. Internal nodes
// are written with their active tiles (none in volumes built in memory),
// every leaf with all 512 values.
#include <array>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "qam/vdb.h"

namespace qam {

// One grid metadata value; the alternatives are, in order, the VDB types
// "string", "bool", "vec3i", "float", "int32" and "int64".
using Grid_Meta_Value = std::variant<std::string_view, bool, std::array<int32_t, 3>, float, int32_t, int64_t>;

// An entry only borrows its name and any text value, so the strings behind them must outlive the
// write_metadata call. In write_grid they are literals or belong to the grid and the volume.
struct Grid_Meta_Entry {
  std::string_view name;
  Grid_Meta_Value value;
};

namespace {

constexpr int64_t VDB_MAGIC = 0x56444220;
constexpr uint8_t ALL_VALUES = 6;  // node values: no mask, every element follows
alignas(64) constexpr uint8_t ZEROS[16384] = {};

constexpr std::string_view CLASS_NAMES[] = {"unknown", "level set", "fog volume", "staggered"};

// The digits are the base-2 logarithms of the node widths from the top down: 32, 16 and 8 slots
// per axis. The HalfFloat suffix goes with the formats whose values are stored at 2 bytes per
// component.
std::string_view grid_type_name(Grid_Format format) {
  switch (format) {
    case Grid_Format::R_F16: return "Tree_float_5_4_3_HalfFloat";
    case Grid_Format::R_F32: return "Tree_float_5_4_3";
    case Grid_Format::RGB_F16: return "Tree_vec3s_5_4_3_HalfFloat";
    case Grid_Format::RGB_F32: return "Tree_vec3s_5_4_3";
  }
  return "";
}

// A fresh version-4 UUID, lower-case, 36 characters.
std::string make_uuid() {
  std::random_device device;
  uint8_t b[16];
  // Four 32-bit draws fill the 16 bytes, lowest byte of each draw first.
  for (int i = 0; i < 4; ++i) {
    uint32_t r = device();
    for (int k = 0; k < 4; ++k) b[i * 4 + k] = uint8_t(r >> (8 * k));
  }
  // The high four bits of byte 6 become the version digit and the high two bits of byte 8 the
  // variant: 0xAB in byte 6 turns into 0x4B, 0xFF in byte 8 into 0xBF. The other 122 bits stay
  // random.
  b[6] = uint8_t(0x40 | (b[6] & 0x0F));
  b[8] = uint8_t(0x80 | (b[8] & 0x3F));
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes group the 32 digits as 8-4-4-4-12. write_file stores the text
    // without a length, so it has to stay exactly 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += HEX[b[i] >> 4];
    text += HEX[b[i] & 15];
  }
  return text;
}

// Each method returns false as soon as a sink write fails, and the && chains fix the order of the
// fields as well as stopping at the first failure. Nothing already written is taken back.
struct Writer {
  const Vdb_Sink& sink;

  bool bytes(const void* src, uint64_t size) { return sink.write(sink.data, src, size); }
  // Copies the object's own bytes, so the type of the argument decides the field's width in the
  // file and the host's byte order becomes the file's. The casts at the call sites are therefore
  // part of the format.
  template <typename T>
  bool value(T v) {
    return bytes(&v, sizeof v);
  }
  bool string(std::string_view s) { return value(uint32_t(s.size())) && bytes(s.data(), s.size()); }
  bool zeros(uint64_t size) {
    // Sends the run in pieces of at most 16384 bytes. The empty tile array of an RGB_F32 upper
    // node is 32768 * 12 = 393216 bytes, which takes 24 writes; a size of 0 writes nothing and
    // succeeds.
    while (size) {
      uint64_t n = std::min<uint64_t>(size, sizeof ZEROS);
      if (!bytes(ZEROS, n)) return false;
      size -= n;
    }
    return true;
  }

  // A value is stored as its type name, its byte count and its bytes. For text, string() supplies
  // the count; the other types state it themselves, and it must match what follows.
  bool write_meta_value(const Grid_Meta_Value& v) {
    struct Visit {
      Writer& w;
      bool operator()(std::string_view s) { return w.string("string") && w.string(s); }
      bool operator()(bool b) { return w.string("bool") && w.value(uint32_t(1)) && w.value(uint8_t(b ? 1 : 0)); }
      bool operator()(const std::array<int32_t, 3>& a) {
        return w.string("vec3i") && w.value(uint32_t(12)) && w.bytes(a.data(), 12);
      }
      bool operator()(float f) { return w.string("float") && w.value(uint32_t(4)) && w.value(f); }
      bool operator()(int32_t i) { return w.string("int32") && w.value(uint32_t(4)) && w.value(i); }
      bool operator()(int64_t i) { return w.string("int64") && w.value(uint32_t(8)) && w.value(i); }
    };
    return std::visit(Visit{*this}, v);
  }

  bool write_metadata(const std::vector<Grid_Meta_Entry>& entries) {
    if (!value(uint32_t(entries.size()))) return false;
    for (const Grid_Meta_Entry& e : entries)
      if (!string(e.name) || !write_meta_value(e.value)) return false;
    return true;
  }

  // A node's tile mask and all its values: the tiles' where it has any,
  // zeros elsewhere.
  bool write_tiles(const uint64_t* value_mask, uint64_t mask_bytes, const uint8_t* values, uint64_t count,
                   uint32_t element_size) {
    // With no tile array the mask is written as zeros too, so the node takes up the same number of
    // bytes either way.
    if (!values) return zeros(mask_bytes) && value(ALL_VALUES) && zeros(count * element_size);
    return bytes(value_mask, mask_bytes) && value(ALL_VALUES) && bytes(values, count * element_size);
  }

  // Writes the root and then, depth first, each upper node, its lower nodes and the value masks of
  // their leaves. write_buffers must visit the leaves in the same order, because nothing in the
  // stream says which leaf a buffer belongs to.
  bool write_topology(const Grid& grid, uint32_t element_size) {
    bool vector = grid.format == Grid_Format::RGB_F16 || grid.format == Grid_Format::RGB_F32;
    int occupied = 0;
    for (const Upper_Node* upper : grid.roots) occupied += upper != nullptr;
    // The root is a buffer count of 1, the background, a tile count of 0 and the child count. The
    // zero background keeps full float width, 4 or 12 bytes, even in half grids.
    if (!value(uint32_t(1)) || !zeros(vector ? 12 : 4) || !value(uint32_t(0)) || !value(uint32_t(occupied)))
      return false;
    for (const Upper_Node* upper : grid.roots) {
      if (!upper) continue;
      if (!bytes(upper->origin, 12) || !bytes(upper->child_mask, sizeof upper->child_mask) ||
          !write_tiles(upper->value_mask, sizeof upper->value_mask, upper->values, 32768, element_size))
        return false;
      // The child's whole subtree is written before the walk moves to the next slot. A false from
      // the inner walk passes through the lambda and ends the outer one.
      bool ok = mask_for_each(upper->child_mask, 512, [&](int s) {
        const Lower_Node* lower = upper->children[s];
        if (!bytes(lower->child_mask, sizeof lower->child_mask) ||
            !write_tiles(lower->value_mask, sizeof lower->value_mask, lower->values, 4096, element_size))
          return false;
        return mask_for_each(lower->child_mask, 64, [&](int t) {
          return bytes(lower->children[t]->value_mask, sizeof(Leaf_Node::value_mask));
        });
      });
      if (!ok) return false;
    }
    return true;
  }

  bool write_buffers(const Grid& grid, uint32_t element_size) {
    for (const Upper_Node* upper : grid.roots) {
      if (!upper) continue;
      bool ok = mask_for_each(upper->child_mask, 512, [&](int s) {
        const Lower_Node* lower = upper->children[s];
        return mask_for_each(lower->child_mask, 64, [&](int t) {
          const Leaf_Node* leaf = lower->children[t];
          // The mask appears a second time here, after its copy in the topology, since VDB leaf
          // buffers begin with it.
          return bytes(leaf->value_mask, sizeof leaf->value_mask) && value(ALL_VALUES) &&
                 bytes(leaf->values, 512 * uint64_t(element_size));
        });
      });
      if (!ok) return false;
    }
    return true;
  }

  bool write_grid(const Volume& volume, const Grid& grid) {
    uint32_t element_size = grid_format_size(grid.format);
    if (!string(grid.name) || !string(grid_type_name(grid.format)) || !value(uint32_t(0))) return false;
    uint64_t grid_position = sink.position(sink.data);
    // Three 8-byte offsets start here, so the grid's data begins 24 bytes further on. With
    // grid_position 1000 the first offset is 1024 and end_field is 1016.
    if (!value(int64_t(grid_position + 24)) || !value(int64_t(0))) return false;
    uint64_t end_field = sink.position(sink.data);
    // The end offset is a placeholder until the grid's size is known. The 32-bit zero after it
    // says that no compression is used.
    if (!value(int64_t(0)) || !value(uint32_t(0))) return false;

    bool half = grid.format == Grid_Format::R_F16 || grid.format == Grid_Format::RGB_F16;
    std::vector<Grid_Meta_Entry> entries;
    entries.reserve(16);
    // A class number above 3 falls back to "unknown" instead of indexing past the table.
    entries.push_back({"class", CLASS_NAMES[grid.grid_class < 4 ? grid.grid_class : 0]});
    entries.push_back({"creator", std::string_view("Flamelux")});
    entries.push_back({"file_compression", std::string_view("none")});
    entries.push_back({"is_saved_as_half_float", half});
    entries.push_back({"name", std::string_view(grid.name)});
    entries.push_back({"original_texture_resolution",
                       std::array<int32_t, 3>{grid.original_texture_resolution[0], grid.original_texture_resolution[1],
                                              grid.original_texture_resolution[2]}});
    // The casts here and below select the variant alternative, and with it the type name stored in
    // the file.
    entries.push_back({"timestep", int32_t(volume.timestep)});
    entries.push_back({"simulation_time", float(volume.simulation_time)});
    entries.push_back({"flamelux_version", std::string_view(volume.version)});
    entries.push_back({"file_voxel_count", int64_t(grid.voxel_count)});
    // Bounds are recorded only when they span more than one voxel on every
    // axis.
    bool spans = true;
    // An empty grid fails this test as well, because its bounds are inverted.
    for (int a = 0; a < 3; ++a) spans &= grid.bbox_min[a] < grid.bbox_max[a];
    if (spans) {
      entries.push_back({"file_bbox_min", std::array<int32_t, 3>{grid.bbox_min[0], grid.bbox_min[1], grid.bbox_min[2]}});
      entries.push_back({"file_bbox_max", std::array<int32_t, 3>{grid.bbox_max[0], grid.bbox_max[1], grid.bbox_max[2]}});
    }
    if (!write_metadata(entries)) return false;

    if (!string("AffineMap")) return false;
    for (int r = 0; r < 4; ++r) {
      // The fourth column is always 0, 0, 0, 1, whatever the grid's transform holds there.
      double row[4] = {grid.transform[r][0], grid.transform[r][1], grid.transform[r][2], r == 3 ? 1.0 : 0.0};
      if (!bytes(row, sizeof row)) return false;
    }
    if (!write_topology(grid, element_size) || !write_buffers(grid, element_size)) return false;

    // Fills in the end offset, then returns to the end so that the next grid follows this one. The
    // sink must therefore be able to overwrite earlier bytes.
    uint64_t end = sink.position(sink.data);
    return sink.seek(sink.data, end_field) && value(int64_t(end)) && sink.seek(sink.data, end);
  }

  bool write_file(const Volume& volume) {
    if (!value(VDB_MAGIC) || !value(uint32_t(224)) || !value(uint32_t(8)) || !value(uint32_t(1)) ||
        !value(uint8_t(0)))
      return false;
    std::string uuid = make_uuid();
    if (!bytes(uuid.data(), uuid.size()) || !value(uint32_t(0)) || !value(uint32_t(volume.grids.size())))
      return false;
    // The header has already announced volume.grids.size() grids, so every pointer in the list
    // must be valid and none may be skipped.
    for (const Grid* grid : volume.grids)
      if (!write_grid(volume, *grid)) return false;
    return true;
  }
};

}  // namespace

bool vdb_write(const Vdb_Sink& sink, const Volume& volume) { return Writer{sink}.write_file(volume); }

}  // namespace qam

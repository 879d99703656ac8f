// The VDB reader: one pass over the file (each grid's topology walked twice,
// once to count what it makes), rejecting what the volume model cannot hold
// with one error line, keeping of the metadata only each grid's class,
// dropping background values and inactive tiles, and keeping active tiles as
// tiles.
//
// Sizes in the file are never trusted: every length is checked against the
// bytes left before anything is allocated for it, blosc headers are checked
// against the block and the destination before decompressing, and the
// memory of the nodes and leaves a file makes is capped, each grid's counted
// from its topology before any of it is made.
#include <Imath/half.h>
#include <blosc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "qam/vdb.h"

namespace qam {

namespace {

constexpr int64_t VDB_MAGIC = 0x56444220;
constexpr uint32_t VDB_FILE_VERSION = 224;
constexpr uint32_t FLAG_ZIP = 0x1, FLAG_ACTIVE_MASK = 0x2, FLAG_BLOSC = 0x4;
constexpr size_t SCRATCH_CAPACITY = 65536;

enum Mask_Compression : uint8_t {
  NO_MASK_OR_INACTIVE_VALS = 0,
  NO_MASK_AND_MINUS_BG = 1,
  NO_MASK_AND_ONE_INACTIVE_VAL = 2,
  MASK_AND_NO_INACTIVE_VALS = 3,
  MASK_AND_ONE_INACTIVE_VAL = 4,
  MASK_AND_TWO_INACTIVE_VALS = 5,
  NO_MASK_AND_ALL_VALS = 6,
};

// The class names of grid metadata, by class number.
constexpr std::string_view CLASS_NAMES[] = {"unknown", "level set", "fog volume", "staggered"};

struct Grid_Type {
  std::string_view name;
  Grid_Format format;
};
constexpr Grid_Type GRID_TYPES[] = {
    {"Tree_float_5_4_3_HalfFloat", Grid_Format::R_F16},
    {"Tree_vec3s_5_4_3_HalfFloat", Grid_Format::RGB_F16},
    {"Tree_float_5_4_3", Grid_Format::R_F32},
    {"Tree_vec3s_5_4_3", Grid_Format::RGB_F32},
};

int popcount(const uint64_t* mask, int words) {
  int n = 0;
  for (int w = 0; w < words; ++w) n += __builtin_popcountll(mask[w]);
  return n;
}

bool masks_overlap(const uint64_t* a, const uint64_t* b, int words) {
  for (int w = 0; w < words; ++w)
    if (a[w] & b[w]) return true;
  return false;
}

int first_common_bit(const uint64_t* a, const uint64_t* b, int words) {
  for (int w = 0; w < words; ++w)
    if (a[w] & b[w]) return w * 64 + __builtin_ctzll(a[w] & b[w]);
  return -1;
}

// Memory one leaf costs: its record and its value array.
uint64_t leaf_cost(uint32_t element_size) { return sizeof(Leaf_Node) + 512 * uint64_t(element_size); }

// Values as the file holds them outside node buffers (backgrounds and the
// inactive values of mask compression): full floats even in half grids.
struct Full_Value {
  float v[3] = {};
  int components = 1;
  Full_Value negated() const {
    Full_Value out = *this;
    for (float& f : out.v) f = -f;
    return out;
  }
  // Into the grid's element: halves for half grids.
  void store(uint8_t* dst, uint32_t element_size) const {
    const bool half = element_size == 2 || element_size == 6;
    for (int c = 0; c < components; ++c) {
      if (half) {
        const uint16_t bits = Imath::half(v[c]).bits();
        std::memcpy(dst + 2 * c, &bits, 2);
      } else {
        std::memcpy(dst + 4 * c, &v[c], 4);
      }
    }
  }
};

struct Reader {
  const Vdb_Source& src;
  Volume* volume;
  Allocator allocator;
  uint64_t leaf_memory_limit;
  uint64_t leaf_memory = 0;  // node and leaf memory this read has made or committed to
  Full_Value background;     // of the grid being read
  std::vector<uint8_t> node_scratch;  // compressed values checked and dropped

  bool bytes(void* dst, uint64_t size) { return src.read(src.data, dst, size); }
  template <typename T>
  bool value(T* out) {
    *out = T{};
    return bytes(out, sizeof(T));
  }
  bool skip(uint64_t size) { return src.skip(src.data, size); }
  uint64_t remaining() { return src.remaining(src.data); }

  // A length-prefixed string; a length beyond the bytes left is a short file.
  bool string(std::string* out) {
    uint32_t length = 0;
    if (!value(&length) || length > remaining()) return false;
    out->resize(length);
    return bytes(out->data(), length);
  }

  bool read_metadata() {
    uint32_t count = 0;
    if (!value(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      for (int field = 0; field < 3; ++field) {
        uint32_t length = 0;
        if (!value(&length) || !skip(length)) return false;
      }
    }
    return true;
  }

  // A grid's metadata, of which only its class is kept ("class", a string
  // naming one of the classes; any other text reads as unknown).
  bool read_grid_metadata(uint8_t* grid_class) {
    *grid_class = GRID_CLASS_UNKNOWN;
    uint32_t count = 0;
    if (!value(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      std::string name, type;
      uint32_t length = 0;
      if (!string(&name) || !string(&type) || !value(&length)) return false;
      if (name != "class" || type != "string" || length > 16) {
        if (!skip(length)) return false;
        continue;
      }
      std::string text(length, '\0');
      if (!bytes(text.data(), length)) return false;
      for (uint8_t c = 0; c < std::size(CLASS_NAMES); ++c)
        if (text == CLASS_NAMES[c]) *grid_class = c;
    }
    return true;
  }

  bool read_blosc(uint8_t* dst, uint64_t size) {
    int64_t length = 0;
    if (!value(&length)) return false;
    if (length == 0) return true;
    if (length < 0) {
      // A raw block must fill the destination exactly, or the rest of the
      // file would be read out of step.
      if (length == INT64_MIN || uint64_t(-length) != size) {
        qlog::error("BLOSC decompression failed, expected {}, got {}", size,
                    length == INT64_MIN ? std::string("-9223372036854775808") : std::to_string(-length));
        return false;
      }
      return bytes(dst, size);
    }
    if (uint64_t(length) > remaining()) return false;
    if (size == 0) return skip(uint64_t(length));
    std::vector<uint8_t>& buffer = volume->blosc_buffer;
    buffer.resize(uint64_t(length));
    if (!bytes(buffer.data(), uint64_t(length))) return false;
    if (buffer.size() < BLOSC_MIN_HEADER_LENGTH) {
      qlog::error("BLOSC block of {} bytes is shorter than its header", length);
      return false;
    }
    size_t header_bytes = 0, header_compressed = 0, header_block = 0;
    blosc_cbuffer_sizes(buffer.data(), &header_bytes, &header_compressed, &header_block);
    if (header_bytes != size) {
      qlog::error("BLOSC decompression failed, expected {}, got {}", size, header_bytes);
      return false;
    }
    size_t validated = 0;
    if (header_compressed > buffer.size() || blosc_cbuffer_validate(buffer.data(), buffer.size(), &validated) < 0) {
      qlog::error("BLOSC block claims {} compressed bytes but holds {}", header_compressed, length);
      return false;
    }
    int got = blosc_decompress_ctx(buffer.data(), dst, size, 1);
    if (got < 0 || uint64_t(got) != size) {
      qlog::error("BLOSC decompression failed, expected {}, got {}", size, got);
      return false;
    }
    return true;
  }

  // A zlib block: the same length convention as blosc's (negative: raw
  // bytes follow, zero: nothing), then a zlib stream of exactly `size` bytes.
  bool read_zip(uint8_t* dst, uint64_t size) {
    int64_t length = 0;
    if (!value(&length)) return false;
    if (length == 0) return size == 0;
    if (length < 0) {
      if (length == INT64_MIN || uint64_t(-length) != size) {
        qlog::error("Zip decompression failed, expected {}, got {}", size,
                    length == INT64_MIN ? std::string("-9223372036854775808") : std::to_string(-length));
        return false;
      }
      return bytes(dst, size);
    }
    if (uint64_t(length) > remaining()) return false;
    std::vector<uint8_t>& buffer = volume->blosc_buffer;
    buffer.resize(uint64_t(length));
    if (!bytes(buffer.data(), uint64_t(length))) return false;
    uLongf got = uLongf(size);
    if (uncompress(dst, &got, buffer.data(), uLong(length)) != Z_OK || got != size) {
      qlog::error("Zip decompression failed, expected {} bytes", size);
      return false;
    }
    return true;
  }

  // Into `dst`, or with a null `dst` only checked and dropped (compressed
  // blocks are still decompressed, so that a broken one is refused).
  bool read_compressed(uint8_t compression, uint8_t* dst, uint64_t size) {
    if (!dst && !(compression & (GRID_COMPRESSION_BLOSC | GRID_COMPRESSION_ZIP))) return skip(size);
    if (!dst) dst = dropped_values(size);
    if (compression & GRID_COMPRESSION_BLOSC) return read_blosc(dst, size);
    if (compression & GRID_COMPRESSION_ZIP) return read_zip(dst, size);
    return bytes(dst, size);
  }

  // Steps over a block of `size` bytes of values while a topology is only
  // counted: a compressed block by its length, undecoded, since the walk
  // that makes the grid decodes it (and refuses a broken one) after the
  // count. A block whose length cannot be right is read whole here, so that
  // it is refused in the same words.
  bool skip_values(uint8_t compression, uint64_t size) {
    if (!(compression & (GRID_COMPRESSION_BLOSC | GRID_COMPRESSION_ZIP))) return skip(size);
    const uint64_t at = src.position(src.data);
    int64_t length = 0;
    if (!value(&length)) return false;
    if (length > 0 && uint64_t(length) <= remaining()) return skip(uint64_t(length));
    if (length < 0 && length != INT64_MIN && uint64_t(-length) == size) return skip(size);
    return src.seek(src.data, at) && read_compressed(compression, nullptr, size);
  }

  bool read_full_value(Full_Value* out) {
    *out = Full_Value{};
    out->components = background.components;
    return bytes(out->v, sizeof(float) * uint64_t(out->components));
  }

  // One node's values, as the writer's mask compression left them: the
  // active values, with the inactive ones given by the code (the background,
  // its negation, one or two values stored here, chosen per voxel by a
  // selection mask), or all of them. A null `dst` reads them to stay in step
  // with the file and keeps nothing.
  bool read_node_values(uint8_t compression, uint32_t element_size, uint32_t count, uint8_t* dst,
                        const uint64_t* value_mask) {
    bool half_precision = element_size == 2 || element_size == 6;
    uint8_t code = 0;
    if (!value(&code)) return false;
    if (code > NO_MASK_AND_ALL_VALS) {
      qlog::error("Unknown mask compression flag: {}", code);
      return false;
    }
    Full_Value inactive[2] = {code == NO_MASK_OR_INACTIVE_VALS ? background : background.negated(), background};
    if (code == NO_MASK_AND_ONE_INACTIVE_VAL || code == MASK_AND_ONE_INACTIVE_VAL || code == MASK_AND_TWO_INACTIVE_VALS) {
      if (!read_full_value(&inactive[0])) return false;
      if (code == MASK_AND_TWO_INACTIVE_VALS && !read_full_value(&inactive[1])) return false;
    }
    // The selection mask: one bit per voxel of the node (count / 64 words);
    // an upper node's is too large for the stack.
    uint64_t selection[64] = {};
    const uint64_t* chosen = nullptr;  // none: every inactive voxel takes the first value
    if (code == MASK_AND_NO_INACTIVE_VALS || code == MASK_AND_ONE_INACTIVE_VAL || code == MASK_AND_TWO_INACTIVE_VALS) {
      uint64_t* into = selection;
      if (count / 64 > std::size(selection)) {
        large_selection.assign(count / 64, 0);
        into = large_selection.data();
      }
      if (!bytes(into, count / 8)) return false;
      chosen = into;
    }

    const bool mask_compressed = compression & GRID_COMPRESSION_ACTIVE_MASK;
    const bool only_counted = !dst && counting && !check_dropped;
    if (!mask_compressed || code == NO_MASK_AND_ALL_VALS)
      return only_counted ? skip_values(compression, uint64_t(count) * element_size)
                          : read_compressed(compression, dst, uint64_t(count) * element_size);
    const uint32_t active = uint32_t(popcount(value_mask, int(count / 64)));
    uint64_t size = uint64_t(active) * element_size;
    // Half-precision values are converted before they are compressed, and an
    // empty run converts to no block at all: not even its length is written.
    if (only_counted) return (size == 0 && half_precision) || skip_values(compression, size);
    if (!(size == 0 && half_precision)) {
      std::vector<uint8_t>& buffer = volume->value_buffer;
      buffer.assign(size, 0);
      if (!read_compressed(compression, buffer.data(), size)) return false;
    }
    if (!dst) return true;
    uint8_t inactive_bytes[2][12];
    inactive[0].store(inactive_bytes[0], element_size);
    inactive[1].store(inactive_bytes[1], element_size);
    const uint8_t* next = volume->value_buffer.data();
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* to = dst + size_t(i) * element_size;
      if (mask_test(value_mask, int(i))) {
        std::memcpy(to, next, element_size);
        next += element_size;
      } else {
        std::memcpy(to, inactive_bytes[chosen && mask_test(chosen, int(i)) ? 1 : 0], element_size);
      }
    }
    return true;
  }

  std::vector<uint64_t> large_selection;

  // The linear maps of VDB transforms, into a row-vector matrix (p·M, the
  // translation in the last row). Each map stores its defining vectors first
  // and values derived from them after, which are skipped.
  bool read_transform(double m[4][4]) {
    std::string map;
    if (!string(&map)) return false;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
    auto scale = [&] { return value(&m[0][0]) && value(&m[1][1]) && value(&m[2][2]); };
    auto translation = [&] { return value(&m[3][0]) && value(&m[3][1]) && value(&m[3][2]); };
    constexpr uint64_t DERIVED = 12 * sizeof(double);  // voxel size, inverse scale, 1/scale², 1/(2·scale)
    if (map == "AffineMap") return bytes(m, 16 * sizeof(double));
    if (map == "ScaleMap" || map == "UniformScaleMap") return scale() && skip(DERIVED);
    if (map == "ScaleTranslateMap" || map == "UniformScaleTranslateMap") return translation() && scale() && skip(DERIVED);
    if (map == "TranslationMap") return translation();
    qlog::error("Unsupported transform: {}", map);
    return false;
  }

  // Counts memory this read is about to make against the limit.
  bool commit_memory(uint64_t cost) {
    if (cost > leaf_memory_limit - leaf_memory) {
      qlog::error("Volume needs more than {} bytes of nodes and leaves, which is not supported", leaf_memory_limit);
      return false;
    }
    leaf_memory += cost;
    return true;
  }

  // Scratch for compressed values that are checked and dropped (those of a
  // node without active tiles); never null.
  uint8_t* dropped_values(uint64_t size) {
    if (node_scratch.size() < std::max<uint64_t>(size, 1)) node_scratch.resize(std::max<uint64_t>(size, 1));
    return node_scratch.data();
  }

  // What a grid's topology would make, walked without making it: the bytes
  // of its nodes, tile values and leaves as `commit_memory` counts them, and
  // its leaves, whose buffers follow the topology.
  struct Topology_Count {
    uint64_t memory = 0;
    uint64_t leaves = 0;
    uint64_t tile_voxels = 0;  // the active voxels its tiles stand for
  };
  Topology_Count* counting = nullptr;  // set while a topology is only counted
  // Each block of values is decoded once. The count steps over the values of
  // a node that makes something (the walk that makes the grid decodes them)
  // and decodes and checks those of a node that makes nothing, whose bytes
  // it keeps as settled: the making walk steps over them by position, in
  // the order the count found them.
  bool check_dropped = false;  // the count decodes the values it reads now
  std::vector<std::pair<uint64_t, uint64_t>> settled;  // start and end of each span the count checked
  size_t next_settled = 0;
  uint64_t position() { return src.position(src.data); }
  // While making: steps over the span starting here when the count settled
  // it; false when none starts here.
  bool skip_settled() {
    if (next_settled == settled.size() || settled[next_settled].first != position()) return false;
    return src.seek(src.data, settled[next_settled++].second);
  }

  bool make_or_count(uint64_t cost) {
    if (!counting) return commit_memory(cost);
    counting->memory += cost;
    return true;
  }

  // A node's tile values: kept, in an array of its own, when it has active
  // tiles (the other entries cleared: inactive tiles are dropped); read and
  // dropped otherwise, and while counting. Null values with true: nothing
  // kept.
  bool read_tiles(Grid* grid, uint32_t element_size, uint32_t count, const uint64_t* value_mask, uint8_t** values) {
    *values = nullptr;
    const uint64_t size = uint64_t(count) * element_size;
    const int words = int(count / 64);
    if (popcount(value_mask, words) == 0)
      return read_node_values(grid->compression, element_size, count, nullptr, value_mask);
    if (!make_or_count(size)) return false;
    if (counting) return read_node_values(grid->compression, element_size, count, nullptr, value_mask);
    uint8_t* kept = static_cast<uint8_t*>(std::calloc(count, element_size));
    if (!kept) return false;
    if (!read_node_values(grid->compression, element_size, count, kept, value_mask)) {
      std::free(kept);
      return false;
    }
    for (uint32_t i = 0; i < count; ++i)
      if (!mask_test(value_mask, int(i))) std::memset(kept + uint64_t(i) * element_size, 0, element_size);
    *values = kept;
    return true;
  }

  // One upper node with its lower nodes and their leaves' masks. A node
  // that holds neither an active tile nor a child stands for nothing and is
  // not made; every node made is counted against the limit. While counting,
  // the same walk makes nothing and adds up what it would make.
  bool read_upper_topology(Grid* grid, uint32_t element_size, uint8_t* roots_seen, std::vector<Upper_Node*>* uppers) {
    int32_t origin[3] = {};
    if (!value(&origin[0]) || !value(&origin[1]) || !value(&origin[2])) return false;
    for (int a = 0; a < 3; ++a) {
      if (origin[a] < 0 || origin[a] >= ROOT_EXTENT || origin[a] % 4096 != 0) {
        qlog::error("Upper node origin ({}, {}, {}) is not a multiple of 4096 within 0 to 8191, which is not supported",
                    origin[0], origin[1], origin[2]);
        return false;
      }
    }
    int root_slot = (origin[0] >> 12) * 4 + (origin[1] >> 12) * 2 + (origin[2] >> 12);
    if (*roots_seen & (1u << root_slot)) {
      qlog::error("Upper node origin ({}, {}, {}) appears twice", origin[0], origin[1], origin[2]);
      return false;
    }
    *roots_seen = uint8_t(*roots_seen | (1u << root_slot));

    uint64_t child_mask[512], value_mask[512];
    if (!bytes(child_mask, sizeof child_mask) || !bytes(value_mask, sizeof value_mask)) return false;
    if (masks_overlap(child_mask, value_mask, 512)) {
      qlog::error("Slot {} of the upper node at ({}, {}, {}) is both a child and an active tile",
                  first_common_bit(child_mask, value_mask, 512), origin[0], origin[1], origin[2]);
      return false;
    }
    Upper_Node* upper = nullptr;
    bool upper_made = false;
    auto make_upper = [&]() -> bool {
      if (upper_made) return true;
      if (!make_or_count(sizeof(Upper_Node))) return false;
      upper_made = true;
      if (counting) return true;
      upper = grid_find_node(grid, allocator, origin);
      if (upper) uppers->push_back(upper);
      return upper != nullptr;
    };
    uint8_t* upper_values = nullptr;
    const uint64_t upper_values_start = position();
    check_dropped = counting && popcount(value_mask, 512) == 0;
    const bool upper_settled = !counting && skip_settled();
    if (!upper_settled && !read_tiles(grid, element_size, 32768, value_mask, &upper_values)) return false;
    if (check_dropped) settled.emplace_back(upper_values_start, position());
    check_dropped = false;
    if (counting) counting->tile_voxels += uint64_t(popcount(value_mask, 512)) * 4096 * 512;
    if (counting ? popcount(value_mask, 512) > 0 : upper_values != nullptr) {
      if (!make_upper()) {
        std::free(upper_values);
        return false;
      }
      if (upper) {
        upper->values = upper_values;
        std::copy(std::begin(value_mask), std::end(value_mask), upper->value_mask);
      }
    }

    return mask_for_each(child_mask, 512, [&](int s) {
      // A lower node the count found standing for nothing is stepped over.
      const uint64_t lower_start = position();
      if (!counting && skip_settled()) return true;
      uint64_t lower_child_mask[64], lower_value_mask[64];
      if (!bytes(lower_child_mask, sizeof lower_child_mask) || !bytes(lower_value_mask, sizeof lower_value_mask))
        return false;
      if (masks_overlap(lower_child_mask, lower_value_mask, 64)) {
        qlog::error("Slot {} of lower node {} of the upper node at ({}, {}, {}) is both a child and an active tile",
                    first_common_bit(lower_child_mask, lower_value_mask, 64), s, origin[0], origin[1], origin[2]);
        return false;
      }
      uint8_t* lower_values = nullptr;
      const int leaves = popcount(lower_child_mask, 64);
      const bool makes_nothing = popcount(lower_value_mask, 64) == 0 && leaves == 0;
      check_dropped = counting && makes_nothing;
      const bool read = read_tiles(grid, element_size, 4096, lower_value_mask, &lower_values);
      check_dropped = false;
      if (!read) return false;
      if (counting) {
        if (makes_nothing) {
          settled.emplace_back(lower_start, position());
          return true;
        }
        if (!make_upper() || !make_or_count(sizeof(Lower_Node))) return false;
        counting->tile_voxels += uint64_t(popcount(lower_value_mask, 64)) * 512;
        counting->memory += uint64_t(leaves) * leaf_cost(element_size);
        counting->leaves += uint64_t(leaves);
        return skip(uint64_t(leaves) * sizeof(Leaf_Node::value_mask));
      }
      Lower_Node* lower = nullptr;
      if (lower_values || leaves > 0) {
        if (make_upper() && commit_memory(sizeof(Lower_Node))) lower = node_find_child(upper, s, allocator);
        if (!lower) {
          std::free(lower_values);
          return false;
        }
        lower->values = lower_values;
        std::copy(std::begin(lower_value_mask), std::end(lower_value_mask), lower->value_mask);
      }
      return mask_for_each(lower_child_mask, 64, [&](int t) {
        if (!commit_memory(leaf_cost(element_size))) return false;
        Leaf_Node* leaf = leaf_new(lower, t, grid, allocator);
        return leaf && bytes(leaf->value_mask, sizeof leaf->value_mask);
      });
    });
  }

  static void leaf_coordinate(const Upper_Node* upper, int s, int t, int32_t out[3]) {
    out[0] = upper->origin[0] / 8 + ((s >> 10) & 31) * 16 + ((t >> 8) & 15);
    out[1] = upper->origin[1] / 8 + ((s >> 5) & 31) * 16 + ((t >> 4) & 15);
    out[2] = upper->origin[2] / 8 + (s & 31) * 16 + (t & 15);
  }

  // Leaf values follow the whole topology. Counts and bounds are taken here,
  // from the mask the leaf keeps.
  bool read_buffers(Grid* grid, uint32_t element_size, const std::vector<Upper_Node*>& uppers) {
    for (Upper_Node* upper : uppers) {
      bool ok = mask_for_each(upper->child_mask, 512, [&](int s) {
        Lower_Node* lower = upper->children[s];
        return mask_for_each(lower->child_mask, 64, [&](int t) {
          Leaf_Node* leaf = lower->children[t];
          if (!bytes(leaf->value_mask, sizeof leaf->value_mask)) return false;
          if (!read_node_values(grid->compression, element_size, 512, leaf->values, leaf->value_mask)) return false;
          int32_t coordinate[3];
          leaf_coordinate(upper, s, t, coordinate);
          leaf_update_bounds(leaf, grid, coordinate);
          return true;
        });
      });
      if (!ok) return false;
    }
    return true;
  }

  static bool tile_voxels_fit(const Grid* grid, uint64_t voxels) {
    if (voxels <= VDB_READ_TILE_VOXELS) return true;
    qlog::error(
        "Grid {} has tiles of {} active voxels, more than the {} (512 x 512 x 512) a grid may expand to, "
        "which is not supported",
        grid->name, voxels, VDB_READ_TILE_VOXELS);
    return false;
  }

  // Tiles stay tiles: they are counted here, and the grid's count and
  // bounds take the voxels they stand for.
  bool count_tiles(Grid* grid, const std::vector<Upper_Node*>& uppers) {
    uint64_t upper_tiles = 0, lower_tiles = 0;
    for (Upper_Node* upper : uppers) {
      upper_tiles += uint64_t(popcount(upper->value_mask, 512));
      mask_for_each(upper->child_mask, 512, [&](int s) {
        lower_tiles += uint64_t(popcount(upper->children[s]->value_mask, 64));
        return true;
      });
    }
    const uint64_t voxels = (upper_tiles * 4096 + lower_tiles) * 512;
    if (!tile_voxels_fit(grid, voxels)) return false;
    grid->voxel_count += int64_t(voxels);
    auto widen = [&](const int32_t low[3], int32_t extent) {
      for (int a = 0; a < 3; ++a) {
        grid->bbox_min[a] = std::min(grid->bbox_min[a], low[a]);
        grid->bbox_max[a] = std::max(grid->bbox_max[a], low[a] + extent - 1);
      }
    };
    for (Upper_Node* upper : uppers) {
      mask_for_each(upper->value_mask, 512, [&](int s) {
        const int32_t low[3] = {upper->origin[0] + ((s >> 10) & 31) * 128, upper->origin[1] + ((s >> 5) & 31) * 128,
                                upper->origin[2] + (s & 31) * 128};
        widen(low, 128);
        return true;
      });
      mask_for_each(upper->child_mask, 512, [&](int s) {
        return mask_for_each(upper->children[s]->value_mask, 64, [&](int t) {
          int32_t low[3];
          leaf_coordinate(upper, s, t, low);
          for (int32_t& c : low) c *= 8;
          widen(low, 8);
          return true;
        });
      });
    }
    return true;
  }

  bool read_tree(Grid* grid) {
    uint32_t element_size = grid_format_size(grid->format);
    uint32_t buffer_count = 0;
    if (!value(&buffer_count)) return false;
    if (buffer_count != 1) {
      qlog::error("Expected to read a 1 at the start of a tree");
      return false;
    }
    bool vector = grid->format == Grid_Format::RGB_F16 || grid->format == Grid_Format::RGB_F32;
    // The background is not kept, but mask compression restores inactive
    // values from it.
    background = Full_Value{};
    background.components = vector ? 3 : 1;
    if (!bytes(background.v, vector ? 12 : 4)) return false;
    uint32_t tile_count = 0, child_count = 0;
    if (!value(&tile_count)) return false;
    if (tile_count != 0) {
      qlog::error("File has top-level tiles, which are not supported");
      return false;
    }
    if (!value(&child_count)) return false;
    std::vector<Upper_Node*> uppers;
    // The topology is walked twice: first to count what it would make, which
    // is refused before anything is made when it passes the limit or when
    // the rest of the file cannot hold its leaves' buffers (each a value
    // mask and a compression code at least), then to make it.
    const uint64_t topology = src.position(src.data);
    Topology_Count count;
    settled.clear();
    next_settled = 0;
    counting = &count;
    bool counted = true;
    uint8_t roots_seen = 0;
    for (uint32_t n = 0; n < child_count && counted; ++n)
      counted = read_upper_topology(grid, element_size, &roots_seen, &uppers);
    counting = nullptr;
    if (!counted) return false;
    constexpr uint64_t LEAST_LEAF_BUFFER = sizeof(Leaf_Node::value_mask) + 1;
    if (count.leaves > remaining() / LEAST_LEAF_BUFFER) return false;  // a short file
    if (!tile_voxels_fit(grid, count.tile_voxels)) return false;
    if (count.memory > leaf_memory_limit - leaf_memory) {
      qlog::error("Volume needs more than {} bytes of nodes and leaves, which is not supported", leaf_memory_limit);
      return false;
    }
    if (!src.seek(src.data, topology)) return false;
    roots_seen = 0;
    for (uint32_t n = 0; n < child_count; ++n)
      if (!read_upper_topology(grid, element_size, &roots_seen, &uppers)) return false;
    return read_buffers(grid, element_size, uppers) && count_tiles(grid, uppers);
  }

  bool read_grid() {
    std::string name, type;
    if (!string(&name)) return false;
    qlog::info("Grid name: {}", name);
    if (!string(&type)) return false;
    uint32_t parent_length = 0;
    if (!value(&parent_length)) return false;
    if (parent_length != 0) {
      qlog::error("Grid has instance parent, which is not supported");
      return false;
    }
    if (!skip(3 * sizeof(int64_t))) return false;  // grid, block and end positions
    uint32_t flags = 0;
    if (!value(&flags)) return false;
    if ((flags & ~(FLAG_ZIP | FLAG_ACTIVE_MASK | FLAG_BLOSC)) || (flags & FLAG_ZIP && flags & FLAG_BLOSC)) {
      qlog::error("Grid has compression ({}), which is not supported", flags);
      return false;
    }
    uint8_t compression = uint8_t(((flags & FLAG_BLOSC) ? GRID_COMPRESSION_BLOSC : 0) |
                                  ((flags & FLAG_ZIP) ? GRID_COMPRESSION_ZIP : 0) |
                                  ((flags & FLAG_ACTIVE_MASK) ? GRID_COMPRESSION_ACTIVE_MASK : 0));
    uint8_t grid_class = GRID_CLASS_UNKNOWN;
    if (!read_grid_metadata(&grid_class)) return false;
    double transform[4][4];
    if (!read_transform(transform)) return false;
    const Grid_Type* grid_type = nullptr;
    for (const Grid_Type& t : GRID_TYPES)
      if (t.name == type) grid_type = &t;
    if (!grid_type) {
      qlog::error("Unknown grid type: {}", type);
      return false;
    }
    void* record = allocator.alloc(sizeof(Grid), alignof(std::max_align_t));
    if (!record) return false;
    Grid* grid = new (record) Grid{};
    // Held by the volume from here on, so that a failure releases it with
    // the volume.
    volume->grids.push_back(grid);
    const int32_t no_resolution[3] = {0, 0, 0};
    grid_init(grid, name, grid_type->format, grid_class, no_resolution, transform, compression, allocator);
    return read_tree(grid);
  }

  bool read_file() {
    int64_t magic = 0;
    if (!value(&magic)) return false;
    if (magic != VDB_MAGIC) {
      qlog::error("Invalid magic number, is this really a VDB file?");
      return false;
    }
    uint32_t version = 0;
    if (!value(&version)) return false;
    if (version != VDB_FILE_VERSION) {
      qlog::error("Unsupported file version {}", version);
      return false;
    }
    uint32_t major = 0, minor = 0;
    if (!value(&major) || !value(&minor)) return false;
    qlog::info("Library version: {}.{}", major, minor);
    uint8_t has_offsets = 0;
    char uuid[36];
    if (!value(&has_offsets) || !bytes(uuid, sizeof uuid)) return false;
    qlog::info("GUID: {}", std::string_view(uuid, sizeof uuid));
    if (!read_metadata()) return false;
    uint32_t grid_count = 0;
    if (!value(&grid_count)) return false;
    qlog::info("File has {} grid(s)", grid_count);
    volume->blosc_buffer.reserve(SCRATCH_CAPACITY);
    volume->value_buffer.reserve(SCRATCH_CAPACITY);
    for (uint32_t i = 0; i < grid_count; ++i)
      if (!read_grid()) return false;
    return true;
  }
};

}  // namespace

uint64_t vdb_leaf_memory_budget(uint64_t file_bytes) {
  const uint64_t stored = file_bytes > (VDB_READ_LEAF_MEMORY_LIMIT - VDB_READ_TILE_MEMORY) / VDB_READ_LEAF_BYTES_PER_FILE_BYTE
                              ? VDB_READ_LEAF_MEMORY_LIMIT - VDB_READ_TILE_MEMORY
                              : file_bytes * VDB_READ_LEAF_BYTES_PER_FILE_BYTE;
  return stored + VDB_READ_TILE_MEMORY;
}

Volume* vdb_read(const Vdb_Source& source, Allocator allocator, uint64_t leaf_memory_limit, uint64_t* memory_counted) {
  qts::ensure(source.position && source.seek, "a VDB source must tell its position and seek back");
  if (leaf_memory_limit == 0) leaf_memory_limit = vdb_leaf_memory_budget(source.remaining(source.data));
  Volume* volume = volume_new(allocator);
  if (!volume) return nullptr;
  volume_init(volume, 0, 0.0f, "1.0.1", allocator);
  volume->owned = true;
  bool ok = false;
  try {
    Reader reader{source, volume, allocator, leaf_memory_limit};
    ok = reader.read_file();
    if (memory_counted) *memory_counted = reader.leaf_memory;
  } catch (const std::bad_alloc&) {
    qlog::error("Out of memory while reading a VDB file");
    ok = false;
  }
  std::vector<uint8_t>().swap(volume->blosc_buffer);
  std::vector<uint8_t>().swap(volume->value_buffer);
  if (!ok) {
    volume_free(volume, allocator);
    return nullptr;
  }
  return volume;
}

}  // namespace qam

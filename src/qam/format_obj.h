#pragma once
// The OBJ mesh reader: positions with optional vertex colours, texture
// coordinates, normals, polygon faces in all four index forms with negative
// (relative) indices, object and group names. Faces become triangle fans,
// identical index triples one shared vertex; objects with a vertex lacking a
// file normal get normals summed from their faces.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qam/fbx_records.h"
#include "qam/qam.h"

namespace qam {

enum class Attribute_Kind : uint8_t { POSITION = 0, COORDINATE = 1, NORMAL = 2 };

// Six reals per element: x, y, z and, for positions, red, green, blue.
using Obj_Attribute = std::array<float, 6>;

struct Obj_Key {
  std::array<int32_t, 3> index{-1, -1, -1};  // position, coordinate, normal; -1 missing
  bool operator==(const Obj_Key&) const = default;
};

struct Obj_Key_Hash {
  size_t operator()(const Obj_Key& k) const {
    uint64_t h = uint32_t(k.index[0]) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(uint32_t(k.index[1])) << 32 | uint32_t(k.index[2])) * 0xC2B2AE3D27D4EB4Full;
    return size_t(h ^ (h >> 29));
  }
};

struct Obj_Object {
  std::string name = "Unnamed";
  std::string geometry_name = "Unnamed";
  std::unordered_map<Obj_Key, uint32_t, Obj_Key_Hash> vertex_lookup;
  std::vector<FBX_Vector> positions;
  std::vector<FBX_Vector> normals;
  std::vector<FBX_Vector> colors;
  std::vector<FBX_UV> coordinates;
  std::vector<uint32_t> indices;
  bool has_all_normals = true;
};

// The asset reader "OBJ": an FBX_Scene of one model.
bool obj_read(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
void obj_free(Context* ctx, void* object);

// The reader over the file's bytes; null when the text is refused.
FBX_Scene* obj_read_bytes(std::span<const uint8_t> bytes, const Allocator& allocator);
void obj_free_scene(FBX_Scene* scene, const Allocator& allocator);

// Appends one element to `list` from the numbers of an attribute line
// (its keyword first); false when the line is not one to six numbers.
bool read_attribute(std::string_view line, std::vector<Obj_Attribute>& list);
// The name after an "o" or "g" keyword; false when there is none.
bool read_string(std::string_view line, std::string* out);
// Makes a mesh of the object and empties it for the next one (its name stays).
FBX_Mesh mesh_convert(Obj_Object* object, const Allocator& allocator);
void mesh_delete(FBX_Mesh& mesh, const Allocator& allocator);

}  // namespace qam

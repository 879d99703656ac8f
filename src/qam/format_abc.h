#pragma once
// The meshes and transforms of Alembic scenes: object search and property
// lookup over a loaded archive, transform operations turned into matrices
// and chained up to world matrices, and polygon meshes turned into per-frame
// triangle lists of the exchange records.
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qam/abc/archive.h"
#include "qam/fbx_records.h"
#include "qam/qam.h"
#include "qts/runtime.h"

namespace qam {

// What an object search looks for; only `schema` is compared.
struct Abc_Schema {
  std::string_view schema;
  std::string_view base_type;
  std::string_view geometry;
  bool flag = false;
};

// 4 × 4, column after column (element = column × 4 + row), acting on column
// vectors: a translation lies in elements 12, 13 and 14.
struct alignas(16) Abc_Matrix {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

Abc_Matrix matrix_multiply(const Abc_Matrix& a, const Abc_Matrix& b);

// Time sampling of the archive → index of its animation.
using Animation_Map = std::unordered_map<const alembic::Time_Sampling*, int64_t>;

// Named child of a compound as the asked kind; null when absent or of
// another kind (or when the compound is null).
const alembic::Compound_Property_Data* get_compound_property(const alembic::Compound_Property_Data* compound,
                                                             std::string_view name);
const alembic::Scalar_Property_Data* get_scalar_property(const alembic::Compound_Property_Data* compound,
                                                         std::string_view name);
const alembic::Array_Property_Data* get_array_property(const alembic::Compound_Property_Data* compound,
                                                       std::string_view name);

// Adds to `count` the descendants of `object` whose "schema" metadata equals
// the search's schema.
void find_objects_by_schema(const alembic::Object* object, int64_t& count, const Abc_Schema& schema);
// Appends the matching descendants' headers in pre-order. Callers pass depth 0.
void find_all_objects_by_schema(const alembic::Object* object, std::vector<const alembic::Object_Header*>* results,
                                int64_t depth, const Abc_Schema& schema);

// One matrix per stored sample of the object's ".xform" ".vals"; empty when
// the object has no readable transform.
std::vector<Abc_Matrix> read_local_xform(const alembic::Object* object);
// World matrices of the object: its local ones chained with its ancestors'.
std::vector<Abc_Matrix> read_global_xform(const alembic::Object* object);
// The matrix in the program's axes; `camera` turns the camera's view axis.
FBX_Transform matrix_to_fbx_transform(const Abc_Matrix& matrix, bool camera);

// Sample `index` (sample 0 when not stored) of a three-value real array as
// vectors with w = 0; false for another extent, another type, short data or
// no stored sample.
bool read_f32_vectors_from_array_to_fbx_vector(const alembic::Array_Property_Data& array, int64_t index,
                                               std::vector<FBX_Vector>* out);

// Sets the scene's models to one model holding a mesh per polygon-mesh object.
void find_all_meshes(FBX_Scene* scene, const alembic::Archive& archive, const Animation_Map& animations,
                     const Allocator& allocator);
bool read_mesh(const alembic::Object_Header& header, FBX_Mesh* mesh, const Animation_Map& animations,
               const Allocator& allocator);
// Releases what read_mesh filled; the record itself stays.
void delete_mesh(FBX_Mesh* mesh, const Allocator& allocator);

// ---------------------------------------------------------------- scenes

// The "ABC" reader: the whole stream as an archive turned into a scene of the
// exchange records (animations, cameras, meshes), every array and string the
// reader's own copy. Failure: nothing is kept; a file that is no archive logs
// "Failed to load Ogawa archive <error>".
bool abc_read(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
void abc_free(Context* ctx, void* object);
// The same over bytes already in memory; null on failure.
FBX_Scene* abc_read_bytes(std::span<const uint8_t> bytes, const Allocator& allocator);
// Releases a scene of abc_read_bytes and everything it holds; null is ignored.
void abc_free_scene(FBX_Scene* scene, const Allocator& allocator);

// One animation per time sampling after the archive's default one, entered in
// the map (samplings 0 and 1 → 0, k → k − 1). False when memory runs out.
bool find_all_animations(FBX_Scene* scene, const alembic::Archive& archive, Animation_Map* map,
                         const Allocator& allocator);
void add_animation(Animation_Map* map, const alembic::Time_Sampling* sampling, int64_t index);
// The cameras of the archive, depth first; those without ".geom" are skipped.
bool find_all_cameras(FBX_Scene* scene, const alembic::Archive& archive, const Animation_Map& map,
                      const Allocator& allocator);
// One camera with one track per time sampling (`sampling_count`), its own
// filled with two transforms per frame; false when it has no ".geom".
bool read_camera(const alembic::Object_Header& header, size_t sampling_count, const Animation_Map& map,
                 const Allocator& allocator, FBX_Camera* camera);

// Frames × triangle corners of one mesh above this fail the mesh.
inline constexpr int64_t ABC_MAX_MESH_CORNERS = int64_t(1) << 26;

// What the frames of one scene read may cost: the bytes of camera and mesh
// tracks and of vertex frames, the working copies of each frame's arrays
// included. A property may announce more samples than it stores (the
// repeats of a constant or settled value), so a few stored bytes could
// announce millions of frames: the frames a read makes are bounded by 64
// bytes for each byte of the file and 128 MiB more. A camera or mesh past the
// budget is left out with an error naming it. Without a budget record
// (calls below the scene reader) frames are not counted.
inline constexpr uint64_t ABC_FRAME_BYTES = uint64_t(128) << 20;
inline constexpr uint64_t ABC_FRAME_BYTES_PER_FILE_BYTE = 64;
uint64_t abc_frame_budget(uint64_t file_bytes);
// The budget of a read on this thread for the life of the record; the one
// it replaced, if any, returns with the record's end.
struct Abc_Frame_Budget {
  explicit Abc_Frame_Budget(uint64_t file_bytes);
  ~Abc_Frame_Budget();
  Abc_Frame_Budget(const Abc_Frame_Budget&) = delete;
  Abc_Frame_Budget& operator=(const Abc_Frame_Budget&) = delete;

 private:
  bool was_set;
  uint64_t budget, taken;
};
// Counts `bytes` of frames against the budget of the read on this thread;
// false, with the error, when they do not fit.
bool abc_take_frame_bytes(uint64_t bytes);

}  // namespace qam

// Fuzz target of the OBJ reader (cmake/Flamelux.cmake, flamelux_fuzz); its
// corpus (../obj_corpus) is replayed in CI.
#include <cstddef>
#include <cstdint>

#include "../fuzz_reading.h"
#include "qam/format_obj.h"
#include "support/fuzz_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Allocator a = context().allocator;
  qam::FBX_Scene* scene = qam::obj_read_bytes({data, size}, a);
  fuzz_outcome::report(scene != nullptr, scene ? fuzz_reading::of_scene(*scene) : std::string());
  if (!scene) return 0;
  if (scene->models.count != 1) __builtin_trap();
  for (const qam::FBX_Mesh& m : scene->models[0].meshes) {
    const qam::FBX_Vertices* v = m.vertices;
    // An index is checked against the positions alone, which covers normals, colours and the first
    // UV set only because all four arrays are equally long. Faces are triangles, so the index
    // count is a multiple of 3.
    if (!v || v->normals.count != v->positions.count || v->colors.count != v->positions.count ||
        v->uvs[0].count != v->positions.count || m.indices.count % 3 != 0)
      __builtin_trap();
    // Widening to int64_t keeps an index above INT32_MAX from comparing as negative.
    for (uint32_t i : m.indices)
      if (int64_t(i) >= v->positions.count) __builtin_trap();
  }
  qam::obj_free_scene(scene, a);
  return 0;
}

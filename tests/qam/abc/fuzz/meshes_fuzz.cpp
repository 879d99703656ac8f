// Fuzz target of the Alembic mesh and transform reading over any archive
// the archive reader accepts, then of the whole scene reader with its
// animations and cameras (cmake/Flamelux.cmake, flamelux_fuzz); its corpus
// (../meshes_corpus) is replayed in CI.
#include <cstddef>
#include <cstdint>

#include "qam/fbx_alloc.h"
#include "qam/format_abc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  alembic::Archive_Result r = alembic::load_ogawa_archive_from_data({data, size});
  if (r.error != alembic::Error::None) return 0;
  // The frames at the budget the scene reader gives a file of this size.
  const qam::Abc_Frame_Budget budget(size);
  // The scene reader's map: samplings 0 and 1 are animation 0, k is k − 1.
  qam::Animation_Map map;
  for (size_t k = 0; k < r.archive.time_samplings.size(); ++k)
    map[&r.archive.time_samplings[k]] = k == 0 ? 0 : int64_t(k) - 1;
  const Allocator a = context().allocator;
  qam::FBX_Scene scene;
  qam::find_all_meshes(&scene, r.archive, map, a);
  for (const qam::FBX_Model& model : scene.models) {
    for (const qam::FBX_Mesh& mesh : model.meshes) {
      for (const qam::FBX_Vertex_Animation& va : mesh.vertex_animations)
        for (const qam::FBX_Vertices& f : va.frames)
          if (f.normals.count != f.positions.count || (f.positions.count && f.colors.count != f.positions.count))
            __builtin_trap();
      qam::delete_mesh(const_cast<qam::FBX_Mesh*>(&mesh), a);
    }
    qam::fbx_release(a, model.meshes.data, model.meshes.count);
  }
  qam::fbx_release(a, scene.models.data, scene.models.count);
  const int64_t samplings = int64_t(r.archive.time_samplings.size());
  alembic::archive_destroy(r.archive);

  qam::FBX_Scene* read = qam::abc_read_bytes({data, size}, a);
  if (!read) __builtin_trap();  // the archive loaded above
  for (const qam::FBX_Camera& c : read->cameras)
    if (c.animations.count != samplings && c.animations.count != 0) __builtin_trap();
  qam::abc_free_scene(read, a);
  return 0;
}

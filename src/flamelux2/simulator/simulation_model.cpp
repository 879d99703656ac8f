/*
 * Turns a finished scene read into an asset's takes, cameras and model, and frees them again.
 * model_upload is meant to be called repeatedly: it returns false while the read is pending, then
 * builds from the scene record or copies from another asset of the same file, and later calls only
 * prepare a newly chosen take. A model is built in CPU memory first, then gets room in the
 * transformed-vertex buffer, then a region of the model arena. `uploaded` is set last, and
 * model_free relies on it to know whether arena regions must be given back. Model slots belong to
 * the shared simulation context, so emptying one is followed by
 * resize_transformed_vertices_buffer, which renumbers the rest.
 */
#include "flamelux2/simulator/simulation_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "flamelux2/nodes/transform_maths.h"
#include "flamelux2/simulator/arena.h"
#include "flamelux2/simulator/context.h"
#include "gl/gl.h"
#include "qam/qam.h"
#include "qts/runtime.h"

namespace flamelux_simulator {

namespace {

// Four vec4 a vertex: position, velocity, mask, colour (normal in the w's).
constexpr int64_t TRANSFORMED_VERTEX_BYTES = 64;

std::string copy_string(const qam::FBX_String& s) { return std::string(s.view()); }

// A copied FBX_String record still points at the characters of its source. This gives the copy its
// own new[] block, to be paired with free_fbx_string; an empty string allocates nothing.
qam::FBX_String owned_fbx_string(const qam::FBX_String& s) {
  const std::string_view v = s.view();
  if (v.empty()) return {};
  char* p = new char[v.size()];
  std::memcpy(p, v.data(), v.size());
  return {p, int64_t(v.size())};
}

// Only for strings made by owned_fbx_string: delete[] on a string that still points into a scene
// record would free memory the asset does not own.
void free_fbx_string(qam::FBX_String& s) {
  delete[] s.data;
  s = {};
}

// The file a request reads, for messages.
std::string request_path(const qam::Resource* resource) {
  if (resource == nullptr) return {};
  return static_cast<const qam::Resource_Private*>(resource)->request.path;
}

// Only the upper end is checked, so j must not be negative.
std::array<float, 4> lane4(const qam::FBX_View<qam::FBX_Vector>& view, int64_t j) {
  return j < view.count ? view[j].v : std::array<float, 4>{};
}

// The vertex at `j` of a mesh's arrays: arrays shorter than the positions
// read zeros. A bone index not below the bone count would make the GPU read
// outside the model's bone blocks: that influence gets weight 0 and bone 0.
Model_Vertex vertex_at(const qam::FBX_Vertices& v, int64_t j, bool skinned, int64_t bone_count) {
  Model_Vertex r;
  r.position = lane4(v.positions, j);
  r.normal = lane4(v.normals, j);
  r.color = lane4(v.colors, j);
  if (skinned) {
    if (j < v.bone_weights.count) r.bone_weights = v.bone_weights[j];
    if (j < v.bone_indices.count) r.bone_indices = v.bone_indices[j];
    // With 3 bones, indices 0 to 2 stay and an index of 3 is cleared. The remaining weights are
    // not rescaled, and a skinned mesh in a model without bones loses all four influences.
    for (size_t k = 0; k < 4; ++k)
      if (int64_t(r.bone_indices[k]) >= bone_count) {
        r.bone_weights[k] = 0;
        r.bone_indices[k] = 0;
      }
  }
  return r;
}

void widen(AABB& bounds, const Mat4& m, const std::array<float, 4>& p) {
  std::array<float, 3> out{};
  // Takes the first three rows of matrix times point. The fourth column is scaled by p[3], so a
  // position whose fourth lane is 0 is not moved by it, and there is no division by w.
  for (int r = 0; r < 3; ++r) {
    float sum = 0;
    for (int c = 0; c < 4; ++c) sum += nodes::at(m, r, c) * p[size_t(c)];
    out[size_t(r)] = sum;
  }
  aabb_add(bounds, out[0], out[1], out[2]);
}

// Frees a model's lists, its slot and, when uploaded, its bone blocks and
// the vertex block unless another model still reads it.
void model_free(Simulation_Context& sim, int64_t slot) {
  Model* m = sim.models[size_t(slot)];
  if (m == nullptr) return;
  if (m->uploaded) {
    // A sharing model's bone blocks are an allocation of their own, which starts at the lower of
    // the two matrix offsets, whichever of them is current. Without bones share_model allocated
    // nothing, so there is nothing to free.
    if (m->shares_vertices && !m->bones.empty())
      arena_free(sim.model_arena, uintptr_t(std::min(m->bones_curr_offset, m->bones_prev_offset)));
    // The last reader frees the region. If slots 0 and 2 both have vertices_offset 4096, freeing
    // slot 0 leaves the block and freeing slot 2 later releases it, even when slot 0 was the model
    // that allocated it. That region also holds the allocating model's bone blocks.
    bool read_elsewhere = false;
    for (size_t k = 0; k < sim.models.size(); ++k) {
      const Model* other = sim.models[k];
      read_elsewhere = read_elsewhere || (k != size_t(slot) && other != nullptr && other->uploaded &&
                                          other->vertices_offset == m->vertices_offset);
    }
    if (!read_elsewhere) arena_free(sim.model_arena, uintptr_t(m->vertices_offset));
  }
  for (Mesh& mesh : m->meshes) mesh_fini(&mesh);
  // The frames are raw arrays that the vector's destructor would not free, so this has to come
  // before the delete.
  free_keyframe_animations(m->skeleton_animations);
  sim.models[size_t(slot)] = nullptr;
  delete m;
}

void cameras_fini(std::vector<Animated_Camera>& cameras) {
  for (Animated_Camera& c : cameras) free_keyframe_animations(c.animations);
  cameras.clear();
}

void takes_fini(std::vector<qam::FBX_Animation>& takes) {
  for (qam::FBX_Animation& a : takes) free_fbx_string(a.name);
  takes.clear();
}

// The first track whose take is k; none for k < 0.
template <typename Track>
int64_t find_track(const std::vector<Track>& tracks, int64_t k) {
  // Without this test the cast below would turn -1 into the largest unsigned id.
  if (k < 0) return -1;
  for (size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].id == uint64_t(k)) return int64_t(i);
  return -1;
}

// Whether every index of the mesh names one of its positions.
bool indices_usable(const qam::FBX_Mesh& in, int64_t positions) {
  // A mesh without indices passes, because its positions are then used in order.
  for (int64_t k = 0; k < in.indices.count; ++k)
    if (int64_t(in.indices[k]) >= positions) return false;
  return true;
}

// Builds the meshes, vertex list and bounds of the scene's first model.
// Returns the vertex list.
std::vector<Model_Vertex> build_meshes(Model& m, const qam::FBX_Model& source, int64_t bone_count,
                                       const std::string& file) {
  std::vector<Model_Vertex> list;
  m.meshes.resize(size_t(std::max<int64_t>(source.meshes.count, 0)));
  m.bounds = empty_aabb();
  int64_t t = 0;
  for (int64_t i = 0; i < source.meshes.count; ++i) {
    const qam::FBX_Mesh& in = source.meshes[i];
    Mesh& mesh = m.meshes[size_t(i)];
    mesh.id = uint64_t(i);
    mesh.vertex_anim = in.vertex_animations.count > 0;
    mesh.name = copy_string(in.name);
    mesh.global_transform = nodes::transform_matrix(in.transform);
    mesh.skinned = in.skinned != 0;
    mesh.keyframe_anim_index = mesh.vertex_anim_index = -1;
    mesh.curr_mat = mesh.prev_mat = mesh.global_transform;

    // Gives `v` something to refer to when the mesh has no vertices. It then has 0 positions, so
    // any index at all makes the mesh unusable.
    static const qam::FBX_Vertices NO_VERTICES{};
    const qam::FBX_Vertices& v = in.vertices != nullptr ? *in.vertices : NO_VERTICES;
    const int64_t positions = v.positions.count;
    const bool usable = indices_usable(in, positions);
    if (!usable) {
      qlog::warn("Mesh \"{}\" of \"{}\" refers to a vertex it does not have; it is left out", mesh.name, file);
      mesh.vertex_anim = false;
    }

    // One record per index, so shared corners are repeated: 4 positions with 6 indices give 6
    // records, and the same 4 positions without indices give 4. An unusable mesh keeps its place
    // in the list with length 0.
    const int64_t base_count = !usable ? 0 : in.indices.count > 0 ? in.indices.count : positions;
    if (usable)
      for (int64_t p = 0; p < positions; ++p) widen(m.bounds, mesh.global_transform, v.positions[p].v);

    // Mesh offsets count vertices from the start of the model's list, not bytes.
    mesh.curr_offset = int64_t(list.size());
    for (int64_t k = 0; k < base_count; ++k) {
      const int64_t j = in.indices.count > 0 ? int64_t(in.indices[k]) : k;
      list.push_back(vertex_at(v, j, mesh.skinned, bone_count));
    }
    mesh.length = int64_t(list.size()) - mesh.curr_offset;

    // A vertex-animated mesh takes three equal blocks in the list. With length 6 at offset 10,
    // current starts at 10, previous at 16 and temporary at 22, and the list ends at 28. The
    // previous block starts as a copy of the current one; the temporary block keeps default
    // records.
    if (mesh.vertex_anim) {
      const size_t first = size_t(mesh.curr_offset), n = size_t(mesh.length);
      list.resize(list.size() + 2 * n);
      // The iterators are taken after the resize, since growing the list may move its storage.
      std::copy_n(list.begin() + std::ptrdiff_t(first), n, list.begin() + std::ptrdiff_t(first + n));
      mesh.prev_offset = mesh.curr_offset + mesh.length;
      mesh.temp_offset = mesh.curr_offset + 2 * mesh.length;
      for (const qam::FBX_Vertex_Animation& anim : in.vertex_animations) {
        Vertex_Animation& out = mesh.vertex_animations.emplace_back();
        out.id = anim.id;
        out.n_frames = std::max<int64_t>(anim.frames.count, 0);
        // Frames lie one after another with n records each, so record j of frame f is at f * n +
        // j.
        out.vertices.resize(size_t(out.n_frames) * n);
        for (int64_t f = 0; f < out.n_frames; ++f) {
          const qam::FBX_Vertices& frame = anim.frames[f];
          const size_t row = size_t(f) * n;
          // Frame positions beyond the mesh's length are dropped. A frame's arrays are read by
          // record number, not through the mesh's indices.
          const size_t written = size_t(std::clamp<int64_t>(frame.positions.count, 0, mesh.length));
          for (size_t j = 0; j < written; ++j) {
            out.vertices[row + j] = vertex_at(frame, int64_t(j), mesh.skinned, bone_count);
            widen(m.bounds, mesh.global_transform, out.vertices[row + j].position);
          }
          // The padding loop below copies the record before, and the very first record has none,
          // so an empty first frame is filled here instead.
          if (written == 0 && f == 0) {
            // Nothing written yet to repeat: the mesh's own records.
            std::copy_n(list.begin() + std::ptrdiff_t(first), n, out.vertices.begin());
            continue;
          }
          // Pads a short frame with its last vertex: with n 6 and 4 positions written, records 4
          // and 5 repeat record 3.
          for (size_t j = written; j < n; ++j) out.vertices[row + j] = out.vertices[row + j - 1];
        }
      }
    } else {
      // With all three offsets equal, code that reads the previous block finds the current
      // vertices.
      mesh.prev_offset = mesh.temp_offset = mesh.curr_offset;
    }

    for (const qam::FBX_Keyframe_Animation& track : in.keyframe_animations) {
      Keyframe_Animation& out = mesh.keyframe_animations.emplace_back();
      out.id = track.id;
      out.xforms.assign(track.frames.begin(), track.frames.end());
    }
    // Counts each mesh once, without the extra animation blocks. An animated mesh of length 6
    // followed by a plain one of length 3 gets offsets 0 and 6 and a total of 9, while the list
    // holds 21 records.
    mesh.transformed_vertices_offset = t;
    t += mesh.length;
  }
  m.vertices_transformed = t;
  return list;
}

std::string no_free_slot(const std::string& file) {
  return fmt::format("No room for the model of \"{}\": the four model slots are taken", file);
}

std::string no_room_in_the_model_buffer(const std::string& file) {
  return fmt::format("No room for the model of \"{}\" in the model buffer", file);
}

std::string no_room_for_transformed_vertices(const std::string& file) {
  return fmt::format("No room for the model of \"{}\": the GPU has no memory for the transformed vertices of the "
                     "imported models",
                     file);
}

// Gives the asset's model slot back (no model, or no room for it).
void give_back_model_slot(Asset& asset, int64_t slot) {
  Simulation_Context& sim = asset.ctx->sim_ctx;
  // The slot has to be empty before the resize, which counts the vertices of every occupied slot.
  // The Model is deleted here, so a caller holding a pointer to it must return without using it
  // again.
  model_free(sim, slot);
  asset.model_index = -1;
  resize_transformed_vertices_buffer(sim);
}

// The scene's first model into the asset's slot, which is given back when
// there is no model, no vertex or no room for it.
void upload_model(Asset& asset, const qam::FBX_Scene& scene, const std::string& file) {
  Simulation_Context& sim = asset.ctx->sim_ctx;
  const int64_t slot = asset.model_index;
  Model* m = sim.models[size_t(slot)];
  const auto give_back = [&] { give_back_model_slot(asset, slot); };
  if (m == nullptr) {
    asset.model_index = -1;
    return;
  }
  if (scene.models.count <= 0) {
    give_back();
    return;
  }
  const qam::FBX_Model& source = scene.models[0];
  const qam::FBX_Skeleton* skeleton = source.skeleton;
  const int64_t bone_count = skeleton != nullptr ? std::max<int64_t>(skeleton->bones.count, 0) : 0;

  std::vector<Model_Vertex> list = build_meshes(*m, source, bone_count, file);
  // Also covers a model whose meshes were all left out. Nothing has been claimed in the arena yet
  // and `uploaded` is false, so giving back the slot frees CPU memory only.
  if (list.empty()) {
    give_back();
    return;
  }
  m->vertices = int64_t(list.size());

  for (int64_t b = 0; b < bone_count; ++b) {
    const qam::FBX_Bone& in = skeleton->bones[b];
    Bone& bone = m->bones.emplace_back();
    bone.id = uint64_t(b);
    bone.name = copy_string(in.name);
    bone.inv_bind_pose = nodes::transform_matrix(in.inv_bind_pose);
    bone.global_transform = nodes::transform_matrix(in.global_transform);
  }
  if (bone_count > 0) {
    // Identity matrices stand in until a pose is computed.
    m->bone_matrices.assign(size_t(bone_count), nodes::mat4_identity());
    m->bone_masks.assign(size_t(bone_count), {});
    m->skeleton_animations = clone_keyframe_animations(
        std::span(skeleton->animations.data, size_t(std::max<int64_t>(skeleton->animations.count, 0))));
  }

  // Both buffers are made before anything is written into them: a model
  // the device has no memory for is left out, named, and nothing of it
  // stays.
  if (!resize_transformed_vertices_buffer(sim)) {
    // The failed resize has already numbered this model's vertices among the others. Giving back
    // the slot runs the resize again without it, so the offsets of the remaining models fit the
    // buffer.
    asset.model_left_out = no_room_for_transformed_vertices(file);
    give_back();
    return;
  }

  const int64_t n = model_region_size(m->vertices, bone_count);
  const Arena_Alloc_Result region = arena_alloc(sim.model_arena, uintptr_t(n));
  if (!region.ok || arena_grow_model_buffer(sim, region.offset, uintptr_t(n)) == Model_Buffer_Growth::Failed) {
    // `uploaded` is still false, so model_free will not release this region; it has to be done
    // here.
    if (region.ok) arena_free(sim.model_arena, region.offset);
    asset.model_left_out = no_room_in_the_model_buffer(file);
    give_back();
    return;
  }
  const int64_t r = int64_t(region.offset);
  m->vertices_offset = r;
  // The blocks must follow the same order and rounding as model_region_size. For r = 0, 1000
  // vertices and 10 bones, the current matrices start at 80128, the previous ones at 80896 and the
  // masks at 81664, and the region ends at 81920.
  m->bones_curr_offset = r + round256(80 * m->vertices);
  m->bones_prev_offset = m->bones_curr_offset + round256(64 * bone_count);
  m->bones_mask_offset = m->bones_prev_offset + round256(64 * bone_count);
  // Reads 80 bytes per record from the list, so Model_Vertex has to stay 80 bytes long. The bone
  // blocks are not written here.
  gl::api.NamedBufferSubData(sim.ssbo_model, GLintptr(r), GLsizeiptr(80 * m->vertices), list.data());
  m->uploaded = true;
}

void upload_cameras(Asset& asset, const qam::FBX_Scene& scene) {
  // Frees the earlier cameras' frames first, so filling the list again does not leak them.
  cameras_fini(asset.cameras);
  for (const qam::FBX_Camera& in : scene.cameras) {
    Animated_Camera& c = asset.cameras.emplace_back();
    c.name = copy_string(in.name);
    c.film_dimensions = {in.film_width, in.film_height};
    c.fov = in.fov;
    c.near_plane = in.near_plane;
    c.far_plane = in.far_plane;
    c.global_transform = in.transform;
    c.animations =
        clone_keyframe_animations(std::span(in.animations.data, size_t(std::max<int64_t>(in.animations.count, 0))));
  }
}

// Gives nullptr for a model that is still being built as well as for a missing one, so callers may
// rely on its arena offsets being set.
Model* uploaded_model_of(const Asset& asset) {
  if (asset.ctx == nullptr || asset.model_index < 0) return nullptr;
  const auto& models = asset.ctx->sim_ctx.models;
  if (size_t(asset.model_index) >= models.size()) return nullptr;
  Model* m = models[size_t(asset.model_index)];
  return m != nullptr && m->uploaded ? m : nullptr;
}

bool vertex_animated(const Model& m) {
  return std::any_of(m.meshes.begin(), m.meshes.end(), [](const Mesh& mesh) { return mesh.vertex_anim; });
}

// The asset's model made from `from`, a model of the same file: its own
// meshes, bones and takes' state, the same vertex block, bone blocks of its
// own. The slot is given back when there is no room for them.
void share_model(Asset& asset, const Model& from) {
  Simulation_Context& sim = asset.ctx->sim_ctx;
  const int64_t slot = asset.model_index;
  Model* m = sim.models[size_t(slot)];
  const auto give_back = [&] { give_back_model_slot(asset, slot); };
  m->bounds = from.bounds;
  m->meshes = from.meshes;
  // The source may be in the middle of playing a take. Its swap flags, current matrices and chosen
  // tracks are its own state, so the copy starts from rest.
  for (Mesh& mesh : m->meshes) {
    mesh.vertices_swapped = mesh.mats_swapped = false;
    mesh.curr_mat = mesh.prev_mat = mesh.global_transform;
    mesh.keyframe_anim_index = mesh.vertex_anim_index = -1;
  }
  m->bones = from.bones;
  const int64_t bone_count = int64_t(m->bones.size());
  if (bone_count > 0) {
    m->bone_matrices.assign(size_t(bone_count), nodes::mat4_identity());
    m->bone_masks.assign(size_t(bone_count), {});
    // Copying the vector alone would leave both models pointing at the same frame arrays, and each
    // would delete them.
    m->skeleton_animations = clone_keyframe_animations(from.skeleton_animations);
  }
  m->vertices = from.vertices;
  m->vertices_transformed = from.vertices_transformed;
  m->vertices_offset = from.vertices_offset;
  // Tells model_free that the bone blocks are a separate allocation.
  m->shares_vertices = true;
  if (!resize_transformed_vertices_buffer(sim)) {
    asset.model_left_out = no_room_for_transformed_vertices(asset.filename);
    give_back();
    return;
  }

  // Used as it stands only when there are no bones: the three bone offsets then coincide just past
  // the vertices, and no region is taken for them.
  int64_t bones_at = m->vertices_offset + round256(int64_t(sizeof(Model_Vertex)) * m->vertices);
  if (bone_count > 0) {
    // Zero vertices, because the region holds only the bone blocks.
    const int64_t n = model_region_size(0, bone_count);
    const Arena_Alloc_Result region = arena_alloc(sim.model_arena, uintptr_t(n));
    if (!region.ok || arena_grow_model_buffer(sim, region.offset, uintptr_t(n)) == Model_Buffer_Growth::Failed) {
      if (region.ok) arena_free(sim.model_arena, region.offset);
      asset.model_left_out = no_room_in_the_model_buffer(asset.filename);
      give_back();
      return;
    }
    bones_at = int64_t(region.offset);
  }
  m->bones_curr_offset = bones_at;
  m->bones_prev_offset = m->bones_curr_offset + round256(64 * bone_count);
  m->bones_mask_offset = m->bones_prev_offset + round256(64 * bone_count);
  m->uploaded = true;
}

// What another asset's read of the same file made, copied into `asset`.
void share_upload(Asset& asset, const Asset& source) {
  takes_fini(asset.animations);
  for (const qam::FBX_Animation& take : source.animations) {
    qam::FBX_Animation& copy = asset.animations.emplace_back(take);
    // The record copied above still has the source's name pointer. It is replaced so that
    // takes_fini on one asset does not free the other's characters.
    copy.name = owned_fbx_string(take.name);
  }
  cameras_fini(asset.cameras);
  for (const Animated_Camera& in : source.cameras) {
    // The per-frame lists `global_transforms` and `fovs` are not copied: they follow the source's
    // chosen take, and asset_prepare_take fills this asset's own.
    Animated_Camera& c = asset.cameras.emplace_back();
    c.name = in.name;
    c.film_dimensions = in.film_dimensions;
    c.global_transform = in.global_transform;
    c.fov = in.fov;
    c.near_plane = in.near_plane;
    c.far_plane = in.far_plane;
    c.animations = clone_keyframe_animations(in.animations);
  }
  const Model* from = uploaded_model_of(source);
  // Without a slot the takes and cameras are still shared, and the message is set only if the file
  // really gave a model.
  if (asset.model_index == -1) {
    if (from != nullptr) asset.model_left_out = no_free_slot(asset.filename);
  } else if (from == nullptr) {
    // The file gave no model (or none that fits): neither does this asset.
    asset.model_left_out = source.model_left_out;
    model_free(asset.ctx->sim_ctx, asset.model_index);
    asset.model_index = -1;
    resize_transformed_vertices_buffer(asset.ctx->sim_ctx);
  } else {
    share_model(asset, *from);
  }
}

}  // namespace

bool same_file(const Asset& a, const Asset& b) {
  // When just one of the two has `file` set the answer is false, even if the names are spelled
  // alike.
  if (a.file && b.file) return *a.file == *b.file;
  return !a.file && !b.file && a.filename == b.filename;
}

const Asset* asset_to_share(const Asset& asset) {
  if (asset.ctx == nullptr || asset.filename.empty()) return nullptr;
  const Asset* reading = nullptr;
  for (const Asset* a : asset.ctx->sim_ctx.assets) {
    // An asset that is itself waiting is passed over, so two assets cannot wait for each other.
    if (a == nullptr || a == &asset || a->shares_read || !same_file(*a, asset)) continue;
    // A read that left out what this one asks for (the geometry of a scene)
    // is of no use to it.
    if ((a->read_flags & asset.read_flags) != asset.read_flags) continue;
    if (a->uploaded) {
      // Vertex caches are animated in place: such a model keeps its block.
      const Model* m = uploaded_model_of(*a);
      // An asset without a slot wants only takes and cameras, so it may still share from a
      // vertex-animated source.
      if (asset.model_index != -1 && m != nullptr && vertex_animated(*m)) continue;
      return a;
    }
    // The search goes on after a running read is found, because a finished one further along is
    // preferred. An asset with neither an upload nor a request is skipped.
    if (a->resource != nullptr && reading == nullptr) reading = a;
  }
  return reading;
}

// For sizes of zero or more: 0 stays 0, 1 becomes 256, 256 stays 256 and 257 becomes 512.
int64_t round256(int64_t bytes) { return (bytes + 255) / 256 * 256; }

int64_t model_region_size(int64_t vertices, int64_t bones) {
  // For 1000 vertices and 10 bones: 80000 rounds to 80128, 640 to 768 twice and 160 to 256, which
  // makes 81920.
  return round256(80 * vertices) + 2 * round256(64 * bones) + round256(16 * bones);
}

bool resize_transformed_vertices_buffer(Simulation_Context& sim) {
  int64_t total = 0;
  for (Model* m : sim.models) {
    if (m == nullptr) continue;
    // Written even when the buffer keeps its size, because a change of slots can move the offsets
    // without changing the rounded total.
    m->transformed_vertices_offset = total;
    total += m->vertices_transformed;
  }
  const int64_t size = round256(TRANSFORMED_VERTEX_BYTES * total);
  const int64_t old_size = sim.ssbo_transformed_vertices_size;
  // Totals of 3 and 4 vertices are 192 and 256 bytes, both 256 after rounding, so the buffer and
  // its contents stay as they are.
  if (size == old_size) return true;
  // The contents are not kept, so the old buffer goes before the new one is
  // made: the two never take the device's memory at once (with several
  // models of a large file they would take most of it).
  gl::api.DeleteBuffers(1, &sim.ssbo_transformed_vertices);
  sim.ssbo_transformed_vertices = 0;
  sim.ssbo_transformed_vertices_size = 0;
  const auto make = [&sim](int64_t bytes) {
    sim.ssbo_transformed_vertices = make_zeroed_storage_buffer(bytes);
    // A failed attempt records size 0, so the next call that needs room sees a difference and
    // tries again.
    sim.ssbo_transformed_vertices_size = sim.ssbo_transformed_vertices != 0 ? bytes : 0;
    return sim.ssbo_transformed_vertices != 0;
  };
  if (make(size)) return true;
  // No memory for the new size: the old size again, which held the models
  // already there.
  if (old_size > 0) make(old_size);
  // False even when the old size could be made again: the offsets above include the model that did
  // not fit, so the caller has to empty its slot and call once more.
  return false;
}

void mesh_fini(Mesh* mesh) {
  if (mesh == nullptr) return;
  // Swapping with an empty object releases the storage, which clear() need not do. The Mesh itself
  // is not deleted.
  std::string().swap(mesh->name);
  std::vector<Keyframe_Animation>().swap(mesh->keyframe_animations);
  std::vector<Vertex_Animation>().swap(mesh->vertex_animations);
}

std::vector<qam::FBX_Keyframe_Animation> clone_keyframe_animations(
    std::span<const qam::FBX_Keyframe_Animation> tracks) {
  // This first copy shares the frame pointers with the source; the loop then gives each entry an
  // array of its own, or null when it has no frames.
  std::vector<qam::FBX_Keyframe_Animation> out(tracks.begin(), tracks.end());
  for (qam::FBX_Keyframe_Animation& t : out) {
    const int64_t n = std::max<int64_t>(t.frames.count, 0);
    qam::FBX_Transform* frames = n > 0 ? new qam::FBX_Transform[size_t(n)] : nullptr;
    if (n > 0) std::copy_n(t.frames.data, size_t(n), frames);
    t.frames = {frames, n};
  }
  return out;
}

void free_keyframe_animations(std::vector<qam::FBX_Keyframe_Animation>& tracks) {
  // Valid only for tracks from clone_keyframe_animations, whose arrays come from new[].
  for (qam::FBX_Keyframe_Animation& t : tracks) delete[] t.frames.data;
  std::vector<qam::FBX_Keyframe_Animation>().swap(tracks);
}

void asset_unimport(Asset* asset) {
  if (asset == nullptr) return;
  Context* ctx = asset->ctx;
  if (ctx != nullptr) {
    Simulation_Context& sim = ctx->sim_ctx;
    const int64_t slot = asset->model_index;
    if (slot >= 0 && slot < int64_t(sim.models.size()) && sim.models[size_t(slot)] != nullptr) {
      model_free(sim, slot);
      resize_transformed_vertices_buffer(sim);
    }
  }
  takes_fini(asset->animations);
  cameras_fini(asset->cameras);
  if (asset->resource != nullptr && ctx != nullptr && ctx->qam_ctx != nullptr) qam::dispose(ctx->qam_ctx, asset->resource);
  asset->resource = nullptr;
  if (ctx != nullptr) {
    std::vector<Asset*>& list = ctx->sim_ctx.assets;
    const auto it = std::find(list.begin(), list.end(), asset);
    // The entry is set to null rather than erased, so the other assets keep their positions; loops
    // over the list must skip nulls. An asset that was waiting for this one finds out at its next
    // model_upload, when it looks for a source again.
    if (it != list.end()) *it = nullptr;
  }
  delete asset;
}

// Names are compared exactly with what qam::resource_format returns. model_upload casts the object
// to FBX_Scene on the strength of this list, so a reader that makes any other object must not be
// in it.
std::vector<std::string_view> scene_readers = {"FBX", "ABC", "OBJ"};

bool is_scene_reader(std::string_view format) {
  return !format.empty() && std::find(scene_readers.begin(), scene_readers.end(), format) != scene_readers.end();
}

bool model_upload(Asset* asset) {
  if (asset == nullptr) return false;
  bool result = false;
  if (asset->shares_read) {
    // Looked up afresh on each call instead of being stored, because the source may have been
    // deleted since, or another asset may have finished first.
    const Asset* source = asset_to_share(*asset);
    if (source == nullptr) {
      // The read it waited for is gone: it reads the file itself.
      asset->shares_read = false;
      if (asset->ctx != nullptr && asset->ctx->qam_ctx != nullptr)
        asset->resource = qam::read_file(asset->ctx->qam_ctx, asset->filename, asset->read_format, asset->read_flags);
      return false;
    }
    if (!source->uploaded) return false;
    share_upload(*asset, *source);
    asset->shares_read = false;
    asset->uploaded = true;
    result = true;
  } else if (asset->resource != nullptr) {
    qam::Resource* resource = asset->resource;
    if (qam::resource_status(resource) == qam::Status::PENDING) return false;
    // The status is read again under the future's mutex, so a thread still holding that mutex has
    // let go of it before the object is used and disposed of.
    resource->future->mutex.lock();
    const qam::Status status = resource->future->status.load(std::memory_order_acquire);
    resource->future->mutex.unlock();
    // Any reader may have taken the file (the readers choose by content):
    // only a scene reader's object is a scene.
    const std::string_view format = qam::resource_format(resource);
    const bool scene_read = status == qam::Status::COMPLETED && is_scene_reader(format);
    if (status == qam::Status::COMPLETED && !scene_read)
      qlog::warn("\"{}\" is not a mesh or scene file (read as {}); it is not imported", request_path(resource),
                 format.empty() ? std::string_view("nothing") : format);
    const auto* scene = scene_read ? static_cast<const qam::FBX_Scene*>(qam::resource_object(resource)) : nullptr;
    if (scene != nullptr) {
      const std::string file = request_path(resource);
      takes_fini(asset->animations);
      for (const qam::FBX_Animation& take : scene->animations) {
        qam::FBX_Animation& copy = asset->animations.emplace_back(take);
        // The name must be copied before the request is disposed of below.
        copy.name = owned_fbx_string(take.name);
      }
      if (asset->model_index != -1 && asset->ctx != nullptr)
        upload_model(*asset, *scene, file);
      else if (scene->models.count > 0)
        asset->model_left_out = no_free_slot(file);
      upload_cameras(*asset, *scene);
      asset->uploaded = true;
      result = true;
    }
    // Reached for every read that has ended, whether it succeeded, failed or was no scene, and
    // only after everything needed has been copied out.
    if (asset->ctx != nullptr && asset->ctx->qam_ctx != nullptr) qam::dispose(asset->ctx->qam_ctx, resource);
    asset->resource = nullptr;
    if (scene == nullptr) return false;
  }
  // Runs in the call that completes the upload and in every later one, but leaves `result` alone,
  // so a change of take does not count as an upload.
  if (asset->uploaded && asset->curr_anim_index != asset->prev_anim_index) asset_prepare_take(*asset);
  return result;
}

void asset_prepare_take(Asset& asset) {
  // Records the index as chosen, not as lowered. With 3 takes and a choice of 5, take 2 is
  // prepared and 5 is remembered; storing 2 would make model_upload prepare it again on every
  // call.
  asset.prev_anim_index = asset.curr_anim_index;
  // Without takes this is -1 or less, for which find_track finds nothing.
  const int64_t k = std::min<int64_t>(asset.curr_anim_index, int64_t(asset.animations.size()) - 1);
  Model* m = nullptr;
  if (asset.ctx != nullptr && asset.model_index >= 0 && asset.model_index < 4)
    m = asset.ctx->sim_ctx.models[size_t(asset.model_index)];
  if (m != nullptr && !m->uploaded) m = nullptr;

  // The skeleton's matrices of every frame, once per change of take.
  if (m != nullptr) {
    std::vector<Mat4>().swap(m->bone_tracks);
    std::vector<Mat4>().swap(m->bone_xforms);
    m->skeleton_frames = 0;
    const int64_t found = find_track(m->skeleton_animations, k);
    if (found >= 0) {
      const qam::FBX_Keyframe_Animation& track = m->skeleton_animations[size_t(found)];
      const int64_t f_count = std::max<int64_t>(track.frames.count, 0);
      const int64_t b_count = int64_t(m->bones.size());
      // The track holds one transform per bone for each frame, so 30 transforms for 3 bones make
      // 10 frames. Transforms left over after the last whole frame are not converted.
      m->skeleton_frames = f_count / std::max<int64_t>(b_count, 1);
      m->bone_tracks.assign(size_t(f_count), Mat4{});
      m->bone_xforms.assign(size_t(f_count), Mat4{});
      for (int64_t f = 0; f < m->skeleton_frames; ++f)
        for (int64_t b = 0; b < b_count; ++b) {
          // With 3 bones, bone 1 of frame 2 is entry 7.
          const size_t e = size_t(f * b_count + b);
          const Mat4 x = nodes::transform_matrix(track.frames[int64_t(e)]);
          m->bone_xforms[e] = x;
          // Multiplied in this order, the inverse bind pose acts on a vertex first and the
          // animated transform second. `bone_xforms` keeps the animated transform alone.
          m->bone_tracks[e] = nodes::mat4_mul(x, m->bones[size_t(b)].inv_bind_pose);
        }
    }
    for (Mesh& mesh : m->meshes) mesh.keyframe_anim_index = find_track(mesh.keyframe_animations, k);
  }

  for (Animated_Camera& c : asset.cameras) {
    // Emptied before the search, so a camera with no track for this take does not keep the frames
    // of the previous one.
    std::vector<qam::FBX_Transform>().swap(c.global_transforms);
    std::vector<float>().swap(c.fovs);
    const int64_t found = find_track(c.animations, k);
    if (found < 0) continue;
    const qam::FBX_Keyframe_Animation& track = c.animations[size_t(found)];
    // Camera tracks hold two records per frame: the transform, then one whose translation x is the
    // field of view. Seven records give 3 frames, and the unpaired last one is ignored.
    const int64_t n = std::max<int64_t>(track.frames.count, 0) / 2;
    for (int64_t i = 0; i < n; ++i) {
      c.global_transforms.push_back(track.frames[2 * i]);
      c.fovs.push_back(track.frames[2 * i + 1].translation.v[0]);
    }
  }

  if (m != nullptr)
    for (Mesh& mesh : m->meshes) mesh.vertex_anim_index = find_track(mesh.vertex_animations, k);
}

}  // namespace flamelux_simulator

#include <cstring>
#include <type_traits>

#include "context/records.h"

namespace fbx {

namespace {

template <typename T>
void view_of(View<T>& view, const Vector<T>& storage) {
  view = {storage.data, int64_t(storage.size)};
}

void view_of(String_View& view, const Vector<char>& storage) {
  view = {storage.data, storage.size > 0 ? int64_t(storage.size - 1) : 0};
}

void flatten_vertices(Vertices& v) {
  view_of(v.positions, v.positions_storage);
  view_of(v.tangents, v.tangents_storage);
  view_of(v.normals, v.normals_storage);
  view_of(v.colors, v.colors_storage);
  for (int k = 0; k < 4; ++k) view_of(v.uvs[k], v.uvs_storage[k]);
  view_of(v.bone_weights, v.bone_weights_storage);
  view_of(v.bone_indices, v.bone_indices_storage);
}

void flatten_track(Keyframe_Animation& k) { view_of(k.frames, k.frames_storage); }

void release_tracks(Vector<Keyframe_Animation>& tracks) {
  for (Keyframe_Animation& k : tracks) vector_free(k.frames_storage);
  vector_free(tracks);
}

}  // namespace

Mesh::Mesh(Mesh&& other) noexcept : control_points(std::move(other.control_points)) {
  // Everything before the map is plain data and vectors: taken over bytewise.
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), offsetof(Mesh, control_points));
  vertices = other.vertices == &other.vertex_storage ? &vertex_storage : other.vertices;
  std::memset(static_cast<void*>(&other), 0, offsetof(Mesh, control_points));
  other.transform = identity_transform();
  other.control_points.clear();
}

namespace {

template <typename T>
bool copy_vector(Vector<T>& copy, const Vector<T>& source) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (source.size == 0) return true;
  if (!vector_reserve(copy, source.size)) return false;
  std::memcpy(static_cast<void*>(copy.data), source.data, source.size * sizeof(T));
  copy.size = source.size;
  return true;
}

bool copy_vertices(Vertices& copy, const Vertices& source) {
  bool ok = copy_vector(copy.positions_storage, source.positions_storage) &&
            copy_vector(copy.tangents_storage, source.tangents_storage) &&
            copy_vector(copy.normals_storage, source.normals_storage) &&
            copy_vector(copy.colors_storage, source.colors_storage);
  for (int k = 0; k < 4 && ok; ++k) ok = copy_vector(copy.uvs_storage[k], source.uvs_storage[k]);
  return ok && copy_vector(copy.bone_weights_storage, source.bone_weights_storage) &&
         copy_vector(copy.bone_indices_storage, source.bone_indices_storage);
}

// Names keep their zero; an empty name becomes the zero alone.
bool copy_name(Vector<char>& copy, const Vector<char>& source) {
  return set_string(copy, source.data, source.size > 0 ? source.size - 1 : 0);
}

bool copy_mesh_parts(const Mesh& source, Mesh& copy) {
  if (!copy_name(copy.name_storage, source.name_storage) || !copy_name(copy.alt_name_storage, source.alt_name_storage) ||
      !copy_vector(copy.indices_storage, source.indices_storage))
    return false;
  for (const Keyframe_Animation& k : source.keyframe_storage) {
    Keyframe_Animation* track = vector_append(copy.keyframe_storage);
    if (!track) return false;
    track->id = k.id;
    if (!copy_vector(track->frames_storage, k.frames_storage)) return false;
  }
  for (const Vertex_Animation& va : source.vertex_animation_storage) {
    Vertex_Animation* baked = vector_append(copy.vertex_animation_storage);
    if (!baked) return false;
    baked->id = va.id;
    for (const Vertices& f : va.frames_storage) {
      Vertices* frame = vector_append(baked->frames_storage);
      if (!frame || !copy_vertices(*frame, f)) return false;
    }
  }
  return copy_vertices(copy.vertex_storage, source.vertex_storage);
}

}  // namespace

bool copy_mesh(const Mesh& source, Mesh* copy) {
  copy->transform = source.transform;
  copy->skinned = source.skinned;
  if (!copy_mesh_parts(source, *copy)) {
    release_mesh(*copy);
    return false;
  }
  flatten_mesh(*copy);
  return true;
}

bool set_string(Vector<char>& storage, const char* text, uint64_t length) {
  if (!vector_reserve(storage, length + 1)) return false;
  if (length) std::memcpy(storage.data, text, length);
  storage.data[length] = 0;
  storage.size = length + 1;
  return true;
}

void flatten_mesh(Mesh& m) {
  view_of(m.name, m.name_storage);
  view_of(m.alt_name, m.alt_name_storage);
  view_of(m.indices, m.indices_storage);
  for (Keyframe_Animation& k : m.keyframe_storage) flatten_track(k);
  view_of(m.keyframe_animations, m.keyframe_storage);
  for (Vertex_Animation& va : m.vertex_animation_storage) {
    for (Vertices& f : va.frames_storage) flatten_vertices(f);
    view_of(va.frames, va.frames_storage);
  }
  view_of(m.vertex_animations, m.vertex_animation_storage);
  flatten_vertices(m.vertex_storage);
  m.vertices = &m.vertex_storage;
}

Scene* flatten_scene(Scene* scene) {
  view_of(scene->models, scene->models_storage);
  view_of(scene->lights, scene->lights_storage);
  view_of(scene->cameras, scene->cameras_storage);
  view_of(scene->animations, scene->animations_storage);
  for (Model& model : scene->models_storage) {
    view_of(model.meshes, model.meshes_storage);
    model.skeleton = model.has_skeleton ? &model.skeleton_storage : nullptr;
    if (model.has_skeleton) {
      Skeleton& s = model.skeleton_storage;
      for (Bone& b : s.bones_storage) view_of(b.name, b.name_storage);
      for (Keyframe_Animation& k : s.animations_storage) flatten_track(k);
      view_of(s.bones, s.bones_storage);
      view_of(s.animations, s.animations_storage);
    }
    for (Mesh& m : model.meshes_storage) flatten_mesh(m);
  }
  for (Light& l : scene->lights_storage) {
    view_of(l.name, l.name_storage);
    for (Keyframe_Animation& k : l.animations_storage) flatten_track(k);
    view_of(l.animations, l.animations_storage);
  }
  for (Camera& c : scene->cameras_storage) {
    view_of(c.name, c.name_storage);
    for (Keyframe_Animation& k : c.animations_storage) flatten_track(k);
    view_of(c.animations, c.animations_storage);
  }
  for (Animation& a : scene->animations_storage) view_of(a.name, a.name_storage);
  return scene;
}

void release_vertices(Vertices& v) {
  vector_free(v.bone_indices_storage);
  vector_free(v.bone_weights_storage);
  for (int k = 3; k >= 0; --k) vector_free(v.uvs_storage[k]);
  vector_free(v.colors_storage);
  vector_free(v.normals_storage);
  vector_free(v.tangents_storage);
  vector_free(v.positions_storage);
}

void release_mesh(Mesh& m) {
  std::unordered_map<int32_t, uint32_t>().swap(m.control_points);
  release_vertices(m.vertex_storage);
  for (Vertex_Animation& va : m.vertex_animation_storage) {
    for (Vertices& f : va.frames_storage) release_vertices(f);
    vector_free(va.frames_storage);
  }
  vector_free(m.vertex_animation_storage);
  release_tracks(m.keyframe_storage);
  vector_free(m.indices_storage);
  vector_free(m.alt_name_storage);
  vector_free(m.name_storage);
}

void release_scene(Scene* scene) {
  if (!scene) return;
  for (Animation& a : scene->animations_storage) vector_free(a.name_storage);
  vector_free(scene->animations_storage);
  for (Camera& c : scene->cameras_storage) {
    release_tracks(c.animations_storage);
    vector_free(c.name_storage);
  }
  vector_free(scene->cameras_storage);
  for (Light& l : scene->lights_storage) {
    release_tracks(l.animations_storage);
    vector_free(l.name_storage);
  }
  vector_free(scene->lights_storage);
  for (Model& model : scene->models_storage) {
    if (model.has_skeleton) {
      release_tracks(model.skeleton_storage.animations_storage);
      for (Bone& b : model.skeleton_storage.bones_storage) vector_free(b.name_storage);
      vector_free(model.skeleton_storage.bones_storage);
    }
    for (Mesh& m : model.meshes_storage) {
      release_mesh(m);
      m.~Mesh();
    }
    vector_free(model.meshes_storage);
  }
  vector_free(scene->models_storage);
  delete scene;
}

}  // namespace fbx

namespace {

// Each record's size, alignment and the length of the bytes the application
// declares as `padding` (for FBX_Bone less than the private part: its name
// storage reaches into the bytes the alignment adds).
constexpr FBX_Record_Layout LAYOUTS[FBX_RECORD_COUNT] = {
    {sizeof(fbx::Animation), alignof(fbx::Animation), 24},
    {sizeof(fbx::Keyframe_Animation), alignof(fbx::Keyframe_Animation), 24},
    {sizeof(fbx::Vertex_Animation), alignof(fbx::Vertex_Animation), 24},
    {sizeof(fbx::Camera), alignof(fbx::Camera), 48},
    {sizeof(fbx::Light), alignof(fbx::Light), 48},
    {sizeof(fbx::Mesh), alignof(fbx::Mesh), 576},
    {sizeof(fbx::Model), alignof(fbx::Model), 112},
    {sizeof(fbx::Scene), alignof(fbx::Scene), 96},
    {sizeof(fbx::Bone), alignof(fbx::Bone), 16},
    {sizeof(fbx::Skeleton), alignof(fbx::Skeleton), 48},
    {sizeof(fbx::Vertices), alignof(fbx::Vertices), 240},
};

}  // namespace

extern "C" {

const FBX_Record_Layout* fbx_record_layouts(void) { return LAYOUTS; }

void fbx_scene_free(FBX_Scene* scene) { fbx::release_scene(scene); }
}

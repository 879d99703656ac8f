#pragma once
// The frame of one import: the stream over the application's callbacks, the
// per-import context, and the back end the module imports through.
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "context/fbx_import.h"
#include "context/helpers.h"
#include "context/records.h"
#include "context/sdk/facade.h"

namespace fbx {

// The importer's stream: positioned reads and writes through the callbacks.
class CallbackStream final : public sdk::Stream {
 public:
  CallbackStream(const FBX_Stream_Callbacks* callbacks, void* user_data) : callbacks(callbacks), user_data(user_data) {}

  State GetState() override { return plugin_id != -1 ? eOpen : eClosed; }
  bool Open(void*) override {
    position = 0;
    return true;
  }
  bool Close() override { return false; }
  bool Flush() override { return true; }
  size_t Write(const void* data, size_t size) override;
  size_t Read(void* data, size_t size) const override;
  int GetReaderID() const override { return direction == 0 ? plugin_id : -1; }
  int GetWriterID() const override { return direction == 1 ? plugin_id : -1; }
  void Seek(int64_t offset, int origin) override;
  int64_t GetPosition() const override { return position; }
  void SetPosition(int64_t p) override { position = p; }
  int GetError() const override { return 0; }
  void ClearError() override {}

  // The reader (or writer) for the extension "FBX" from the manager's registry.
  void set_reader_id(sdk::Manager* manager);
  void set_writer_id(sdk::Manager* manager);

  const FBX_Stream_Callbacks* callbacks;
  void* user_data;
  int32_t direction = 0;  // 0 reader, 1 writer
  int32_t plugin_id = -1;
  mutable int64_t position = 0;
};

struct Context {
  Context(const FBX_Log_Callbacks* log_callbacks, void* log_user_data, const FBX_Stream_Callbacks* stream_callbacks,
          void* stream_user_data)
      : log{log_callbacks, log_user_data}, stream(stream_callbacks, stream_user_data) {}
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Log_Target log;
  CallbackStream stream;
  sdk::Manager* manager = nullptr;
  sdk::Scene* scene = nullptr;
  Vector<sdk::Node*> bone_nodes;
  Vector<sdk::Mesh*> meshes;
  std::unordered_map<const void*, uint64_t> mesh_index;
  Name_Tables names;
  float unit_scale = 1;
  bool options[12] = {};

  // Per control point of the mesh being read, the vertices made from it.
  using Control_Point_Vertices = std::vector<std::vector<uint32_t>>;

  // Meshes: gathered, repaired and triangulated once, read, then copied
  // into the model for every node that carries them.
  bool collect_meshes();
  bool rd_mesh_prep(sdk::Geometry_Converter* converter, sdk::Mesh*& mesh);
  bool rd_all_meshes(Model& model, Scene* scene, bool read_skin);
  bool rd_mesh_data(sdk::Mesh* mesh, Mesh& out, Control_Point_Vertices& cp_vertices);
  bool rd_mesh_node(sdk::Node* node, Model& model, Scene* scene, Vector<Mesh>& prepared);
  // Skinning and the skeleton's tracks.
  bool rd_mesh_skinning_data(sdk::Mesh* mesh, Model& model, Mesh& out, Control_Point_Vertices& cp_vertices);
  bool rd_skeletal_animations(Model& model, Scene* scene);
  // Animation takes, node tracks and baked vertex animation.
  bool rd_animations(Scene* scene);
  bool rd_keyframe_animations(sdk::Node* node, Scene* scene, Vector<Keyframe_Animation>& tracks);
  bool rd_mesh_vertex_animations(sdk::Mesh* mesh, Mesh& out, Scene* scene);
  // Lights and cameras.
  bool rd_lights(Scene* scene);
  bool rd_light(sdk::Node* node, Scene* scene, Light& light);
  bool rd_cameras(Scene* scene);
  bool rd_camera(sdk::Node* node, Scene* scene, Camera& camera);

  // Text of a made-unique name into `storage`; false after "Out of memory".
  bool name_into(Vector<char>& storage, Name_Kind kind, const char* text);
  // Makes take `a` current and gives the evaluator.
  sdk::Anim_Evaluator* use_take(uint64_t a);
};

// Helpers over the facade's objects.
Transform get_node_trs(const sdk::Matrix& m);
sdk::Matrix geometric_offset(const sdk::Node* node);
sdk::Matrix node_world_matrix(const sdk::Node* node);
float compute_camera_fov(sdk::Camera* camera, sdk::Anim_Evaluator* evaluator, double time, float aspect);
bool collect_nodes_by_attribute(sdk::Node* node, int type, Vector<sdk::Node*>& list);
void collect_mesh_attributes(sdk::Node* node, std::set<sdk::Mesh*>& set);
// Translation and scale multiplied by the unit scale (all four lanes).
Transform scaled(Transform t, float unit_scale);

// The whole import into `scene`; false after its messages.
bool rd(Context& ctx, uint64_t mask, Scene* scene);

// The back end imports go through; null: imports fail with a message.
// Returns the one before.
const sdk::Back_End* set_back_end(const sdk::Back_End* back_end);

}  // namespace fbx

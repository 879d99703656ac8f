// The module until its importer exists: it answers the layout table and
// imports nothing, so an FBX read fails cleanly.
#include "context/fbx_import.h"

namespace {

constexpr FBX_Record_Layout LAYOUTS[FBX_RECORD_COUNT] = {
    {64, 8, 24},    // FBX_Animation
    {48, 8, 24},    // FBX_Keyframe_Animation
    {48, 8, 24},    // FBX_Vertex_Animation
    {160, 16, 48},  // FBX_Camera
    {160, 16, 48},  // FBX_Light
    {720, 16, 576}, // FBX_Mesh
    {136, 8, 112},  // FBX_Model
    {160, 8, 96},   // FBX_Scene
    {144, 16, 16},  // FBX_Bone
    {80, 8, 48},    // FBX_Skeleton
    {400, 8, 240},  // FBX_Vertices
};

}  // namespace

extern "C" {

const FBX_Record_Layout* fbx_record_layouts(void) { return LAYOUTS; }

FBX_Scene* fbx_scene_import(const FBX_Log_Callbacks*, void*, const FBX_Stream_Callbacks*, void*, uint64_t) {
  return nullptr;
}

void fbx_scene_free(FBX_Scene*) {}
}

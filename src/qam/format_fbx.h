#pragma once
// The FBX reader of the asset manager: a bridge to the separately compiled
// import module. It checks that both sides lay the exchange records out
// alike, hands the module callbacks to log and to read the asset's stream,
// and keeps the scene the module returns as the asset.
#include <array>
#include <cstdint>
#include <string_view>

#include "context/fbx_import.h"
#include "qam/qam.h"
#include "qts/runtime.h"

namespace qam {

// The module's entries as the bridge reaches them.
struct FBX_Module {
  std::string_view name;
  FBX_Record_Layouts_Proc record_layouts;
  FBX_Scene_Import_Proc scene_import;
  FBX_Scene_Free_Proc scene_free;
};

// The module linked into the program.
extern const FBX_Module FBX_LINKED_MODULE;

// The module reads go to; tests install stand-ins. Null restores the linked
// module. Returns the table in use before.
const FBX_Module* set_fbx_module(const FBX_Module* module);
const FBX_Module& fbx_module();

inline constexpr std::array<std::string_view, FBX_RECORD_COUNT> FBX_RECORD_NAMES = {
    "FBX_Animation", "FBX_Keyframe_Animation", "FBX_Vertex_Animation", "FBX_Camera", "FBX_Light",    "FBX_Mesh",
    "FBX_Model",     "FBX_Scene",              "FBX_Bone",             "FBX_Skeleton", "FBX_Vertices"};

// The application's side of the layout table, from its own declarations.
const std::array<FBX_Record_Layout, FBX_RECORD_COUNT>& fbx_application_layouts();

// Prints a line to standard output for each measure (padding, size,
// alignment) in which the module's table differs from the application's;
// true when they all agree. A missing table disagrees.
bool fbx_layouts_agree(const FBX_Record_Layout* native);

// What the callbacks reach during one import: the importing thread's
// execution context, copied so the module's messages log as that thread
// would, and the asset's stream.
struct FBX_Callback_Data {
  Execution_Context context;
  qio::Stream* stream = nullptr;
};

// Levels 0, 1, 2 log as error, warning, info at the module's location; any
// other level logs nothing.
void fbx_log_callback(void* user, int32_t level, const FBX_Log_Location* location, const char* message);
// Positioned transfers on the stream; a count of 0 marks the stream failed.
uint64_t fbx_stream_read(void* user, void* buffer, uint64_t length, uint64_t position);
uint64_t fbx_stream_write(void* user, const void* buffer, uint64_t length, uint64_t position);
// The stream's size; 0 once it failed or when its size cannot be had.
uint64_t fbx_stream_size(void* user);

extern const FBX_Log_Callbacks FBX_LOG_CALLBACKS;
extern const FBX_Stream_Callbacks FBX_STREAM_CALLBACKS;

// The reader's procedures. The request's flags are the import option mask,
// handed over unchanged.
bool fbx_read(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
void fbx_free(Context* ctx, void* object);

}  // namespace qam

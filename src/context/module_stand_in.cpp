// The import entry until the module has an importer back end: every import
// fails with a message, so an FBX read ends cleanly.
#include "context/fbx_import.h"

extern "C" FBX_Scene* fbx_scene_import(const FBX_Log_Callbacks* log, void* log_user, const FBX_Stream_Callbacks*, void*,
                                       uint64_t) {
  if (log && log->log) {
    const FBX_Log_Location at{__FILE__, "rd", __LINE__};
    log->log(log_user, FBX_LOG_ERROR, &at, "Failed to initialize FBX importer: no importer back end is built in");
  }
  return nullptr;
}

/* The C interface between the application and the native scene import
 * module: the callbacks the application hands the module, the module's three
 * entries and the import option bits. Nothing else is shared: each side
 * declares the exchange records itself, and both compare their layout tables
 * before every import. */
#ifndef FLAMELUX_CONTEXT_FBX_IMPORT_H
#define FLAMELUX_CONTEXT_FBX_IMPORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Log levels of the module's messages. */
enum {
  FBX_LOG_ERROR = 0,
  FBX_LOG_WARNING = 1,
  FBX_LOG_INFO = 2
};

/* Where a message was logged inside the module. */
typedef struct FBX_Log_Location {
  const char* file;      /* zero-terminated, may be null */
  const char* procedure; /* zero-terminated, may be null */
  int32_t line;
} FBX_Log_Location;

typedef void (*FBX_Log_Proc)(void* user, int32_t level, const FBX_Log_Location* location, const char* message);

/* Positioned transfers: the count moved, 0 on failure or at the end. */
typedef uint64_t (*FBX_Stream_Read_Proc)(void* user, void* buffer, uint64_t length, uint64_t position);
typedef uint64_t (*FBX_Stream_Write_Proc)(void* user, const void* buffer, uint64_t length, uint64_t position);
/* The stream's size in bytes; 0 when unknown or on failure. */
typedef uint64_t (*FBX_Stream_Size_Proc)(void* user);

typedef struct FBX_Log_Callbacks {
  FBX_Log_Proc log;
} FBX_Log_Callbacks;

typedef struct FBX_Stream_Callbacks {
  FBX_Stream_Read_Proc read;
  FBX_Stream_Write_Proc write;
  FBX_Stream_Size_Proc size;
} FBX_Stream_Callbacks;

/* One entry of a side's layout table. */
typedef struct FBX_Record_Layout {
  uint64_t size;
  uint64_t align;
  uint64_t padding; /* length of the bytes the consumer sees as `padding` */
} FBX_Record_Layout;

/* The table's order. */
enum {
  FBX_RECORD_ANIMATION = 0,
  FBX_RECORD_KEYFRAME_ANIMATION = 1,
  FBX_RECORD_VERTEX_ANIMATION = 2,
  FBX_RECORD_CAMERA = 3,
  FBX_RECORD_LIGHT = 4,
  FBX_RECORD_MESH = 5,
  FBX_RECORD_MODEL = 6,
  FBX_RECORD_SCENE = 7,
  FBX_RECORD_BONE = 8,
  FBX_RECORD_SKELETON = 9,
  FBX_RECORD_VERTICES = 10,
  FBX_RECORD_COUNT = 11
};

/* Import option mask: only bits 0 to 11 are read. */
typedef enum FBX_Import_Flag {
  FBX_IMPORT_MESHES = 1u << 0,
  FBX_IMPORT_COLORS = 1u << 1,
  FBX_IMPORT_NORMALS = 1u << 2,
  FBX_IMPORT_TANGENTS = 1u << 3,
  FBX_IMPORT_UVS = 1u << 4,
  /* bit 5 has no effect */
  FBX_IMPORT_SPOT_LIGHTS = 1u << 6,
  FBX_IMPORT_POINT_LIGHTS = 1u << 7,
  FBX_IMPORT_DIRECTIONAL_LIGHTS = 1u << 8,
  FBX_IMPORT_CAMERAS = 1u << 9,
  FBX_IMPORT_ANIMATIONS = 1u << 10,
  /* Content asked for and missing fails the import instead of being skipped. */
  FBX_IMPORT_STRICT = 1u << 11
} FBX_Import_Flag;

struct FBX_Scene;

/* The module's entries. */
typedef const FBX_Record_Layout* (*FBX_Record_Layouts_Proc)(void);
typedef struct FBX_Scene* (*FBX_Scene_Import_Proc)(const FBX_Log_Callbacks* log, void* log_user,
                                                    const FBX_Stream_Callbacks* stream, void* stream_user,
                                                    uint64_t mask);
typedef void (*FBX_Scene_Free_Proc)(struct FBX_Scene* scene);

/* The FBX_RECORD_COUNT entries of the module's table. */
const FBX_Record_Layout* fbx_record_layouts(void);
/* A new scene, or null on failure (already logged through `log`). */
struct FBX_Scene* fbx_scene_import(const FBX_Log_Callbacks* log, void* log_user, const FBX_Stream_Callbacks* stream,
                                   void* stream_user, uint64_t mask);
/* Releases a scene of fbx_scene_import and everything it owns; null does nothing. */
void fbx_scene_free(struct FBX_Scene* scene);
/* Writing scenes is not implemented: logs "Unimplemented" and returns 0. */
int fbx_scene_export(const FBX_Log_Callbacks* log, void* log_user, const FBX_Stream_Callbacks* stream,
                     void* stream_user);

#ifdef __cplusplus
}
#endif

#endif

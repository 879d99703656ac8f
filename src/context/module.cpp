/*
 * Runs one import from the callbacks to the finished scene and offers it as C entry points.
 * fbx_scene_import takes a global lock, builds a Context and calls rd, which creates the manager
 * and importer, loads the file, converts its axes and hands over to read_content. That function
 * calls the readers in a fixed order and stops at the first failure. The result is flattened only
 * after success; a failed import releases the partial scene and returns null. Context owns the
 * manager and the loaded scene, so both last as long as the readers need them.
 */
#include "context/module.h"
#include "context/sdk/assimp_back_end.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace fbx {

namespace {

// Imports run one at a time: at most one manager exists.
std::mutex g_import_mutex;
// Atomic because set_back_end does not take the import mutex. rd loads it once, so a swap during
// an import affects only later ones.
std::atomic<const sdk::Back_End*> g_back_end{&sdk::ASSIMP_BACK_END};

constexpr size_t FAILED_TRANSFER = 4294967295u;

}  // namespace

const sdk::Back_End* set_back_end(const sdk::Back_End* back_end) { return g_back_end.exchange(back_end); }

size_t CallbackStream::Write(const void* data, size_t size) {
  // Requests are passed on as 32-bit signed counts; the importer reads in
  // much smaller pieces.
  const uint64_t n = callbacks->write(user_data, data, uint64_t(int64_t(int32_t(size))), uint64_t(position));
  position += int64_t(n);
  return n ? size_t(n) : FAILED_TRANSFER;
}

size_t CallbackStream::Read(void* data, size_t size) const {
  const uint64_t n = callbacks->read(user_data, data, uint64_t(int64_t(int32_t(size))), uint64_t(position));
  position += int64_t(n);
  return n ? size_t(n) : FAILED_TRANSFER;
}

// Origins 0, 1 and 2 count from the start, the current position and the end: with a size of 100,
// offset -10 from origin 2 gives 90. Other origins change nothing, and the result is not clamped.
void CallbackStream::Seek(int64_t offset, int origin) {
  switch (origin) {
    case 0: position = offset; break;
    case 1: position += offset; break;
    case 2: position = int64_t(callbacks->size(user_data)) + offset; break;
    default: break;
  }
}

// Until an id is set the stream reports itself closed, so rd calls this before it initializes the
// importer.
void CallbackStream::set_reader_id(sdk::Manager* m) {
  plugin_id = m->FindReaderIDByExtension("FBX");
  direction = 0;
}

void CallbackStream::set_writer_id(sdk::Manager* m) {
  plugin_id = m->FindWriterIDByExtension("FBX");
  direction = 1;
}

Context::~Context() {
  vector_free(meshes);
  vector_free(bone_nodes);
  // The scene goes before the manager that created it. The two vectors above hold borrowed
  // pointers, so freeing them does not touch the nodes or meshes.
  if (scene) scene->Destroy();
  if (manager) manager->Destroy();
}

namespace {

// The content readers in order; the first failure ends the import. Its own
// messages belong to the import as a whole, so they carry the name `rd`.
bool read_content(Context& ctx, Scene* scene) {
  try {
    if (ctx.options[10] && !ctx.rd_animations(scene)) return false;
    Model* model = vector_append(scene->models_storage);
    if (!model) {
      log_message(ctx.log, FBX_LOG_ERROR, __FILE__, "rd", __LINE__, "Out of memory");
      return false;
    }
    if (ctx.options[0] && (!ctx.collect_meshes() || !ctx.rd_all_meshes(*model, scene, true))) return false;
    // Runs even with meshes switched off; the model appended above is then still there, but
    // without meshes.
    return ctx.rd_skeletal_animations(*model, scene) && ctx.rd_lights(scene) && ctx.rd_cameras(scene);
  } catch (const std::bad_alloc&) {
    // Names and scratch lists live in standard containers.
    log_message(ctx.log, FBX_LOG_ERROR, __FILE__, "rd", __LINE__, "Out of memory");
    return false;
  }
}

}  // namespace

bool rd(Context& ctx, uint64_t mask, Scene* scene) {
  if (ctx.manager) ctx.manager->Destroy();
  ctx.manager = nullptr;
  const sdk::Back_End* back_end = g_back_end.load();
  if (!back_end) {
    FBX_LOG(ctx.log, FBX_LOG_ERROR, "Failed to initialize FBX importer: %s", "no importer back end is built in");
    return false;
  }
  ctx.manager = back_end->create_manager();
  sdk::Importer* importer = ctx.manager ? ctx.manager->CreateImporter("QAM") : nullptr;
  if (!importer) {
    FBX_LOG(ctx.log, FBX_LOG_ERROR, "Out of memory");
    return false;
  }
  bool ok = false;
  ctx.stream.set_reader_id(ctx.manager);
  importer->Initialize(&ctx.stream, nullptr, -1, nullptr);
  if (importer->GetStatusCode() != 0) {
    FBX_LOG(ctx.log, FBX_LOG_ERROR, "Failed to initialize FBX importer: %s", importer->GetStatusErrorString());
  } else {
    if (ctx.scene) ctx.scene->Destroy();
    ctx.scene = ctx.manager->CreateScene("QAM");
    if (!ctx.scene || !importer->Import(ctx.scene, false)) {
      FBX_LOG(ctx.log, FBX_LOG_ERROR, "Failed to import FBX: %s", importer->GetStatusErrorString());
    } else {
      if (!(ctx.scene->GetAxisSystem() == sdk::Z_UP_RIGHT_HANDED)) ctx.scene->ConvertScene(sdk::Z_UP_RIGHT_HANDED);
      // The factor is in centimetres per unit, so the result converts to metres: a centimetre file
      // has factor 1 and scale 0.01, a metre file 100 and 1.
      ctx.unit_scale = float(ctx.scene->GetSystemUnitScaleFactor() / 100.0);
      // Bit k of the mask becomes options[k]; mask 5 switches on options 0 and 2, meshes with
      // normals. This must come before read_content, which tests the options.
      for (int k = 0; k < 12; ++k) ctx.options[k] = (mask >> k) & 1;
      ok = read_content(ctx, scene);
    }
  }
  // Reached after a failed initialization or load too, since those branches only leave `ok` false
  // instead of returning.
  importer->Destroy();
  return ok;
}

bool wr(Context& ctx) {
  FBX_LOG(ctx.log, FBX_LOG_ERROR, "Unimplemented");
  return false;
}

}  // namespace fbx

extern "C" {

FBX_Scene* fbx_scene_import(const FBX_Log_Callbacks* log, void* log_user, const FBX_Stream_Callbacks* stream,
                            void* stream_user, uint64_t mask) {
  try {
    fbx::g_import_mutex.lock();
  } catch (...) {
    std::abort();  // imports cannot be kept apart: nothing safe is left to do
  }
  // Adopts the mutex locked above. Being declared before the context, it unlocks only after the
  // context has destroyed its manager and scene.
  std::lock_guard<std::mutex> lock(fbx::g_import_mutex, std::adopt_lock);
  try {
    fbx::Context ctx(log, log_user, stream, stream_user);
    FBX_Scene* scene = new (std::nothrow) FBX_Scene{};
    if (!scene) return nullptr;
    if (!fbx::rd(ctx, mask, scene)) {
      fbx::release_scene(scene);
      return nullptr;
    }
    // Comes last because the views point into the storage vectors; an append after this could
    // leave them pointing at old memory.
    return fbx::flatten_scene(scene);
  } catch (...) {
    // Nothing leaves the module as an exception; what a reader held is
    // released by its own destructors.
    return nullptr;
  }
}

int fbx_scene_export(const FBX_Log_Callbacks* log, void* log_user, const FBX_Stream_Callbacks* stream,
                     void* stream_user) {
  try {
    fbx::Context ctx(log, log_user, stream, stream_user);
    return fbx::wr(ctx) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
}

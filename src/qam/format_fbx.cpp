/*
 * Hands scene import and release to a module of function pointers and gives it logging and stream
 * access through plain callbacks. The current module sits in one atomic pointer, which starts at
 * the linked module and can be swapped at run time. A read first compares the module's record
 * layouts with those compiled here and imports only when they agree. Callbacks find the logger and
 * stream through the user pointer, which leads back to a record on the reader's stack.
 */
#include "qam/format_fbx.h"

#include <atomic>
#include <cstdio>

#include "qam/fbx_records.h"
#include "qio/stream.h"
#include "qts/log_location.h"

namespace qam {

namespace {

template <typename T>
constexpr FBX_Record_Layout layout_of() {
  // `sizeof(T::padding)` is unevaluated, so no object is needed, but each record type must have a
  // member called `padding`.
  return {sizeof(T), alignof(T), sizeof(T::padding)};
}

// Entries must stand in the order of the FBX_RECORD_ constants: the checks below index by them,
// and fbx_layouts_agree pairs entries with the module's table by position.
constexpr std::array<FBX_Record_Layout, FBX_RECORD_COUNT> APPLICATION_LAYOUTS = {
    layout_of<FBX_Animation>(), layout_of<FBX_Keyframe_Animation>(), layout_of<FBX_Vertex_Animation>(),
    layout_of<FBX_Camera>(),    layout_of<FBX_Light>(),              layout_of<FBX_Mesh>(),
    layout_of<FBX_Model>(),     layout_of<FBX_Scene>(),              layout_of<FBX_Bone>(),
    layout_of<FBX_Skeleton>(),  layout_of<FBX_Vertices>(),
};

constexpr bool equal(const FBX_Record_Layout& l, uint64_t size, uint64_t align, uint64_t padding) {
  return l.size == size && l.align == align && l.padding == padding;
}

// The exchange format's table: what any module must answer.
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_ANIMATION], 64, 8, 24));
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_KEYFRAME_ANIMATION], 48, 8, 24));
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_VERTEX_ANIMATION], 48, 8, 24));
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_CAMERA], 160, 16, 48));
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_LIGHT], 160, 16, 48));
// Padding counts within the size: of a mesh's 720 bytes, 576 are padding and 144 remain for the
// rest.
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_MESH], 720, 16, 576));
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_MODEL], 136, 8, 112));
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_SCENE], 160, 8, 96));
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_BONE], 144, 16, 16));
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_SKELETON], 80, 8, 48));
static_assert(equal(APPLICATION_LAYOUTS[FBX_RECORD_VERTICES], 400, 8, 240));

// Never null, since set_fbx_module replaces null with the linked module; fbx_module can therefore
// dereference it unchecked.
std::atomic<const FBX_Module*> g_module{&FBX_LINKED_MODULE};

// Standard output through a 1024-byte buffer, flushed after each line.
template <typename... Args>
void print_line(fmt::format_string<Args...> f, Args&&... args) {
  char buffer[1024];
  const auto r = fmt::format_to_n(buffer, sizeof buffer, f, std::forward<Args>(args)...);
  // `r.size` is the length before truncation: a 1500-character line gives 1500, and the minimum
  // keeps the write to the 1024 bytes stored.
  std::fwrite(buffer, 1, std::min(r.size, sizeof buffer), stdout);
  std::fflush(stdout);
}

FBX_Callback_Data& data_of(void* user) { return *static_cast<FBX_Callback_Data*>(user); }

}  // namespace

const FBX_Module FBX_LINKED_MODULE = {"context", fbx_record_layouts, fbx_scene_import, fbx_scene_free};

const FBX_Log_Callbacks FBX_LOG_CALLBACKS = {fbx_log_callback};
const FBX_Stream_Callbacks FBX_STREAM_CALLBACKS = {fbx_stream_read, fbx_stream_write, fbx_stream_size};

// Returns the module replaced, so a caller can put it back later. Null selects the linked module.
const FBX_Module* set_fbx_module(const FBX_Module* module) {
  return g_module.exchange(module ? module : &FBX_LINKED_MODULE);
}

const FBX_Module& fbx_module() { return *g_module.load(); }

const std::array<FBX_Record_Layout, FBX_RECORD_COUNT>& fbx_application_layouts() { return APPLICATION_LAYOUTS; }

// `native` must hold FBX_RECORD_COUNT entries. The loop goes on after a mismatch, so one call
// reports every differing measure.
bool fbx_layouts_agree(const FBX_Record_Layout* native) {
  if (!native) {
    print_line("FBX record layouts\t\tdoes not match! the native module gives no table\n");
    return false;
  }
  bool agree = true;
  for (size_t i = 0; i < FBX_RECORD_COUNT; ++i) {
    const FBX_Record_Layout& app = APPLICATION_LAYOUTS[i];
    const FBX_Record_Layout& mod = native[i];
    const std::string_view name = FBX_RECORD_NAMES[i];
    const struct {
      std::string_view measure;
      uint64_t application, native;
    } measures[] = {{"padding", app.padding, mod.padding}, {"size", app.size, mod.size}, {"align", app.align, mod.align}};
    for (const auto& m : measures) {
      if (m.application == m.native) continue;
      agree = false;
      print_line("{} of {}\t\tdoes not match! application: {}, native: {}\n", m.measure, name, m.application, m.native);
    }
  }
  return agree;
}

void fbx_log_callback(void* user, int32_t level, const FBX_Log_Location* location, const char* message) {
  Log_Level mapped;
  switch (level) {
    case FBX_LOG_ERROR: mapped = Log_Level::ERROR; break;
    case FBX_LOG_WARNING: mapped = Log_Level::WARNING; break;
    case FBX_LOG_INFO: mapped = Log_Level::INFO; break;
    // Messages of any other level are dropped.
    default: return;
  }
  Log_Location at;
  if (location) {
    // A string_view must not be built from a null pointer, so null strings become empty ones.
    at.file = location->file ? std::string_view(location->file) : std::string_view();
    at.procedure = location->procedure ? std::string_view(location->procedure) : std::string_view();
    at.line = location->line;
  }
  qlog::write_at(data_of(user).context.logger, mapped, message ? std::string_view(message) : std::string_view(), at);
}

uint64_t fbx_stream_read(void* user, void* buffer, uint64_t length, uint64_t position) {
  return qio::stream_read_at(data_of(user).stream, buffer, length, position);
}

uint64_t fbx_stream_write(void* user, const void* buffer, uint64_t length, uint64_t position) {
  return qio::stream_write_at(data_of(user).stream, buffer, length, position);
}

// An unknown size is reported as 0, which the module cannot tell from an empty stream.
uint64_t fbx_stream_size(void* user) { return qio::stream_size(data_of(user).stream).value_or(0); }

bool fbx_read(Context*, qio::Stream* stream, uint64_t flags, void** out_object) {
  // Fetched once, so the layouts checked and the import called belong to the same module even if
  // another is set meanwhile.
  const FBX_Module& module = fbx_module();
  // With other offsets the records would be read at the wrong places: the
  // import is refused, not attempted.
  if (!fbx_layouts_agree(module.record_layouts())) return false;
  // Lives only until this function returns; the callbacks are valid during the import alone.
  FBX_Callback_Data data{context(), stream};
  ::FBX_Scene* scene = module.scene_import(&FBX_LOG_CALLBACKS, &data, &FBX_STREAM_CALLBACKS, &data, flags);
  if (!scene) return false;
  *out_object = scene;
  return true;
}

// Uses the module current at this moment, not one remembered from the read.
void fbx_free(Context*, void* object) {
  if (object) fbx_module().scene_free(static_cast<::FBX_Scene*>(object));
}

}  // namespace qam

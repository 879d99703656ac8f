#include "flamelux2/simulator/render_backplate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_run.h"
#include "gl/gl.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/mount.h"
#include "qts/runtime.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

// Longer digit runs would overflow the frame number.
constexpr size_t MAX_FRAME_DIGITS = 18;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The reader for a file name's extension: only image readers, so that a
// volume or a scene picked by mistake is never taken for an image.
std::string_view image_reader_for(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return "PNG";
  if (ext == "jpg" || ext == "jpeg") return "JPG";
  if (ext == "exr") return "EXR";
  if (ext == "hdr") return "HDR";
  if (ext == "bmp") return "BMP";
  if (ext == "tga") return "TGA";
  if (ext == "qim") return "QIM";
  return {};
}

// Says once per path a line on why a backplate is not shown; every frame
// retries it.
void say_once(std::string_view path, std::string_view line) {
  static std::string last;
  if (last == path) return;
  last = path;
  qlog::warn("{}", line);
}
void warn_once(std::string_view path, std::string_view why) {
  say_once(path, fmt::format("Backplate \"{}\" is not shown: {}", path, why));
}

// Brings a decoded layer to a format the texture takes: three channels gain
// an opaque alpha. Integer formats have no texture here and are refused;
// 16-bit normalised ones keep their 16 bits.
bool convert_for_texture(qam::Image* image, Internal_Texture_Format& internal) {
  const Allocator a = heap_allocator();
  qam::Image_Layer* layer = image->layers[0];
  const qam::Image_Format_Info* info = qam::image_format_info(layer->format);
  if (info == nullptr) return false;
  switch (info->component) {
    case qam::Image_Component::U8:
    case qam::Image_Component::U16:
    case qam::Image_Component::U32:
      return false;
    default:
      break;
  }
  if (!qam::image_layer_to_gpu(image, a)) return false;
  const std::optional<Internal_Texture_Format> f = backplate_texture_format(layer->format);
  if (!f) return false;
  internal = *f;
  return true;
}

// Puts the decoded image into `Backplate_Texture`, re-made when its size or
// format differs. False when the image cannot be shown.
bool upload_image(Context& ctx, const qam::Image* decoded, std::string_view path) {
  if (decoded == nullptr || decoded->layers.empty() || decoded->layers[0]->pixels.empty()) {
    warn_once(path, "the file holds no picture");
    return false;
  }
  const qam::Image_Layer* first = decoded->layers[0];
  const Allocator a = heap_allocator();
  // The decoded asset may be shared with other readers of the same file:
  // conversions work on a copy of its first layer.
  qam::Image* copy = nullptr;
  const qam::Image_Layer* layer = first;
  std::optional<Internal_Texture_Format> internal = backplate_texture_format(first->format);
  if (!internal) {
    copy = qam::image_new(decoded->name, a);
    Internal_Texture_Format converted = Internal_Texture_Format::Invalid;
    const bool ok = copy != nullptr &&
                    qam::image_add_layer(copy, first->name.empty() ? "main" : first->name, first->format, first->size,
                                         first->pixels, qam::Image_Layer_Mode::COPY, a) != nullptr &&
                    convert_for_texture(copy, converted);
    if (!ok) {
      if (copy != nullptr) qam::image_free(copy, a);
      warn_once(path, "its pixel format has no texture format");
      return false;
    }
    internal = converted;
    layer = copy->layers[0];
  }
  const int32_t w = int32_t(layer->size.width), h = int32_t(layer->size.height);
  Texture_Swap_Chain& chain = ctx.texture(Texture_Name::Backplate_Texture);
  if (int64_t(chain.w()) != w || int64_t(chain.h()) != h || chain.internal != *internal) {
    // The texture is planned as the grid's and the pictures' chains are:
    // refused in words, before the old one goes, when the device cannot
    // give what it needs beyond what the old one holds.
    const int64_t needed = int64_t(w) * int64_t(h) * format_components(texture_format_of(*internal)) *
                           type_bytes(texture_type_of(*internal));
    const int64_t held = chain.current_handle != 0 ? texture_chain_data_size(chain) : 0;
    if (const std::optional<std::string> refusal = memory_plan_refusal(
            ctx, {needed, held}, fmt::format("texture of backplate \"{}\" ({} x {} pixels)", path, w, h))) {
      if (copy != nullptr) qam::image_free(copy, a);
      say_once(path, *refusal);
      return false;
    }
    if (chain.current_handle != 0) delete_texture_chain(chain);
    chain.size = {0, 0, 0};
    chain.current_handle = 0;
    chain = make_texture_chain(Swap_Chain_Size::Single, Texture_Name::Backplate_Texture, *internal, w, h, 0, true,
                               Texture_Addressing_Mode::Border);
  }
  // Rows of the decoded image are tightly packed.
  gl::api.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  texture_chain_upload(ctx, chain, 0, w, h, 0, layer->pixels.data());
  if (copy != nullptr) qam::image_free(copy, a);
  return true;
}

// What the decoded file lost on reading, as its reader said it.
std::string read_warning(const qam::Image* decoded) {
  if (decoded == nullptr || decoded->layers.empty()) return {};
  const auto& metadata = decoded->layers[0]->metadata;
  const auto it = metadata.find(std::string(qam::METADATA_READ_WARNING));
  return it != metadata.end() ? it->second : std::string();
}

// Reads the frame and uploads it; false when it cannot be shown.
bool load_frame(Context& ctx, const std::string& path) {
  const std::string_view reader = image_reader_for(path);
  if (reader.empty()) {
    warn_once(path, "not an image file");
    return false;
  }
  if (ctx.qam_ctx == nullptr) return false;
  qam::Resource* request = qam::read_file(ctx.qam_ctx, path, reader, 0);
  if (request == nullptr) return false;
  bool shown = false;
  if (qam::resource_wait(request) == qam::Status::COMPLETED) {
    const auto* decoded = static_cast<const qam::Image*>(qam::resource_object(request));
    ctx.backplate_warning = {ctx.sim_ctx.backplate.filename, read_warning(decoded)};
    shown = upload_image(ctx, decoded, path);
  }
  qam::dispose(ctx.qam_ctx, request);
  return shown;
}

}  // namespace

std::string make_sequence_filename(std::string_view path, int64_t index) {
  const size_t slash = path.find_last_of('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  // Only the file name's own extension counts: a dotted folder is no
  // extension and must not be renumbered.
  if (dot == std::string_view::npos || dot < name_start) return {};
  const std::string_view stem = path.substr(0, dot), extension = path.substr(dot + 1);
  size_t start = stem.size();
  while (start > name_start && is_digit(stem[start - 1])) --start;
  const size_t digits = stem.size() - start;
  if (digits == 0 || digits > MAX_FRAME_DIGITS) return fmt::format("{}.{}", stem, extension);
  int64_t number = 0;
  for (char c : stem.substr(start)) number = number * 10 + (c - '0');
  return fmt::format("{}{:0{}}.{}", stem.substr(0, start), index + number, digits, extension);
}

int64_t count_sequence_frames(qio::Context* fs, std::string_view path) {
  if (path.find("://") != std::string_view::npos) return 1;
  std::string previous;
  for (int64_t i = 0;; ++i) {
    std::string name = make_sequence_filename(path, i);
    qio::Mount* mount = nullptr;
    std::string_view inner;
    qio::Ent_Kind kind{};
    const bool present =
        !name.empty() && qio::resolve(fs, name, &mount, &inner) && qio::mount_query(mount, inner, &kind);
    if (!present) return i;
    if (i > 0 && name == previous) return i;
    previous = std::move(name);
  }
}

std::optional<Internal_Texture_Format> backplate_texture_format(qam::Image_Format format) {
  using F = qam::Image_Format;
  switch (format) {
    case F::SRGBA:
    case F::RGBA_UNORM8:
      return Internal_Texture_Format::RGBA8;
    case F::R_UNORM8:
      return Internal_Texture_Format::R8;
    case F::RG_UNORM8:
      return Internal_Texture_Format::RG8;
    case F::R_F16:
      return Internal_Texture_Format::R16F;
    case F::RG_F16:
      return Internal_Texture_Format::RG16F;
    case F::RGBA_F16:
      return Internal_Texture_Format::RGBA16F;
    case F::R_F32:
      return Internal_Texture_Format::R32F;
    case F::RG_F32:
      return Internal_Texture_Format::RG32F;
    case F::RGBA_F32:
      return Internal_Texture_Format::RGBA32F;
    case F::R_UNORM16:
      return Internal_Texture_Format::R16;
    case F::RG_UNORM16:
      return Internal_Texture_Format::RG16;
    case F::RGBA_UNORM16:
      return Internal_Texture_Format::RGBA16;
    default:
      return std::nullopt;
  }
}

std::string_view backplate_read_warning(const Context& ctx, std::string_view camera_filename) {
  const Context::Backplate_Warning& w = ctx.backplate_warning;
  return !camera_filename.empty() && w.filename == camera_filename ? std::string_view(w.text) : std::string_view();
}

std::string get_backplate_frame_path(qio::Context* fs, const Backplate& B) {
  if (B.filename.empty()) return {};
  if (!B.animated) return B.filename;
  const int64_t count = count_sequence_frames(fs, B.filename);
  const int64_t frame = std::clamp<int64_t>(B.current_frame, 0, std::max<int64_t>(count - 1, 0));
  return make_sequence_filename(B.filename, frame);
}

void backplate_render(Context& ctx, Texture_Name target) {
  Simulation_Context& sim = ctx.sim_ctx;
  Backplate& B = sim.backplate;
  quorvane_profiler::Scoped_OpenGL_Block zone("Render: Backplates");
  const std::string name = get_backplate_frame_path(ctx.qio_ctx, B);
  if (name.empty()) return;
  if (name != B.last_filepath) {
    if (!load_frame(ctx, name)) return;
    B.last_filepath = name;
  }

  const Texture_Swap_Chain& plate = ctx.texture(Texture_Name::Backplate_Texture);
  const Texture_Swap_Chain& image = ctx.texture(target);
  const float ca = sim.cam_aspect, va = sim.viewport_aspect;
  const std::array<float, 2> scale =
      ca <= va ? std::array<float, 2>{va / ca, 1.0f} : std::array<float, 2>{1.0f, ca / va};
  const Texture_Binding sampled[] = {{Texture_Name::Backplate_Texture, 0}, {target, 0}};
  const Texture_Binding images[] = {{target, 0}};
  const auto bind_plate = [&] { bind_textures(ctx, sampled, images); };
  bind_plate();
  constexpr Program_Type P = Program_Type::Render_Backplate;
  set_uniform_f32(ctx, P, "cam_aspect_ratio", ca);
  set_uniform_f32(ctx, P, "tex_aspect_ratio", float(plate.w()) / float(plate.h()));
  set_uniform_vec2(ctx, P, "scale", scale);
  set_uniform_vec2(ctx, P, "size", {float(image.w()), float(image.h())});
  set_uniform_bool(ctx, P, "straight_alpha", B.blend_mode == Blend_Mode::Straight_Alpha);
  // A pixel samples the plate and the image about its own centre.
  dispatch_image_in_pieces(ctx, P, image_extent(ctx), 2, bind_plate);
}

}  // namespace flamelux_simulator

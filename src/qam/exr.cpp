// OpenEXR files through the library's core C interface, with every byte
// moved by our own stream callbacks. Reading turns each group of R, G, B, A
// (or Y) channels of one layer name within a part into an image layer;
// writing puts every layer into one part "Flamelux" (channels "layer.R"...,
// plain letters for "main") or each layer into a part of its own, PIZ
// compressed.
#include <openexr.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "qam/image_formats.h"
#include "qio/stream.h"
#include "qio/stream_private.h"
#include "qts/sync.h"

namespace qam {

namespace {

constexpr char SHARED_PART_NAME[] = "Flamelux";
constexpr std::string_view MAIN_LAYER = "main";

// The user data of one library context, freed by the library through
// destroy_fn with the allocator that made it.
struct Exr_Stream {
  Allocator allocator;
  qio::Stream* stream = nullptr;
  qts::Mutex mutex;  // the library may call from several threads
};

int64_t read_fn(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                exr_stream_error_func_ptr_t) {
  auto* s = static_cast<Exr_Stream*>(user);
  s->mutex.lock();
  uint64_t n = qio::stream_read_at(s->stream, buffer, size, offset);
  s->mutex.unlock();
  return int64_t(n);
}

int64_t write_fn(exr_const_context_t, void* user, const void* buffer, uint64_t size, uint64_t offset,
                 exr_stream_error_func_ptr_t) {
  auto* s = static_cast<Exr_Stream*>(user);
  s->mutex.lock();
  uint64_t n = qio::stream_write_at(s->stream, buffer, size, offset);
  s->mutex.unlock();
  return int64_t(n);
}

int64_t size_fn(exr_const_context_t, void* user) {
  auto* s = static_cast<Exr_Stream*>(user);
  s->mutex.lock();
  std::optional<uint64_t> size = qio::stream_size(s->stream);
  s->mutex.unlock();
  return size ? int64_t(*size) : -1;
}

// A failed write needs no cleaning here: the request removes the file of a
// write that failed.
void destroy_fn(exr_const_context_t, void* user, int) {
  auto* s = static_cast<Exr_Stream*>(user);
  Allocator a = s->allocator;
  s->~Exr_Stream();
  a.free(s, sizeof(Exr_Stream));
}

exr_context_initializer_t initializer(Exr_Stream* s) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = s;
  init.read_fn = read_fn;
  init.size_fn = size_fn;
  init.write_fn = write_fn;
  init.destroy_fn = destroy_fn;
  init.max_image_width = EXR_MAX_SIZE;
  init.max_image_height = EXR_MAX_SIZE;
  return init;
}
static_assert(sizeof(exr_context_initializer_t) == 104);

Exr_Stream* exr_stream_new(qio::Stream* stream) {
  const Allocator& a = context().allocator;
  void* p = a.alloc(sizeof(Exr_Stream), alignof(Exr_Stream));
  if (!p) return nullptr;
  auto* s = new (p) Exr_Stream;
  s->allocator = a;
  s->stream = stream;
  return s;
}

// Starts a library context on the stream; the library owns the Exr_Stream
// from here on and frees it through destroy_fn, also when the start fails.
bool exr_start(qio::Stream* stream, bool write, exr_context_t* out) {
  Exr_Stream* s = exr_stream_new(stream);
  if (!s) return false;
  exr_context_initializer_t init = initializer(s);
  // The name serves only the library's messages.
  std::string name = qio::stream_private(stream)->path;
  if (name.empty()) name = "stream";
  exr_result_t r = write ? exr_start_write(out, name.c_str(), EXR_WRITE_FILE_DIRECTLY, &init)
                         : exr_start_read(out, name.c_str(), &init);
  return r == EXR_ERR_SUCCESS;
}

// ---------------------------------------------------------------- channels

// A channel name splits at its last full stop into layer and letter; a name
// without one is a plain letter.
struct Channel_Name {
  bool plain;
  std::string_view layer;
  std::string_view letter;
};

Channel_Name split_channel(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {true, {}, name};
  return {false, name.substr(0, dot), name.substr(dot + 1)};
}

// Plain names belong to one layer of their part: "main" in a file of one
// part, the layer named after its part in a file of several (our own
// one-part-per-layer files), the layer alone in its part when writing.
bool channel_matches(std::string_view channel, std::string_view layer, std::string_view plain_layer,
                     std::string_view letter) {
  Channel_Name n = split_channel(channel);
  return n.letter == letter && (n.plain ? layer == plain_layer : n.layer == layer);
}

constexpr uint8_t MASK_Y = 16;

uint8_t letter_bit(std::string_view letter) {
  if (letter == "R") return 1;
  if (letter == "G") return 2;
  if (letter == "B") return 4;
  if (letter == "A") return 8;
  if (letter == "Y") return MASK_Y;
  return 0;
}

// The letter of component k: a luminance-only layer holds Y.
std::string_view component_letter(bool luminance, int k) {
  static constexpr std::string_view LETTERS[4] = {"R", "G", "B", "A"};
  return luminance ? "Y" : LETTERS[k];
}

// Points the coder channel named for component k of the layer at the
// layer's pixels for the chunk that starts at row `row` of the layer.
bool point_channel(exr_coding_channel_info_t* channels, int count, const Image_Layer& layer,
                   std::string_view plain_layer, bool luminance, int k, int row, bool decode) {
  const Image_Format_Info* info = image_format_info(layer.format);
  const int c = info->channels;
  const int e = (info->bits_per_pixel / c + 7) / 8;
  std::string_view letter = component_letter(luminance, k);
  for (int i = 0; i < count; ++i) {
    exr_coding_channel_info_t& ch = channels[i];
    if (!channel_matches(ch.channel_name, layer.name, plain_layer, letter)) continue;
    uint8_t* p = layer.pixels.data() + ((uint64_t(row) * layer.size.width * c) + uint64_t(k)) * e;
    if (decode) {
      ch.decode_to_ptr = p;
    } else {
      ch.encode_from_ptr = p;
    }
    ch.user_pixel_stride = c * e;
    ch.user_line_stride = int32_t(c * e * layer.size.width);
    ch.user_bytes_per_element = int16_t(e);
    ch.user_data_type = uint16_t(info->component == Image_Component::F16   ? EXR_PIXEL_HALF
                                 : info->component == Image_Component::F32 ? EXR_PIXEL_FLOAT
                                                                           : EXR_PIXEL_UINT);
    return true;
  }
  return false;
}

// Every component of the layer, from the last to the first.
bool point_layer(exr_coding_channel_info_t* channels, int count, const Image_Layer& layer,
                 std::string_view plain_layer, bool luminance, int row, bool decode) {
  const int c = image_format_info(layer.format)->channels;
  for (int k = c - 1; k >= 0; --k)
    if (!point_channel(channels, count, layer, plain_layer, luminance, k, row, decode)) return false;
  return true;
}

// ---------------------------------------------------------------- reading

struct Exr_Layer_Info {
  std::string name;
  int part = 0;
  exr_pixel_type_t pixel_type = EXR_PIXEL_HALF;
  exr_attr_box2i_t window{};
  uint8_t mask = 0;
  Image_Layer* layer = nullptr;
};

Image_Format reader_format(uint8_t mask, exr_pixel_type_t type, bool* known) {
  int channels = mask == 1 || mask == MASK_Y ? 1 : mask == 3 ? 2 : mask == 7 ? 3 : mask == 15 ? 4 : 0;
  Image_Component kind = type == EXR_PIXEL_UINT    ? Image_Component::U32
                         : type == EXR_PIXEL_FLOAT ? Image_Component::F32
                                                   : Image_Component::F16;
  *known = channels > 0 && (type == EXR_PIXEL_UINT || type == EXR_PIXEL_HALF || type == EXR_PIXEL_FLOAT);
  return *known ? image_format_with_channels(kind, channels) : Image_Format::R_F16;
}

// The layer that plain channel names of the part belong to.
bool plain_layer_name(exr_context_t ctx, int part, int parts, std::string* out) {
  if (parts == 1) {
    *out = MAIN_LAYER;
    return true;
  }
  const char* name = nullptr;
  if (exr_get_name(ctx, part, &name) != EXR_ERR_SUCCESS) return false;
  *out = name && *name ? name : MAIN_LAYER;
  return true;
}

bool collect_layers(exr_context_t ctx, int parts, std::vector<Exr_Layer_Info>* out,
                    std::vector<std::string>* plain_names) {
  for (int p = 0; p < parts; ++p) {
    std::string plain;
    const exr_attr_chlist_t* list = nullptr;
    if (!plain_layer_name(ctx, p, parts, &plain) || exr_get_channels(ctx, p, &list) != EXR_ERR_SUCCESS) return false;
    plain_names->push_back(plain);
    for (int i = 0; i < list->num_channels; ++i) {
      const exr_attr_chlist_entry_t& entry = list->entries[i];
      Channel_Name n = split_channel(std::string_view(entry.name.str, size_t(entry.name.length)));
      std::string_view layer = n.plain ? std::string_view(plain) : n.layer;
      Exr_Layer_Info* info = nullptr;
      for (Exr_Layer_Info& l : *out)
        if (l.part == p && l.name == layer) info = &l;
      if (!info) {
        exr_attr_box2i_t window;
        if (exr_get_data_window(ctx, p, &window) != EXR_ERR_SUCCESS) return false;
        out->push_back({std::string(layer), p, entry.pixel_type, window, 0, nullptr});
        info = &out->back();
      }
      // Subsampled channels do not fill a layer's pixels one to one.
      if (entry.x_sampling == 1 && entry.y_sampling == 1) info->mask |= letter_bit(n.letter);
    }
  }
  return true;
}

bool decode_layer(exr_context_t ctx, const Exr_Layer_Info& info, std::string_view plain_layer) {
  int32_t lines = 0;
  exr_chunk_info_t chunk{};
  exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
  if (exr_get_scanlines_per_chunk(ctx, info.part, &lines) != EXR_ERR_SUCCESS || lines < 1) return false;
  const int y0 = info.window.min.y;
  if (exr_read_scanline_chunk_info(ctx, info.part, y0, &chunk) != EXR_ERR_SUCCESS) return false;
  if (exr_decoding_initialize(ctx, info.part, &chunk, &decoder) != EXR_ERR_SUCCESS) return false;
  bool ok = exr_decoding_choose_default_routines(ctx, info.part, &decoder) == EXR_ERR_SUCCESS;
  const Image_Layer& layer = *info.layer;
  const bool luminance = info.mask == MASK_Y;
  // Chunks are addressed by file line, from the data window's first line.
  for (int64_t row = 0; ok && row < int64_t(layer.size.height); row += lines) {
    ok = exr_read_scanline_chunk_info(ctx, info.part, int(y0 + row), &chunk) == EXR_ERR_SUCCESS &&
         exr_decoding_update(ctx, info.part, &chunk, &decoder) == EXR_ERR_SUCCESS &&
         point_layer(decoder.channels, decoder.channel_count, layer, plain_layer, luminance, int(row), true) &&
         exr_decoding_run(ctx, info.part, &decoder) == EXR_ERR_SUCCESS;
  }
  exr_decoding_destroy(ctx, &decoder);
  return ok;
}

// ---------------------------------------------------------------- writing

exr_pixel_type_t channel_type(Image_Component kind, bool* known) {
  *known = kind == Image_Component::F16 || kind == Image_Component::F32 || kind == Image_Component::U32;
  return kind == Image_Component::F16 ? EXR_PIXEL_HALF : kind == Image_Component::F32 ? EXR_PIXEL_FLOAT : EXR_PIXEL_UINT;
}

std::string exr_channel_name(const Image_Layer& layer, bool own_part, std::string_view letter) {
  if (own_part || layer.name == MAIN_LAYER) return std::string(letter);
  return layer.name + "." + std::string(letter);
}

void add_channels(exr_context_t ctx, int part, const Image_Layer& layer, bool own_part) {
  const Image_Format_Info* info = image_format_info(layer.format);
  bool known = false;
  exr_pixel_type_t type = channel_type(info->component, &known);
  if (!known) return;
  for (int k = info->channels - 1; k >= 0; --k) {
    std::string name = exr_channel_name(layer, own_part, component_letter(false, k));
    // A refused channel leaves its layer unmatched, which fails the packing.
    exr_add_channel(ctx, part, name.c_str(), type, EXR_PERCEPTUALLY_LOGARITHMIC, 1, 1);
  }
}

struct Exr_Part {
  int part;
  std::vector<const Image_Layer*> layers;  // every layer stored in the part
  std::string plain_layer;                 // the layer plain names belong to
};

bool encode_part(exr_context_t ctx, const Exr_Part& part) {
  const Image_Layer& first = *part.layers.front();
  exr_chunk_info_t chunk{};
  exr_encode_pipeline_t encoder = EXR_ENCODE_PIPELINE_INITIALIZER;
  int32_t lines = 0;
  if (exr_write_scanline_chunk_info(ctx, part.part, 0, &chunk) != EXR_ERR_SUCCESS) return false;
  if (exr_encoding_initialize(ctx, part.part, &chunk, &encoder) != EXR_ERR_SUCCESS) return false;
  bool ok = exr_encoding_choose_default_routines(ctx, part.part, &encoder) == EXR_ERR_SUCCESS &&
            exr_get_scanlines_per_chunk(ctx, part.part, &lines) == EXR_ERR_SUCCESS && lines > 0;
  for (int64_t y = 0; ok && y < int64_t(first.size.height); y += lines) {
    ok = exr_write_scanline_chunk_info(ctx, part.part, int(y), &chunk) == EXR_ERR_SUCCESS &&
         exr_encoding_update(ctx, part.part, &chunk, &encoder) == EXR_ERR_SUCCESS;
    for (const Image_Layer* layer : part.layers)
      ok = ok && point_layer(encoder.channels, encoder.channel_count, *layer, part.plain_layer, false, int(y), false);
    ok = ok && exr_encoding_run(ctx, part.part, &encoder) == EXR_ERR_SUCCESS;
  }
  exr_encoding_destroy(ctx, &encoder);
  return ok;
}

bool same_size(const Image_Layer& a, const Image_Layer& b) {
  return a.size.width == b.size.width && a.size.height == b.size.height;
}

bool plan_parts(exr_context_t ctx, const Image& image, bool part_per_layer, std::vector<Exr_Part>* parts) {
  for (const Image_Layer* layer : image.layers) {
    if (layer->size.width > uint32_t(EXR_MAX_SIZE) || layer->size.height > uint32_t(EXR_MAX_SIZE)) return false;
    if (part_per_layer || parts->empty()) {
      int index = -1;
      const char* name = part_per_layer ? layer->name.c_str() : SHARED_PART_NAME;
      if (exr_add_part(ctx, name, EXR_STORAGE_SCANLINE, &index) != EXR_ERR_SUCCESS) return false;
      if (exr_initialize_required_attr_simple(ctx, index, int32_t(layer->size.width), int32_t(layer->size.height),
                                              EXR_COMPRESSION_PIZ) != EXR_ERR_SUCCESS)
        return false;
      parts->push_back({index, {}, part_per_layer ? layer->name : std::string(MAIN_LAYER)});
    } else if (!same_size(*parts->front().layers.front(), *layer)) {
      // One part has one data window: its layers must share it.
      return false;
    }
    parts->back().layers.push_back(layer);
    add_channels(ctx, parts->back().part, *layer, part_per_layer);
  }
  return !parts->empty();
}

}  // namespace

bool image_read_exr(Context* qam_ctx, qio::Stream* stream, uint64_t flags, void** out_object) {
  const Allocator& a = context().allocator;
  exr_context_t ctx = nullptr;
  if (!exr_start(stream, false, &ctx)) return false;
  int parts = 0;
  std::vector<Exr_Layer_Info> infos;
  std::vector<std::string> plain_names;
  bool ok = exr_get_count(ctx, &parts) == EXR_ERR_SUCCESS && parts > 0 &&
            collect_layers(ctx, parts, &infos, &plain_names);
  Image* image = ok ? image_new("", a) : nullptr;
  ok = image != nullptr;
  std::vector<Exr_Layer_Info> layers;
  for (Exr_Layer_Info& info : infos) {
    bool known = false;
    Image_Format format = reader_format(info.mask, info.pixel_type, &known);
    if (!ok || !known) continue;
    const int64_t w = int64_t(info.window.max.x) - info.window.min.x + 1;
    const int64_t h = int64_t(info.window.max.y) - info.window.min.y + 1;
    ok = w > 0 && h > 0 && w <= EXR_MAX_SIZE && h <= EXR_MAX_SIZE;
    info.layer = ok ? image_add_layer(image, info.name, format, {uint32_t(w), uint32_t(h)}, {},
                                      Image_Layer_Mode::COPY, a)
                    : nullptr;
    ok = info.layer != nullptr;
    layers.push_back(info);
  }
  ok = ok && !layers.empty();
  for (const Exr_Layer_Info& info : layers) ok = ok && decode_layer(ctx, info, plain_names[size_t(info.part)]);
  if (ok && (flags & READ_FLAG_GPU)) ok = image_layer_to_gpu(image, a);
  if (ok && (flags & READ_FLAG_OCTAHEDRAL)) ok = image_layer_transform(image, qam_ctx->qts_ctx, a);
  exr_finish(&ctx);
  if (!ok) {
    image_free(image, a);
    return false;
  }
  *out_object = image;
  return true;
}

bool image_write_exr(Context*, qio::Stream* stream, void* object, uint64_t flags) {
  const auto* image = static_cast<const Image*>(object);
  exr_context_t ctx = nullptr;
  if (!exr_start(stream, true, &ctx)) return false;
  std::vector<Exr_Part> parts;
  bool ok = exr_set_longname_support(ctx, 1) == EXR_ERR_SUCCESS &&
            plan_parts(ctx, *image, (flags & WRITE_FLAG_EXR_PARTS) != 0, &parts) &&
            exr_write_header(ctx) == EXR_ERR_SUCCESS;
  for (const Exr_Part& part : parts) ok = ok && encode_part(ctx, part);
  // Finishing writes the chunk offsets; a stream that failed on the way
  // leaves an unreadable file, whatever the library answers.
  ok = exr_finish(&ctx) == EXR_ERR_SUCCESS && ok;
  return ok && qio::stream_private(stream)->good;
}

}  // namespace qam

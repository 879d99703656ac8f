// OpenEXR files through the library's core C interface, with every byte
// moved by our own stream callbacks. Reading turns each group of R, G, B, A
// channels of one layer name within a part into an image layer of the widest
// pixel type among them (any one of them alone, such as a matte on its own,
// into a one-channel layer, which comes after every other layer of the file
// and, in a part of its own, is left out when it cannot be read beside
// them); luminance files read as grey (Y), grey and alpha
// (Y, A) or, with chroma (Y, RY, BY), as RGB through the file's
// chromaticities (chroma sampled 2 x 2 reconstructed by OpenEXR's own
// filters, so the values are those of its RGBA interface), whatever the
// height of the file's chunks. Channels no layer takes are named in one
// warning; among them depth (Z) and the channels of vector layers (any
// layer whose Y has an X beside it, such as the 2-D motion vectors mv.X,
// mv.Y, or a layer named for vectors such as "N" or "velocity"), whose Y is
// no luminance; beside any other channel, such as a matte or an id, Y is
// read as luminance and that channel named. A layer name that stands in
// several parts is told apart by its part's ("left.diffuse"). Tiled, deep
// and DWA parts are refused by name, and the library's reason for refusing
// a file is said once in the log with the file's name, as is every refusal
// of the reader's own. Writing puts every layer into one part "Flamelux" (channels
// "layer.R"..., plain letters for "main") or each layer into a part of its
// own, PIZ compressed, every part with the same display window: the union
// of the layers' data windows.
#include <Imath/half.h>
#include <OpenEXR/ImfChromaticities.h>
#include <OpenEXR/ImfRgba.h>
#include <OpenEXR/ImfRgbaYca.h>
#include <openexr.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qam/exr_piz.h"
#include "qam/image_formats.h"
#include "qam/read_limits.h"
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

// What the library says of a file while one read or write of this thread
// runs: the first message is its reason for refusing the file, said once in
// the log with the file's name when the read or write ends. Its default
// handler would print every message on standard error, where nobody looks.
struct Exr_Messages {
  std::string first;
  Exr_Messages* outer = nullptr;
};
constinit thread_local Exr_Messages* exr_messages = nullptr;

void error_handler(exr_const_context_t, exr_result_t, const char* message) {
  if (exr_messages == nullptr) {  // a call outside any read or write: said as it comes
    qlog::error("OpenEXR: {}", message != nullptr ? message : "");
    return;
  }
  if (exr_messages->first.empty() && message != nullptr) exr_messages->first = message;
}

// The library's reason so far, taken by a refusal of our own that says it,
// so that it is not said again when the read ends.
std::string take_library_reason() {
  return exr_messages != nullptr ? std::exchange(exr_messages->first, std::string()) : std::string();
}

// Gathers the library's messages for one read or write of `stream` and says
// the first once it ends: as an error when it failed, else as a warning.
class Exr_Reason_Scope {
 public:
  explicit Exr_Reason_Scope(qio::Stream* stream) : stream_(stream) {
    messages_.outer = exr_messages;
    exr_messages = &messages_;
  }
  Exr_Reason_Scope(const Exr_Reason_Scope&) = delete;
  Exr_Reason_Scope& operator=(const Exr_Reason_Scope&) = delete;
  ~Exr_Reason_Scope() { exr_messages = messages_.outer; }
  void report(bool ok, std::string_view doing) {
    if (messages_.first.empty()) return;
    const std::string_view path = qio::stream_private(stream_)->path;
    if (ok)
      qlog::warn("EXR file '{}': {}", path, messages_.first);
    else
      qlog::error("EXR file '{}' cannot be {}: {}", path, doing, messages_.first);
    messages_.first.clear();
  }

 private:
  qio::Stream* stream_;
  Exr_Messages messages_;
};

exr_context_initializer_t initializer(Exr_Stream* s) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = error_handler;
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

constexpr uint8_t MASK_A = 8;
constexpr uint8_t MASK_Y = 16;
constexpr uint8_t MASK_RY = 32;
constexpr uint8_t MASK_BY = 64;
constexpr uint8_t MASK_YC = MASK_Y | MASK_RY | MASK_BY;

uint8_t letter_bit(std::string_view letter) {
  if (letter == "R") return 1;
  if (letter == "G") return 2;
  if (letter == "B") return 4;
  if (letter == "A") return MASK_A;
  if (letter == "Y") return MASK_Y;
  if (letter == "RY") return MASK_RY;
  if (letter == "BY") return MASK_BY;
  return 0;
}

// How a layer's channels map to its components.
enum class Layer_Kind : uint8_t {
  RGBA,             // R, G, B, A as they come
  LUMINANCE,        // Y as grey
  LUMINANCE_ALPHA,  // Y as grey, A as the second component
  CHROMA,           // Y decoded into component 1 (G), RY and BY apart
  ONLY_G,           // the part's one channel G, B or A as a single component
  ONLY_B,
  ONLY_A,
};

Layer_Kind layer_kind(uint8_t mask) {
  if ((mask & MASK_YC) == MASK_YC) return Layer_Kind::CHROMA;
  if (mask == MASK_Y) return Layer_Kind::LUMINANCE;
  if (mask == (MASK_Y | MASK_A)) return Layer_Kind::LUMINANCE_ALPHA;
  if (mask == 2) return Layer_Kind::ONLY_G;
  if (mask == 4) return Layer_Kind::ONLY_B;
  if (mask == MASK_A) return Layer_Kind::ONLY_A;
  return Layer_Kind::RGBA;
}

// G, B or A alone: a matte or a single colour plate. Such a layer never
// stands before a colour layer of the file (the first layer is the picture
// that a backplate, a thumbnail or a camera's resolution takes), and a part
// of nothing else that cannot be read is left out where other layers read.
bool lone_channel(Layer_Kind kind) {
  return kind == Layer_Kind::ONLY_G || kind == Layer_Kind::ONLY_B || kind == Layer_Kind::ONLY_A;
}

// The letter that fills component k of a layer of that kind.
std::string_view component_letter(Layer_Kind kind, int k) {
  static constexpr std::string_view LETTERS[4] = {"R", "G", "B", "A"};
  switch (kind) {
    case Layer_Kind::LUMINANCE:
      return "Y";
    case Layer_Kind::LUMINANCE_ALPHA:
      return k == 0 ? "Y" : "A";
    case Layer_Kind::CHROMA:
      return k == 1 ? "Y" : k == 3 ? "A" : "";
    case Layer_Kind::ONLY_G:
      return "G";
    case Layer_Kind::ONLY_B:
      return "B";
    case Layer_Kind::ONLY_A:
      return "A";
    case Layer_Kind::RGBA:
      break;
  }
  return LETTERS[k];
}

// The coder channels that hold a layer's components, found once per coder
// (its channel list stays the same from chunk to chunk), so that pointing
// them at each chunk's lines costs nothing per channel of other layers.
struct Layer_Channels {
  int component[4] = {-1, -1, -1, -1};  // -1: made from other channels after decoding
  int ry = -1, by = -1;                 // the chroma planes of a luminance/chroma layer
};

// The first coder channel named for `letter` of the layer, or -1.
int find_channel(const exr_coding_channel_info_t* channels, int count, std::string_view layer,
                 std::string_view plain_layer, std::string_view letter) {
  for (int i = 0; i < count; ++i)
    if (channel_matches(channels[i].channel_name, layer, plain_layer, letter)) return i;
  return -1;
}

// Finds the channel of every component of the layer (and of its chroma
// planes when it has them); false when one is missing.
bool bind_layer(const exr_coding_channel_info_t* channels, int count, std::string_view name, Image_Format format,
                std::string_view plain_layer, Layer_Kind kind, Layer_Channels* out) {
  const int c = image_format_info(format)->channels;
  for (int k = 0; k < c; ++k) {
    const std::string_view letter = component_letter(kind, k);
    if (letter.empty()) continue;
    out->component[k] = find_channel(channels, count, name, plain_layer, letter);
    if (out->component[k] < 0) return false;
  }
  if (kind != Layer_Kind::CHROMA) return true;
  out->ry = find_channel(channels, count, name, plain_layer, "RY");
  out->by = find_channel(channels, count, name, plain_layer, "BY");
  return out->ry >= 0 && out->by >= 0;
}

// Points the bound channels at the layer's pixels for the chunk that starts
// at row `row` of the layer, from the last component to the first.
void point_layer(exr_coding_channel_info_t* channels, const Layer_Channels& bound, const Image_Layer& layer, int row,
                 bool decode) {
  const Image_Format_Info* info = image_format_info(layer.format);
  const int c = info->channels;
  const int e = (info->bits_per_pixel / c + 7) / 8;
  for (int k = c - 1; k >= 0; --k) {
    if (bound.component[k] < 0) continue;
    exr_coding_channel_info_t& ch = channels[bound.component[k]];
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
  }
}

// Chroma planes of a luminance/chroma layer, as floats at their own
// (subsampled) resolution. Their memory is taken only once the layer's
// first chunk has decoded, from calloc, so that lines never written cost
// no memory.
struct Chroma_Planes {
  int x_sampling = 1, y_sampling = 1;
  int64_t width = 0, height = 0;  // samples per line, lines
  float* ry = nullptr;
  float* by = nullptr;
  Chroma_Planes() = default;
  Chroma_Planes(Chroma_Planes&& o) noexcept
      : x_sampling(o.x_sampling),
        y_sampling(o.y_sampling),
        width(o.width),
        height(o.height),
        ry(std::exchange(o.ry, nullptr)),
        by(std::exchange(o.by, nullptr)) {}
  Chroma_Planes& operator=(const Chroma_Planes&) = delete;
  ~Chroma_Planes() {
    std::free(ry);
    std::free(by);
  }
  uint64_t plane_bytes() const { return uint64_t(width) * uint64_t(height) * sizeof(float); }
};

// Points the bound RY and BY channels at `ry` and `by`, each `rows` lines
// of `width` floats, for one chunk. The library gives a subsampled channel
// its own width and height within the chunk.
bool point_chroma(exr_coding_channel_info_t* channels, const Layer_Channels& bound, float* ry, float* by,
                  int64_t width, int64_t rows) {
  for (const int index : {bound.ry, bound.by}) {
    exr_coding_channel_info_t& ch = channels[index];
    if (ch.height > 0 && (ch.height > rows || ch.width > width)) return false;
    ch.decode_to_ptr = reinterpret_cast<uint8_t*>(index == bound.ry ? ry : by);
    ch.user_pixel_stride = int32_t(sizeof(float));
    ch.user_line_stride = int32_t(sizeof(float) * width);
    ch.user_bytes_per_element = int16_t(sizeof(float));
    ch.user_data_type = uint16_t(EXR_PIXEL_FLOAT);
  }
  return true;
}

// ---------------------------------------------------------------- PIZ

// PIZ chunks are decoded here rather than by the core library's routine,
// whose decoder took about twice the instructions of OpenEXR's C++ one, with
// our own Huffman and wavelet stages (exr_piz.cpp): the Huffman stage
// decodes two short codes a lookup and the wavelet stage undoes its finest
// levels several values at a time, so that PIZ files read faster than
// OpenEXR's own reader reads them.
constexpr int PIZ_BITMAP_SIZE = 8192;  // one bit per 16-bit value
constexpr int USHORT_RANGE = 65536;

void* pipeline_alloc(exr_transcoding_pipeline_buffer_id_t, size_t size) { return std::malloc(size); }
void pipeline_free(exr_transcoding_pipeline_buffer_id_t, void* p) { std::free(p); }

bool pipeline_buffer(void*& buffer, size_t& capacity, uint64_t size) {
  if (capacity >= size) return true;
  std::free(buffer);
  buffer = std::malloc(size);
  capacity = buffer ? size : 0;
  return buffer != nullptr;
}

uint16_t read_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// What the PIZ stage keeps with a decoder: the library's own unpacking
// routine, for chunks whose values cannot go straight to the layer.
struct Piz_Hooks {
  exr_result_t (*unpack)(exr_decode_pipeline_t*) = nullptr;
  bool written = false;  // the chunk being decoded went to the layer already
  Piz_Huffman_Workspace huffman;
};

// Whether every channel read goes to the layer in its stored type, so the
// decoded values can be written where the channels point without the
// library's unpacking step.
bool direct_to_layer(const exr_decode_pipeline_t* d) {
  for (int c = 0; c < d->channel_count; ++c) {
    const exr_coding_channel_info_t& ch = d->channels[c];
    if (ch.decode_to_ptr == nullptr) continue;  // a channel of another layer
    if (ch.user_data_type != ch.data_type || ch.user_bytes_per_element != ch.bytes_per_element ||
        ch.user_pixel_stride < ch.bytes_per_element)
      return false;
  }
  return true;
}

// One channel's lines of `size`-word values, `from` advancing by `step`
// words a line, written where the channel points; through `lut` (indices
// clamped to `max_value`) unless it is null.
template <int SIZE>
void scatter_channel(const exr_coding_channel_info_t& ch, const uint16_t* from, size_t step, const uint16_t* lut,
                     uint16_t max_value) {
  uint8_t* line = ch.decode_to_ptr;
  const size_t stride = size_t(ch.user_pixel_stride);
  for (int y = 0; y < ch.height; ++y, from += step, line += ch.user_line_stride) {
    uint8_t* out = line;
    for (int x = 0; x < ch.width; ++x, out += stride) {
      uint16_t v[SIZE];
      for (int j = 0; j < SIZE; ++j) {
        const uint16_t w = from[x * SIZE + j];
        v[j] = lut != nullptr ? lut[std::min(w, max_value)] : w;
      }
      std::memcpy(out, v, sizeof v);
    }
  }
}

// Every pointed channel of the chunk; `from[c]` is channel c's first line
// and `step` the words from one of its lines to the next (0: its width).
// The common layer, N half channels filling its pixels: each pixel is
// put together and stored at once rather than one channel at a time.
// `slot[c]` is channel c's place within the pixel.
//
// The pixel is assembled in a register by shifts: filling a small array
// at run-time indices and storing it whole makes the CPU wait on every
// pixel, because the wide load cannot be forwarded from narrow stores.
template <int N>
void scatter_pixels(const exr_decode_pipeline_t* d, const uint16_t* const* from, size_t step, const int* slot,
                    uint8_t* base, const uint16_t* lut, uint16_t max_value) {
  static_assert(N * 2 <= int(sizeof(uint64_t)));
  const exr_coding_channel_info_t& first = d->channels[0];
  const uint16_t* src[N];
  unsigned shift[N];
  for (int c = 0; c < N; ++c) {
    src[c] = from[c];
    // Little-endian only (the caller checks): word k of the pixel is bits 16k.
    shift[c] = unsigned(slot[c]) * 16;
  }
  const int width = first.width;
  uint8_t* line = base;
  for (int y = 0; y < first.height; ++y, line += first.user_line_stride) {
    uint8_t* out = line;
    if (lut != nullptr) {
      for (int x = 0; x < width; ++x, out += N * 2) {
        uint64_t px = 0;
        for (int c = 0; c < N; ++c) px |= uint64_t(lut[std::min(src[c][x], max_value)]) << shift[c];
        std::memcpy(out, &px, N * 2);
      }
    } else {
      for (int x = 0; x < width; ++x, out += N * 2) {
        uint64_t px = 0;
        for (int c = 0; c < N; ++c) px |= uint64_t(src[c][x]) << shift[c];
        std::memcpy(out, &px, N * 2);
      }
    }
    for (int c = 0; c < N; ++c) src[c] += step;
  }
}

// Whether the chunk's channels are N halves making up whole pixels of N
// halves, one line stride for all; fills `slot` and `base` when they are.
template <int N>
bool whole_half_pixels(const exr_decode_pipeline_t* d, int* slot, uint8_t** base) {
  if (d->channel_count != N) return false;
  uint8_t* low = nullptr;
  for (int c = 0; c < N; ++c) {
    const exr_coding_channel_info_t& ch = d->channels[c];
    if (ch.decode_to_ptr == nullptr || ch.bytes_per_element != 2 || ch.user_pixel_stride != N * 2 ||
        ch.width != d->channels[0].width || ch.height != d->channels[0].height ||
        ch.user_line_stride != d->channels[0].user_line_stride)
      return false;
    if (low == nullptr || ch.decode_to_ptr < low) low = ch.decode_to_ptr;
  }
  bool taken[N] = {};
  for (int c = 0; c < N; ++c) {
    const ptrdiff_t at = d->channels[c].decode_to_ptr - low;
    if (at % 2 != 0 || at / 2 >= N || taken[at / 2]) return false;
    taken[at / 2] = true;
    slot[c] = int(at / 2);
  }
  *base = low;
  return true;
}

void scatter_chunk(const exr_decode_pipeline_t* d, const uint16_t* const* from, bool interleaved_lines,
                   const uint16_t* lut, uint16_t max_value) {
  size_t line_words = 0;  // of all channels: the distance between lines of storage order
  for (int c = 0; c < d->channel_count; ++c)
    line_words += size_t(d->channels[c].width) * size_t(d->channels[c].bytes_per_element / 2);
  int slot[4];
  uint8_t* base = nullptr;
  const size_t width = d->channel_count > 0 ? size_t(d->channels[0].width) : 0;
  if (whole_half_pixels<4>(d, slot, &base)) {
    scatter_pixels<4>(d, from, interleaved_lines ? line_words : width, slot, base, lut, max_value);
    return;
  }
  if (whole_half_pixels<3>(d, slot, &base)) {
    scatter_pixels<3>(d, from, interleaved_lines ? line_words : width, slot, base, lut, max_value);
    return;
  }
  for (int c = 0; c < d->channel_count; ++c) {
    const exr_coding_channel_info_t& ch = d->channels[c];
    if (ch.decode_to_ptr == nullptr) continue;
    const size_t own = size_t(ch.width) * size_t(ch.bytes_per_element / 2);
    const size_t step = interleaved_lines ? line_words : own;
    if (ch.bytes_per_element == 2)
      scatter_channel<1>(ch, from[c], step, lut, max_value);
    else
      scatter_channel<2>(ch, from[c], step, lut, max_value);
  }
}

// The unpacking stage: nothing left to do when the decompression wrote the
// values to the layer already.
exr_result_t piz_unpack(exr_decode_pipeline_t* d) {
  auto* hooks = static_cast<Piz_Hooks*>(d->decoding_user_data);
  if (hooks == nullptr) return EXR_ERR_INVALID_ARGUMENT;
  if (hooks->written) {
    hooks->written = false;
    return EXR_ERR_SUCCESS;
  }
  return hooks->unpack != nullptr ? hooks->unpack(d) : EXR_ERR_INVALID_ARGUMENT;
}

// The chunk's channels, each stored planar after the wavelet stage: width x
// height values of 1 (half) or 2 (float, uint) 16-bit words.
exr_result_t piz_decompress(exr_decode_pipeline_t* d) {
  const uint64_t packed = d->chunk.packed_size, unpacked = d->chunk.unpacked_size;
  // An unpacked buffer of no allocated size is the packed one, lent for a
  // chunk stored as it is; it is not ours to free.
  if (d->unpacked_buffer == d->packed_buffer && d->unpacked_alloc_size == 0) d->unpacked_buffer = nullptr;
  auto* hooks = static_cast<Piz_Hooks*>(d->decoding_user_data);
  if (hooks != nullptr) hooks->written = false;
  if (unpacked == 0) return EXR_ERR_SUCCESS;
  const bool direct = hooks != nullptr && direct_to_layer(d);
  std::vector<const uint16_t*> from(size_t(d->channel_count));
  // A chunk that would not compress is stored as it is.
  if (packed == unpacked) {
    if (direct) {
      const uint16_t* at = static_cast<const uint16_t*>(d->packed_buffer);
      for (int c = 0; c < d->channel_count; ++c) {
        from[size_t(c)] = at;
        at += size_t(d->channels[c].width) * size_t(d->channels[c].bytes_per_element / 2);
      }
      scatter_chunk(d, from.data(), true, nullptr, 0);
      hooks->written = true;
      return EXR_ERR_SUCCESS;
    }
    std::free(d->unpacked_buffer);
    d->unpacked_buffer = d->packed_buffer;
    d->unpacked_alloc_size = 0;
    return EXR_ERR_SUCCESS;
  }
  if (!direct && !pipeline_buffer(d->unpacked_buffer, d->unpacked_alloc_size, unpacked)) return EXR_ERR_OUT_OF_MEMORY;
  const uint8_t* in = static_cast<const uint8_t*>(d->packed_buffer);
  uint64_t words = 0;
  for (int c = 0; c < d->channel_count; ++c) {
    const exr_coding_channel_info_t& ch = d->channels[c];
    if (ch.width < 0 || ch.height != d->channels[0].height || (ch.bytes_per_element != 2 && ch.bytes_per_element != 4))
      return EXR_ERR_CORRUPT_CHUNK;
    words += uint64_t(ch.width) * uint64_t(ch.height) * uint64_t(ch.bytes_per_element / 2);
  }
  if (packed < 4 || unpacked % 2 != 0 || words != unpacked / 2 || words > uint64_t(INT32_MAX))
    return EXR_ERR_CORRUPT_CHUNK;

  // The values present, as a bitmap of the range they span, and the table
  // from the packed codes back to them.
  const uint8_t* end = in + packed;
  const uint16_t min_nonzero = read_u16(in), max_nonzero = read_u16(in + 2);
  in += 4;
  uint8_t bitmap[PIZ_BITMAP_SIZE] = {};
  if (min_nonzero <= max_nonzero) {
    const size_t n = size_t(max_nonzero) - min_nonzero + 1;
    if (max_nonzero >= PIZ_BITMAP_SIZE || size_t(end - in) < n) return EXR_ERR_CORRUPT_CHUNK;
    std::memcpy(bitmap + min_nonzero, in, n);
    in += n;
  }
  // Codes above max_value never occur, so only the bitmap's range is read;
  // the table lives with the pipeline, for every chunk it decodes.
  if (!pipeline_buffer(d->scratch_buffer_2, d->scratch_alloc_size_2, USHORT_RANGE * sizeof(uint16_t)))
    return EXR_ERR_OUT_OF_MEMORY;
  uint16_t* lut = static_cast<uint16_t*>(d->scratch_buffer_2);
  int k = 0;
  const int span = min_nonzero <= max_nonzero ? (int(max_nonzero) + 1) * 8 : 1;
  lut[k++] = 0;
  for (int i = 1; i < span; ++i) {
    if (bitmap[i >> 3] == 0) {
      i |= 7;  // a byte of absent values
      continue;
    }
    if (bitmap[i >> 3] & (1 << (i & 7))) lut[k++] = uint16_t(i);
  }
  const uint16_t max_value = uint16_t(k - 1);

  if (end - in < 4) return EXR_ERR_CORRUPT_CHUNK;
  const int32_t length =
      int32_t(uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24);
  in += 4;
  if (length < 0 || length > end - in) return EXR_ERR_CORRUPT_CHUNK;
  if (!pipeline_buffer(d->scratch_buffer_1, d->scratch_alloc_size_1, unpacked)) return EXR_ERR_OUT_OF_MEMORY;
  uint16_t* planar = static_cast<uint16_t*>(d->scratch_buffer_1);
  try {
    Piz_Huffman_Workspace own;
    Piz_Huffman_Workspace& workspace = hooks != nullptr ? hooks->huffman : own;
    if (!piz_huffman_decode(in, size_t(length), planar, size_t(words), workspace)) return EXR_ERR_CORRUPT_CHUNK;
  } catch (const std::bad_alloc&) {
    return EXR_ERR_OUT_OF_MEMORY;
  }
  uint16_t* plane = planar;
  for (int c = 0; c < d->channel_count; ++c) {
    const exr_coding_channel_info_t& ch = d->channels[c];
    const int size = ch.bytes_per_element / 2;
    for (int j = 0; j < size; ++j) piz_wavelet_decode(plane + j, ch.width, size, ch.height, ch.width * size, max_value);
    plane += size_t(ch.width) * size_t(ch.height) * size_t(size);
  }

  // Back to the values: straight into the layer where it takes them as
  // stored, else to storage order, where each line holds every channel's
  // values in turn, for the library's unpacking. Wavelet output above
  // max_value can only come from a damaged chunk; it is clamped rather than
  // read past the table.
  const uint16_t* start = planar;
  for (int c = 0; c < d->channel_count; ++c) {
    from[size_t(c)] = start;
    start +=
        size_t(d->channels[c].width) * size_t(d->channels[c].height) * size_t(d->channels[c].bytes_per_element / 2);
  }
  if (direct) {
    scatter_chunk(d, from.data(), false, lut, max_value);
    hooks->written = true;
    return EXR_ERR_SUCCESS;
  }
  uint16_t* out = static_cast<uint16_t*>(d->unpacked_buffer);
  const int lines = d->channel_count > 0 ? d->channels[0].height : 0;
  for (int y = 0; y < lines; ++y)
    for (int c = 0; c < d->channel_count; ++c) {
      const size_t n = size_t(d->channels[c].width) * size_t(d->channels[c].bytes_per_element / 2);
      const uint16_t* src = from[size_t(c)];
      for (size_t i = 0; i < n; ++i) out[i] = lut[std::min(src[i], max_value)];
      out += n;
      from[size_t(c)] += n;
    }
  return EXR_ERR_SUCCESS;
}

// Takes over PIZ decompression where every channel is sampled on every
// pixel (subsampled chroma stays with the core library), and with it the
// unpacking of chunks whose values go to the layer as they are stored.
void use_own_piz(exr_context_t ctx, int part, exr_decode_pipeline_t& decoder, Piz_Hooks* hooks) {
  exr_compression_t compression = EXR_COMPRESSION_NONE;
  if constexpr (std::endian::native != std::endian::little) return;
  if (exr_get_compression(ctx, part, &compression) != EXR_ERR_SUCCESS || compression != EXR_COMPRESSION_PIZ) return;
  for (int c = 0; c < decoder.channel_count; ++c)
    if (decoder.channels[c].x_samples != 1 || decoder.channels[c].y_samples != 1) return;
  decoder.alloc_fn = pipeline_alloc;
  decoder.free_fn = pipeline_free;
  decoder.decompress_fn = piz_decompress;
  hooks->unpack = decoder.unpack_and_convert_fn;
  decoder.decoding_user_data = hooks;
  decoder.unpack_and_convert_fn = piz_unpack;
}

// A chunk that would not pack smaller is stored as it is, whatever the
// compression, and OpenEXR's own reader takes a chunk whose packed size is
// its unpacked size as stored. The core library of this OpenEXR version
// runs its B44 decoder on such chunks all the same (small ones: a line of
// a few pixels, a picture 2 lines high), which turns them into noise; this
// stage takes them as they are and hands every other chunk on.
struct Stored_Chunk_Hooks {
  exr_result_t (*decompress)(exr_decode_pipeline_t*) = nullptr;
};

exr_result_t stored_or_decompress(exr_decode_pipeline_t* d) {
  const auto* hooks = static_cast<const Stored_Chunk_Hooks*>(d->decoding_user_data);
  if (hooks == nullptr || hooks->decompress == nullptr) return EXR_ERR_INVALID_ARGUMENT;
  if (d->chunk.packed_size != d->chunk.unpacked_size) return hooks->decompress(d);
  if (d->chunk.unpacked_size == 0) return EXR_ERR_SUCCESS;
  if (d->unpacked_buffer == nullptr) {
    // Lent as the library lends it: no allocated size, not freed.
    d->unpacked_buffer = d->packed_buffer;
    d->unpacked_alloc_size = 0;
  } else if (d->unpacked_buffer != d->packed_buffer) {
    std::memcpy(d->unpacked_buffer, d->packed_buffer, size_t(d->chunk.unpacked_size));
  }
  return EXR_ERR_SUCCESS;
}

void take_stored_b44_chunks(exr_context_t ctx, int part, exr_decode_pipeline_t& decoder, Stored_Chunk_Hooks* hooks) {
  exr_compression_t compression = EXR_COMPRESSION_NONE;
  if (exr_get_compression(ctx, part, &compression) != EXR_ERR_SUCCESS ||
      (compression != EXR_COMPRESSION_B44 && compression != EXR_COMPRESSION_B44A) || decoder.decompress_fn == nullptr)
    return;
  hooks->decompress = decoder.decompress_fn;
  decoder.decoding_user_data = hooks;
  decoder.decompress_fn = stored_or_decompress;
}

// ---------------------------------------------------------------- reading

struct Exr_Layer_Info {
  std::string name;   // as its channels are named
  std::string label;  // the image layer's: the name, or told apart by its part's where it repeats
  int part = 0;
  exr_pixel_type_t pixel_type = EXR_PIXEL_HALF;  // the widest of the layer's full-resolution channels
  bool typed = false;                            // pixel_type was set by a channel
  exr_attr_box2i_t window{};
  uint8_t mask = 0;
  int chroma_sampling[2] = {1, 1};  // of RY and BY, which must agree
  bool chroma_agrees = true;
  bool y_is_no_luminance = false;  // an X (a vector's) or R, G, B (colour) stands beside any Y
  std::vector<std::string> taken;  // the channels whose values the layer takes
  Image_Layer* layer = nullptr;
};

// The type that holds the values of both: HALF and UINT both fit in FLOAT
// (UINT only up to 2^24, which is as close as an image layer of one type
// can come).
exr_pixel_type_t wider(exr_pixel_type_t a, exr_pixel_type_t b) { return a == b ? a : EXR_PIXEL_FLOAT; }

Image_Format reader_format(uint8_t mask, exr_pixel_type_t type, bool* known) {
  // One channel alone (a matte, a single colour plate) is a grey layer.
  const bool alone = mask == 1 || mask == 2 || mask == 4 || mask == MASK_A || mask == MASK_Y;
  int channels = alone                                      ? 1
                 : mask == 3 || mask == (MASK_Y | MASK_A)   ? 2
                 : mask == 7 || mask == MASK_YC             ? 3
                 : mask == 15 || mask == (MASK_YC | MASK_A) ? 4
                                                            : 0;
  if ((mask & MASK_YC) == MASK_YC && type == EXR_PIXEL_UINT) channels = 0;  // chroma of integers means nothing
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

// Layer names that conventionally hold vectors, compared without case on
// the name's last component ("beauty.N" is a vector layer as "N" is).
bool vector_layer_name(std::string_view layer) {
  const size_t dot = layer.rfind('.');
  if (dot != std::string_view::npos) layer.remove_prefix(dot + 1);
  static constexpr std::string_view NAMES[] = {"n",        "p",   "normal", "normals", "position",
                                               "velocity", "vel", "motion", "vector",  "vectors"};
  for (std::string_view name : NAMES)
    if (layer.size() == name.size() &&
        std::equal(layer.begin(), layer.end(), name.begin(), [](char a, char b) { return (a | 0x20) == b; }))
      return true;
  return false;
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
        Exr_Layer_Info added;
        added.name = std::string(layer);
        added.label = added.name;
        added.part = p;
        added.window = window;
        out->push_back(added);
        info = &out->back();
      }
      const uint8_t bit = letter_bit(n.letter);
      if (n.letter == "X" || (bit & 7) != 0) info->y_is_no_luminance = true;  // X, or R, G, B (bits 1, 2, 4)
      if (bit == MASK_RY || bit == MASK_BY) {
        // Chroma is stored subsampled; both planes must share the sampling.
        const int sampling[2] = {entry.x_sampling, entry.y_sampling};
        if (info->mask & (MASK_RY | MASK_BY))
          info->chroma_agrees =
              info->chroma_agrees && sampling[0] == info->chroma_sampling[0] && sampling[1] == info->chroma_sampling[1];
        info->chroma_sampling[0] = sampling[0];
        info->chroma_sampling[1] = sampling[1];
        info->mask |= bit;
        info->taken.emplace_back(entry.name.str, size_t(entry.name.length));
      } else if (bit != 0 && entry.x_sampling == 1 && entry.y_sampling == 1) {
        // Subsampled channels do not fill a layer's pixels one to one.
        info->mask |= bit;
        info->taken.emplace_back(entry.name.str, size_t(entry.name.length));
        info->pixel_type = info->typed ? wider(info->pixel_type, entry.pixel_type) : entry.pixel_type;
        info->typed = true;
      }
    }
  }
  // Y is a vector's coordinate where its layer has an X (mv.X, mv.Y and
  // P.X, P.Y, P.Z whatever the layer's name) or the layer is named for
  // vectors; beside R, G and B the colour is the picture. Neither makes a
  // grey layer of it. Beside any other channel (chroma, alpha, depth, a
  // matte, an id) Y is a luminance, and what the layer does not take is
  // named as not read.
  for (Exr_Layer_Info& info : *out) {
    if (!(info.mask & MASK_Y) || (!info.y_is_no_luminance && !vector_layer_name(info.name))) continue;
    info.mask &= uint8_t(~MASK_Y);
    std::erase_if(info.taken, [](const std::string& name) { return split_channel(name).letter == "Y"; });
  }
  return true;
}

// The value of a chroma plane at a layer pixel: linear between the samples
// around it, which sit on every x_sampling-th column and y_sampling-th line.
float chroma_at(const float* plane, const Chroma_Planes& p, int64_t x, int64_t y) {
  const double fx = double(x) / p.x_sampling, fy = double(y) / p.y_sampling;
  const int64_t x0 = std::min<int64_t>(int64_t(fx), p.width - 1), y0 = std::min<int64_t>(int64_t(fy), p.height - 1);
  const int64_t x1 = std::min<int64_t>(x0 + 1, p.width - 1), y1 = std::min<int64_t>(y0 + 1, p.height - 1);
  const double tx = std::clamp(fx - double(x0), 0.0, 1.0), ty = std::clamp(fy - double(y0), 0.0, 1.0);
  const double top = plane[size_t(y0 * p.width + x0)] * (1 - tx) + plane[size_t(y0 * p.width + x1)] * tx;
  const double bottom = plane[size_t(y1 * p.width + x0)] * (1 - tx) + plane[size_t(y1 * p.width + x1)] * tx;
  return float(top * (1 - ty) + bottom * ty);
}

float component_at(const Image_Layer& layer, size_t index, bool half) {
  if (half) {
    Imath::half h;
    std::memcpy(&h, layer.pixels.data() + index * 2, 2);
    return float(h);
  }
  float f;
  std::memcpy(&f, layer.pixels.data() + index * 4, 4);
  return f;
}

void set_component(const Image_Layer& layer, size_t index, bool half, float value) {
  if (half) {
    const Imath::half h(value);
    std::memcpy(layer.pixels.data() + index * 2, &h, 2);
  } else {
    std::memcpy(layer.pixels.data() + index * 4, &value, 4);
  }
}

// Turns Y (held in component 1) with the chroma planes into R, G, B, for
// samplings other than 2 x 2: RY = (R - Y) / Y and BY = (B - Y) / Y, Y the
// weighted sum of R, G, B, chroma linear between its samples.
void chroma_to_rgb_linear(const Image_Layer& layer, const Chroma_Planes& planes, const Imath::V3f& yw) {
  const Image_Format_Info* info = image_format_info(layer.format);
  const int c = info->channels;
  const bool half = info->component == Image_Component::F16;
  for (int64_t y = 0; y < int64_t(layer.size.height); ++y) {
    for (int64_t x = 0; x < int64_t(layer.size.width); ++x) {
      const size_t at = size_t((y * layer.size.width + x) * c);
      const double Y = component_at(layer, at + 1, half);
      const double r = (chroma_at(planes.ry, planes, x, y) + 1.0) * Y;
      const double b = (chroma_at(planes.by, planes, x, y) + 1.0) * Y;
      const double g = (Y - r * yw.x - b * yw.z) / yw.y;
      set_component(layer, at, half, float(r));
      set_component(layer, at + 1, half, float(g));
      set_component(layer, at + 2, half, float(b));
    }
  }
}

// Turns Y (held in component 1) with chroma sampled on every second column
// and line into R, G, B exactly as OpenEXR's RGBA interface does, with its
// own functions: chroma reconstructed by its 27-tap windowed-sinc filters,
// first along the lines that hold chroma, then down the columns for the
// lines between; then converted to RGB and desaturated where it left the
// gamut, all in half precision. Lines beyond the window repeat the nearest
// line as that interface reads them (the first line above the window, the
// line before the last below it), and a line's ends are padded likewise.
void chroma_to_rgb_filtered(const Image_Layer& layer, const Chroma_Planes& planes, const Imath::V3f& yw) {
  namespace yca = Imf::RgbaYca;
  const Image_Format_Info* info = image_format_info(layer.format);
  const int c = info->channels;
  const bool half = info->component == Image_Component::F16;
  const int64_t width = layer.size.width, height = layer.size.height;
  const size_t w = size_t(width);
  constexpr int RING = yca::N + 2;  // every line one output line needs
  std::vector<Imf::Rgba> padded(w + yca::N - 1, Imf::Rgba(0.0f, 0.0f, 0.0f, 1.0f));
  std::vector<std::vector<Imf::Rgba>> lines(RING, std::vector<Imf::Rgba>(w));
  std::vector<int64_t> line_of(RING, INT64_MIN);
  // The luminance/chroma line r (any line, clamped as OpenEXR reads it) with
  // its chroma reconstructed along the line where it has any. Lines are
  // cached by the file line they come from; those needed at once span fewer
  // than RING lines, and each is made before its Y is overwritten by RGB.
  auto yca_line = [&](int64_t r) -> const Imf::Rgba* {
    const int64_t src = std::max<int64_t>(0, r < 0 ? 0 : r > height - 1 ? height - 2 : r);
    const size_t slot = size_t(src % RING);
    std::vector<Imf::Rgba>& out = lines[slot];
    if (line_of[slot] == src) return out.data();
    line_of[slot] = src;
    const bool chroma = (src & 1) == 0;
    for (size_t x = 0; x < w; ++x) {
      Imf::Rgba& p = padded[size_t(yca::N2) + x];
      const size_t at = (size_t(src) * w + x) * size_t(c);
      p.g = Imath::half(component_at(layer, at + 1, half));
      p.a = c == 4 ? Imath::half(component_at(layer, at + 3, half)) : Imath::half(1.0f);
      const bool sampled = chroma && (x & 1) == 0;
      const size_t s = size_t(src / 2) * size_t(planes.width) + x / 2;
      p.r = sampled ? Imath::half(planes.ry[s]) : Imath::half(0.0f);
      p.b = sampled ? Imath::half(planes.by[s]) : Imath::half(0.0f);
    }
    if (!chroma) {
      std::copy(padded.begin() + yca::N2, padded.begin() + yca::N2 + ptrdiff_t(w), out.begin());
      return out.data();
    }
    for (size_t i = 0; i < size_t(yca::N2); ++i) {
      padded[i] = padded[size_t(yca::N2)];
      padded[w + size_t(yca::N2) + i] = padded[w + size_t(yca::N2) - 2];
    }
    yca::reconstructChromaHoriz(int(w), padded.data(), out.data());
    return out.data();
  };
  // RGB line L, before desaturation: lines holding chroma convert as they
  // are, the others take chroma from the lines around them.
  std::vector<std::vector<Imf::Rgba>> rgb(3, std::vector<Imf::Rgba>(w));
  int64_t rgb_of[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
  std::vector<Imf::Rgba> between(w);
  auto rgb_line = [&](int64_t l) -> const Imf::Rgba* {
    const size_t slot = size_t(((l % 3) + 3) % 3);
    if (rgb_of[slot] == l) return rgb[slot].data();
    rgb_of[slot] = l;
    if ((l & 1) == 0) {
      yca::YCAtoRGBA(yw, int(w), yca_line(l), rgb[slot].data());
    } else {
      const Imf::Rgba* around[yca::N];
      for (int k = 0; k < yca::N; ++k) around[k] = yca_line(l - yca::N2 + k);
      yca::reconstructChromaVert(int(w), around, between.data());
      yca::YCAtoRGBA(yw, int(w), between.data(), rgb[slot].data());
    }
    return rgb[slot].data();
  };
  std::vector<Imf::Rgba> fixed(w);
  for (int64_t y = 0; y < height; ++y) {
    const Imf::Rgba* three[3] = {rgb_line(y - 1), rgb_line(y), rgb_line(y + 1)};
    yca::fixSaturation(yw, int(w), three, fixed.data());
    for (size_t x = 0; x < w; ++x) {
      const size_t at = (size_t(y) * w + x) * size_t(c);
      set_component(layer, at, half, float(fixed[x].r));
      set_component(layer, at + 1, half, float(fixed[x].g));
      set_component(layer, at + 2, half, float(fixed[x].b));
    }
  }
}

Image_Layer* add_layer_to_fill(Image* image, std::string_view name, Image_Format format, Image_Size size,
                               const Allocator& a);

// One layer of a part as its part decodes.
struct Layer_Decode {
  Exr_Layer_Info* info = nullptr;
  Image_Format format = Image_Format::R_F16;
  Image_Size size{};
  Layer_Kind kind = Layer_Kind::RGBA;
  Layer_Channels bound;
  Chroma_Planes planes;
  // The first chunk's own memory, laid out as the layer's first lines.
  std::vector<uint8_t> first_pixels;
  Image_Layer first;
  int64_t first_chroma_rows = 0;
  std::vector<float> first_ry, first_by;
  Image_Layer* layer = nullptr;

  bool chroma() const { return kind == Layer_Kind::CHROMA; }
  // Points the layer's channels at the chunk that starts at row `row`: the
  // first chunk's own memory for row 0, the layer's pixels after it.
  bool point(exr_coding_channel_info_t* channels, int64_t row) {
    if (row == 0) {
      point_layer(channels, bound, first, 0, true);
      return !chroma() || point_chroma(channels, bound, first_ry.data(), first_by.data(), planes.width, first_chroma_rows);
    }
    point_layer(channels, bound, *layer, int(row), true);
    // The chunk's first chroma line is the first sampled line at or below
    // its first row: a chunk of fewer lines than the sampling (one line a
    // chunk, stored without compression or with RLE or ZIPS) may hold none.
    const int64_t first_row = (row + planes.y_sampling - 1) / planes.y_sampling;
    return !chroma() || point_chroma(channels, bound, planes.ry + first_row * planes.width,
                                     planes.by + first_row * planes.width, planes.width, planes.height - first_row);
  }
};

// Sizes the layer's chroma planes and the memory of its first chunk of
// `lines` lines, whatever their count: a chunk holds the chroma lines that
// fall within it. False, said naming the file, when the chroma sampling
// does not fit the window.
bool prepare_layer(Layer_Decode& d, int32_t lines, std::string_view path) {
  if (d.chroma()) {
    Chroma_Planes& planes = d.planes;
    planes.x_sampling = d.info->chroma_sampling[0];
    planes.y_sampling = d.info->chroma_sampling[1];
    // Sampled lines and columns are those whose coordinate is a multiple of
    // the sampling, which the library requires of the window's corners.
    if (planes.x_sampling < 1 || planes.y_sampling < 1 || d.info->window.min.x % planes.x_sampling != 0 ||
        d.info->window.min.y % planes.y_sampling != 0) {
      qlog::error(
          "EXR file '{}' is refused: the chroma of its layer '{}', sampled {} x {}, does not start at the "
          "corner ({}, {}) of its data window",
          path, d.info->label, planes.x_sampling, planes.y_sampling, d.info->window.min.x, d.info->window.min.y);
      return false;
    }
    planes.width = (int64_t(d.size.width) + planes.x_sampling - 1) / planes.x_sampling;
    planes.height = (int64_t(d.size.height) + planes.y_sampling - 1) / planes.y_sampling;
  }
  const uint32_t first_lines = std::min<uint32_t>(uint32_t(lines), d.size.height);
  uint64_t first_bytes = 0;
  if (!image_byte_count(d.format, d.size.width, first_lines, &first_bytes)) return false;
  d.first_pixels.resize(static_cast<size_t>(first_bytes));
  d.first.name = d.info->label;
  d.first.format = d.format;
  d.first.size = {d.size.width, first_lines};
  d.first.pixels = d.first_pixels;
  d.first_chroma_rows = d.chroma() ? (int64_t(first_lines) + d.planes.y_sampling - 1) / d.planes.y_sampling : 0;
  d.first_ry.resize(size_t(d.planes.width * d.first_chroma_rows));
  d.first_by.resize(d.first_ry.size());
  image_read_bytes_allocated += first_bytes + 2 * d.first_ry.size() * sizeof(float);
  return true;
}

// Makes the layer once its first chunk has decoded, with that chunk's lines.
bool make_layer(Layer_Decode& d, Image* image, const Allocator& a) {
  d.layer = add_layer_to_fill(image, d.info->label, d.format, d.size, a);
  if (d.layer == nullptr) return false;
  std::memcpy(d.layer->pixels.data(), d.first_pixels.data(), d.first_pixels.size());
  if (!d.chroma()) return true;
  Chroma_Planes& planes = d.planes;
  planes.ry = static_cast<float*>(std::calloc(size_t(planes.width * planes.height), sizeof(float)));
  planes.by = static_cast<float*>(std::calloc(size_t(planes.width * planes.height), sizeof(float)));
  image_read_bytes_allocated += 2 * planes.plane_bytes();
  if (planes.ry == nullptr || planes.by == nullptr) return false;
  if (!d.first_ry.empty()) {
    std::memcpy(planes.ry, d.first_ry.data(), d.first_ry.size() * sizeof(float));
    std::memcpy(planes.by, d.first_by.data(), d.first_by.size() * sizeof(float));
  }
  return true;
}

// Turns a decoded luminance/chroma layer into RGB through the part's
// chromaticities.
bool chroma_layer_to_rgb(exr_context_t ctx, const Layer_Decode& d, std::string_view path) {
  // Rec. 709 primaries and D65 white unless the file names its own.
  Imf::Chromaticities c;
  exr_attr_chromaticities_t stored{};
  if (exr_attr_get_chromaticities(ctx, d.info->part, "chromaticities", &stored) == EXR_ERR_SUCCESS)
    c = Imf::Chromaticities({stored.red_x, stored.red_y}, {stored.green_x, stored.green_y},
                            {stored.blue_x, stored.blue_y}, {stored.white_x, stored.white_y});
  const Imath::V3f yw = Imf::RgbaYca::computeYw(c);
  if (!std::isfinite(yw.x) || !std::isfinite(yw.y) || !std::isfinite(yw.z) || yw.y == 0) {
    qlog::error("EXR file '{}' is refused: part {} has chromaticities that give no luminance weights", path,
                d.info->part);
    return false;
  }
  if (d.planes.x_sampling == 2 && d.planes.y_sampling == 2)
    chroma_to_rgb_filtered(*d.layer, d.planes, yw);
  else
    chroma_to_rgb_linear(*d.layer, d.planes, yw);
  return true;
}

// "chunk 3 of part 0 (lines 48 to 63)", as a refusal names it.
std::string chunk_place(const exr_chunk_info_t& chunk, int part) {
  return fmt::format("chunk {} of part {} (lines {} to {})", chunk.idx, part, chunk.start_y,
                     int64_t(chunk.start_y) + chunk.height - 1);
}

// Whether the chunk's data gives every byte its lines need: stored without
// compression it must be exactly their size. (The library refuses a
// compressed chunk of no data before this, and its decoders one that
// unpacks to another size.) A chunk that fails is refused, naming the file
// and the chunk: its lines would otherwise show whatever the memory held.
bool chunk_holds_its_lines(const exr_chunk_info_t& chunk, exr_compression_t compression, int part,
                           std::string* refusal) {
  if (compression != EXR_COMPRESSION_NONE || chunk.packed_size == chunk.unpacked_size) return true;
  *refusal = fmt::format("{} holds {} bytes where its lines need {}", chunk_place(chunk, part), chunk.packed_size,
                         chunk.unpacked_size);
  return false;
}

// Decodes the layers of one part, which share its data window, in one pass
// over its chunks: each chunk decodes once, its channels pointed at every
// layer at once. The first chunk decodes into memory of its own size: the
// layers' pixels (and the chroma planes of a luminance/chroma layer), which
// the header alone sized, are allocated only once it has decoded, and then
// added to the image as layers in order. A chunk that cannot be decoded
// fails the part; `refusal` then names it and says why.
bool decode_part(exr_context_t ctx, int part, std::span<Layer_Decode> layers, std::string_view plain_layer,
                 std::string_view path, Image* image, const Allocator& a, std::string* refusal) {
  int32_t lines = 0;
  exr_chunk_info_t chunk{};
  exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
  if (layers.empty()) return true;
  if (exr_get_scanlines_per_chunk(ctx, part, &lines) != EXR_ERR_SUCCESS || lines < 1) return false;
  for (Layer_Decode& d : layers)
    if (!prepare_layer(d, lines, path)) return false;
  const int y0 = layers.front().info->window.min.y;
  const int64_t height = layers.front().size.height;

  if (exr_read_scanline_chunk_info(ctx, part, y0, &chunk) != EXR_ERR_SUCCESS) return false;
  if (exr_decoding_initialize(ctx, part, &chunk, &decoder) != EXR_ERR_SUCCESS) return false;
  bool ok = true;
  for (Layer_Decode& d : layers)
    ok = ok && bind_layer(decoder.channels, decoder.channel_count, d.info->name, d.format, plain_layer, d.kind,
                          &d.bound);
  // The library picks its unpacking routine by where the channels point:
  // pointed at interleaved pixels first, it picks the fast ones.
  for (Layer_Decode& d : layers) ok = ok && d.point(decoder.channels, 0);
  ok = ok && exr_decoding_choose_default_routines(ctx, part, &decoder) == EXR_ERR_SUCCESS;
  Piz_Hooks piz;
  if (ok) use_own_piz(ctx, part, decoder, &piz);
  Stored_Chunk_Hooks stored;
  if (ok) take_stored_b44_chunks(ctx, part, decoder, &stored);
  exr_compression_t compression = EXR_COMPRESSION_NONE;
  ok = ok && exr_get_compression(ctx, part, &compression) == EXR_ERR_SUCCESS;
  // Chunks are addressed by file line, from the data window's first line.
  for (int64_t row = 0; ok && row < height; row += lines) {
    ok = exr_read_scanline_chunk_info(ctx, part, int(y0 + row), &chunk) == EXR_ERR_SUCCESS &&
         chunk_holds_its_lines(chunk, compression, part, refusal) &&
         exr_decoding_update(ctx, part, &chunk, &decoder) == EXR_ERR_SUCCESS;
    for (Layer_Decode& d : layers) ok = ok && d.point(decoder.channels, row);
    if (ok && exr_decoding_run(ctx, part, &decoder) != EXR_ERR_SUCCESS) {
      const std::string reason = take_library_reason();
      *refusal = fmt::format("{} cannot be decoded{}{}", chunk_place(chunk, part), reason.empty() ? "" : ": ", reason);
      ok = false;
    }
    if (ok && row == 0)
      for (Layer_Decode& d : layers) ok = ok && make_layer(d, image, a);
  }
  exr_decoding_destroy(ctx, &decoder);
  for (Layer_Decode& d : layers) {
    d.info->layer = d.layer;
    ok = ok && d.layer != nullptr && (!d.chroma() || chroma_layer_to_rgb(ctx, d, path));
  }
  return ok;
}

// ---------------------------------------------------------------- writing

exr_pixel_type_t channel_type(Image_Component kind, bool* known) {
  *known = kind == Image_Component::F16 || kind == Image_Component::F32 || kind == Image_Component::U32;
  return kind == Image_Component::F16   ? EXR_PIXEL_HALF
         : kind == Image_Component::F32 ? EXR_PIXEL_FLOAT
                                        : EXR_PIXEL_UINT;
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
    std::string name = exr_channel_name(layer, own_part, component_letter(Layer_Kind::RGBA, k));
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
  std::vector<Layer_Channels> bound(part.layers.size());
  for (size_t i = 0; ok && i < part.layers.size(); ++i)
    ok = bind_layer(encoder.channels, encoder.channel_count, part.layers[i]->name, part.layers[i]->format,
                    part.plain_layer, Layer_Kind::RGBA, &bound[i]);
  for (int64_t y = 0; ok && y < int64_t(first.size.height); y += lines) {
    ok = exr_write_scanline_chunk_info(ctx, part.part, int(y), &chunk) == EXR_ERR_SUCCESS &&
         exr_encoding_update(ctx, part.part, &chunk, &encoder) == EXR_ERR_SUCCESS;
    for (size_t i = 0; ok && i < part.layers.size(); ++i)
      point_layer(encoder.channels, bound[i], *part.layers[i], int(y), false);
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
  // Every part shows the same display window, as readers of multi-part
  // files require: the union of the layers' data windows, which all start
  // at the origin.
  exr_attr_box2i_t display{};
  for (const Exr_Part& part : *parts)
    for (const Image_Layer* layer : part.layers) {
      display.max.x = std::max(display.max.x, int32_t(layer->size.width) - 1);
      display.max.y = std::max(display.max.y, int32_t(layer->size.height) - 1);
    }
  for (const Exr_Part& part : *parts)
    if (exr_set_display_window(ctx, part.part, &display) != EXR_ERR_SUCCESS) return false;
  return !parts->empty();
}

// Checks a part before any pixels are made for it: every chunk of the data
// window must be listed in the chunk table and lie inside the file, so that
// a header alone cannot make the read allocate its image. What fails
// refuses the file, or with `leave_out` is said as a warning that the part
// is left out.
bool part_readable(exr_context_t ctx, int part, std::string_view path, bool leave_out = false) {
  exr_attr_box2i_t window;
  int32_t lines = 0;
  if (exr_get_data_window(ctx, part, &window) != EXR_ERR_SUCCESS ||
      exr_get_scanlines_per_chunk(ctx, part, &lines) != EXR_ERR_SUCCESS || lines < 1)
    return false;
  for (int64_t y = window.min.y; y <= window.max.y; y += lines) {
    exr_chunk_info_t chunk{};
    if (exr_read_scanline_chunk_info(ctx, part, int(y), &chunk) != EXR_ERR_SUCCESS) {
      const std::string reason = take_library_reason();
      if (leave_out)
        qlog::warn("EXR file '{}': part {} is left out: it has no valid chunk for line {}{}{}", path, part, y,
                   reason.empty() ? "" : ": ", reason);
      else
        qlog::error("EXR file '{}' has no valid chunk for line {} of part {}{}{}", path, y, part,
                    reason.empty() ? "" : ": ", reason);
      return false;
    }
  }
  return true;
}

// Refuses, naming the file, a part stored in a way the reader does not
// decode: tiles (with or without mipmap or ripmap levels), deep data, and
// DWA compression.
bool part_storage_readable(exr_context_t ctx, int part, std::string_view path) {
  exr_storage_t storage = EXR_STORAGE_SCANLINE;
  exr_compression_t compression = EXR_COMPRESSION_NONE;
  if (exr_get_storage(ctx, part, &storage) != EXR_ERR_SUCCESS ||
      exr_get_compression(ctx, part, &compression) != EXR_ERR_SUCCESS)
    return false;
  if (storage == EXR_STORAGE_DEEP_SCANLINE || storage == EXR_STORAGE_DEEP_TILED) {
    qlog::error("EXR file '{}' uses deep data, which is not read", path);
    return false;
  }
  if (storage == EXR_STORAGE_TILED) {
    uint32_t tile[2] = {};
    exr_tile_level_mode_t level = EXR_TILE_ONE_LEVEL;
    exr_tile_round_mode_t round = EXR_TILE_ROUND_DOWN;
    const bool known = exr_get_tile_descriptor(ctx, part, &tile[0], &tile[1], &level, &round) == EXR_ERR_SUCCESS;
    const std::string_view levels = !known                            ? ""
                                    : level == EXR_TILE_MIPMAP_LEVELS ? " with mipmap levels"
                                    : level == EXR_TILE_RIPMAP_LEVELS ? " with ripmap levels"
                                                                      : "";
    qlog::error("EXR file '{}' uses tiled storage{}, which is not read", path, levels);
    return false;
  }
  if (compression == EXR_COMPRESSION_DWAA || compression == EXR_COMPRESSION_DWAB) {
    qlog::error("EXR file '{}' uses {} compression, which is not read", path,
                compression == EXR_COMPRESSION_DWAA ? "DWAA" : "DWAB");
    return false;
  }
  return true;
}

constexpr size_t HUGE_PAGE_SIZE = size_t(2) << 20;

// A layer whose every pixel the decoding writes: from the heap its bytes
// are taken as the C allocator gives them, since zeroing them first would
// be a wasted pass over the whole image (a pass that costs more than the
// decoding of a PIZ file's values). Other allocators give zeroed bytes.
Image_Layer* add_layer_to_fill(Image* image, std::string_view name, Image_Format format, Image_Size size,
                               const Allocator& a) {
  uint64_t bytes = 0;
  if (image_byte_count(format, size.width, size.height, &bytes)) image_read_bytes_allocated += bytes;
  if (a.procedure != heap_allocator().procedure || bytes == 0)
    return image_add_layer(image, name, format, size, {}, Image_Layer_Mode::COPY, a);
  // The C allocator's aligned allocation, as the heap's own, so that its
  // free takes it back. Large images start on a 2 MiB boundary and ask for
  // huge pages: their first touch then costs a fault per 2 MiB instead of
  // one per 4 KiB page, which made up a fifth of reading a 2048 x 2048 file.
  const size_t align = bytes >= HUGE_PAGE_SIZE * 2 ? HUGE_PAGE_SIZE : alignof(std::max_align_t);
  const size_t rounded = size_t((bytes + align - 1) / align * align);
  auto* pixels = static_cast<uint8_t*>(std::aligned_alloc(align, rounded));
  if (pixels == nullptr) return nullptr;
  if (align == HUGE_PAGE_SIZE) madvise(pixels, rounded, MADV_HUGEPAGE);  // a hint; refused, nothing changes
  Image_Layer* layer = image_add_layer(image, name, format, size, {pixels, size_t(bytes)}, Image_Layer_Mode::TAKE, a);
  if (layer == nullptr) std::free(pixels);
  return layer;
}

// The bytes a chroma layer's planes take besides its pixels: two planes of
// floats at the chroma's own resolution.
uint64_t chroma_plane_bytes(const Exr_Layer_Info& info, int64_t w, int64_t h) {
  if (layer_kind(info.mask) != Layer_Kind::CHROMA) return 0;
  const int64_t xs = std::max(info.chroma_sampling[0], 1), ys = std::max(info.chroma_sampling[1], 1);
  return 2 * uint64_t((w + xs - 1) / xs) * uint64_t((h + ys - 1) / ys) * sizeof(float);
}

// A layer name that stands in several parts (stereo parts that each hold
// their own "diffuse", "beauty.A" in another part than the layer "beauty")
// is told apart by its part: it is "<part name>.<layer>" in each part it is
// not the plain layer of (the part's own "left" stays "left"). Every other
// layer keeps its name. Layers that their parts' names still do not tell
// apart refuse the file, naming the repeated name.
bool label_repeated_layers(exr_context_t ctx, std::vector<Exr_Layer_Info>& infos, const std::vector<bool>& made,
                           const std::vector<std::string>& plain_names, std::string_view path) {
  for (size_t k = 0; k < infos.size(); ++k) {
    if (!made[k]) continue;
    Exr_Layer_Info& info = infos[k];
    bool repeated = false;
    for (size_t j = 0; j < infos.size() && !repeated; ++j)
      repeated = made[j] && infos[j].part != info.part && infos[j].name == info.name;
    const char* part_name = nullptr;
    if (!repeated || info.name == plain_names[size_t(info.part)] ||
        exr_get_name(ctx, info.part, &part_name) != EXR_ERR_SUCCESS || part_name == nullptr || *part_name == 0)
      continue;
    info.label = std::string(part_name) + "." + info.name;
  }
  for (size_t k = 0; k < infos.size(); ++k)
    for (size_t j = k + 1; j < infos.size(); ++j)
      if (made[k] && made[j] && infos[k].label == infos[j].label) {
        qlog::error("EXR file '{}' is refused: its parts {} and {} each hold a layer '{}', which their names do not "
                    "tell apart",
                    path, infos[k].part, infos[j].part, infos[k].label);
        return false;
      }
  return true;
}

// Names the channels no layer takes, once per file, in a warning that names
// the file; what the image keeps of it (shown beside the file's own name,
// so without it), or nothing.
std::string report_unread_channels(exr_context_t ctx, int parts, const std::vector<Exr_Layer_Info>& infos,
                                   const std::vector<bool>& made, std::string_view path) {
  std::string unread;
  for (int p = 0; p < parts; ++p) {
    const exr_attr_chlist_t* list = nullptr;
    if (exr_get_channels(ctx, p, &list) != EXR_ERR_SUCCESS) continue;
    for (int i = 0; i < list->num_channels; ++i) {
      const exr_attr_chlist_entry_t& entry = list->entries[i];
      const std::string_view name(entry.name.str, size_t(entry.name.length));
      bool taken = false;
      for (size_t k = 0; k < infos.size() && !taken; ++k)
        taken = made[k] && infos[k].part == p &&
                std::find(infos[k].taken.begin(), infos[k].taken.end(), name) != infos[k].taken.end();
      if (taken) continue;
      if (!unread.empty()) unread += ", ";
      unread += parts > 1 ? fmt::format("{} (part {})", name, p) : std::string(name);
    }
  }
  if (unread.empty()) return {};
  qlog::warn("EXR file '{}': channels not read, no image layer takes them: {}", path, unread);
  return fmt::format("EXR channels not read, no image layer takes them: {}", unread);
}

}  // namespace

std::atomic<uint64_t> image_read_byte_limit{uint64_t(4) << 30};
constinit thread_local uint64_t image_read_bytes_allocated = 0;

namespace {

bool read_exr(Context* qam_ctx, qio::Stream* stream, uint64_t flags, void** out_object) {
  const Allocator& a = context().allocator;
  exr_context_t ctx = nullptr;
  if (!exr_start(stream, false, &ctx)) return false;
  int parts = 0;
  std::vector<Exr_Layer_Info> infos;
  std::vector<std::string> plain_names;
  bool ok = exr_get_count(ctx, &parts) == EXR_ERR_SUCCESS && parts > 0;
  const std::string_view path = qio::stream_private(stream)->path;
  for (int p = 0; ok && p < parts; ++p) ok = part_storage_readable(ctx, p, path);
  ok = ok && collect_layers(ctx, parts, &infos, &plain_names);
  // Which layers are made, their formats and sizes, all checked against the
  // file and the memory limit before the first pixel is allocated: a layer's
  // pixels and the working planes of a luminance/chroma layer. Lone channels
  // come second: where other layers read, one that does not fit the limit,
  // or whose part cannot be read, is left out instead of refusing them.
  std::vector<Layer_Decode> planned;
  planned.reserve(infos.size());
  std::vector<bool> made(infos.size(), false);
  std::vector<Image_Format> formats(infos.size(), Image_Format::R_F16);
  enum class Part_State : uint8_t { UNCHECKED, READABLE, LEFT_OUT };
  std::vector<Part_State> part_state(size_t(std::max(parts, 0)), Part_State::UNCHECKED);
  const uint64_t limit = image_read_byte_limit.load(std::memory_order_relaxed);
  uint64_t total = 0;
  bool others = false;  // a layer other than a lone channel is made
  for (int pass = 0; ok && pass < 2; ++pass) {
    for (size_t k = 0; ok && k < infos.size(); ++k) {
      Exr_Layer_Info& info = infos[k];
      bool known = false;
      const Image_Format format = reader_format(info.mask, info.pixel_type, &known);
      if (!known || !info.chroma_agrees || lone_channel(layer_kind(info.mask)) != (pass == 1)) continue;
      const bool spare = pass == 1 && others;
      const int64_t w = int64_t(info.window.max.x) - info.window.min.x + 1;
      const int64_t h = int64_t(info.window.max.y) - info.window.min.y + 1;
      ok = w > 0 && h > 0 && w <= EXR_MAX_SIZE && h <= EXR_MAX_SIZE;
      Part_State& state = part_state[size_t(info.part)];
      if (ok && state == Part_State::UNCHECKED) {
        const bool readable = part_readable(ctx, info.part, path, spare);
        state = readable ? Part_State::READABLE : Part_State::LEFT_OUT;
        ok = readable || spare;
      }
      if (!ok) break;
      if (state == Part_State::LEFT_OUT) continue;
      const uint64_t bytes =
          uint64_t(w) * uint64_t(h) * (image_format_info(format)->bits_per_pixel / 8) + chroma_plane_bytes(info, w, h);
      if (total + bytes > limit) {
        if (spare) {
          qlog::warn("EXR file '{}': layer '{}' is left out: the layers would need more than {} bytes of pixels", path,
                     info.label, limit);
          continue;
        }
        qlog::error("EXR file '{}' is refused: its layers need more than {} bytes of pixels, which is not supported",
                    path, limit);
        ok = false;
        break;
      }
      total += bytes;
      formats[k] = format;
      made[k] = true;
      others = others || pass == 0;
    }
  }
  ok = ok && label_repeated_layers(ctx, infos, made, plain_names, path);
  for (size_t k = 0; ok && k < infos.size(); ++k) {
    if (!made[k]) continue;
    Layer_Decode& d = planned.emplace_back();
    d.info = &infos[k];
    d.format = formats[k];
    d.size = {uint32_t(infos[k].window.max.x - int64_t(infos[k].window.min.x) + 1),
              uint32_t(infos[k].window.max.y - int64_t(infos[k].window.min.y) + 1)};
    d.kind = layer_kind(infos[k].mask);
  }
  if (ok && planned.empty()) {
    report_unread_channels(ctx, parts, infos, made, path);
    qlog::error("EXR file '{}' is refused: no image layer takes its channels", path);
    ok = false;
  }
  Image* image = ok ? image_new("", a) : nullptr;
  ok = ok && image != nullptr;
  // Layers are made in order as their part's first chunk decodes. A part of
  // lone channels alone, beside other layers, decodes into an image of its
  // own, so that a damaged one is left out whole.
  for (size_t begin = 0, end = 0; ok && begin < planned.size(); begin = end) {
    const int part = planned[begin].info->part;
    while (end < planned.size() && planned[end].info->part == part) ++end;
    const std::span<Layer_Decode> run = std::span(planned).subspan(begin, end - begin);
    const bool spare =
        others && std::all_of(run.begin(), run.end(), [](const Layer_Decode& d) { return lone_channel(d.kind); });
    std::string refusal;
    if (!spare) {
      ok = decode_part(ctx, part, run, plain_names[size_t(part)], path, image, a, &refusal);
      if (!refusal.empty()) qlog::error("EXR file '{}' is refused: {}", path, refusal);
      continue;
    }
    Image* own = image_new("", a);
    ok = own != nullptr;
    if (ok && decode_part(ctx, part, run, plain_names[size_t(part)], path, own, a, &refusal)) {
      for (Image_Layer* layer : own->layers)
        ok = ok && std::none_of(image->layers.begin(), image->layers.end(),
                                [&](const Image_Layer* l) { return l->name == layer->name; });
      if (ok) {
        image->layers.insert(image->layers.end(), own->layers.begin(), own->layers.end());
        own->layers.clear();
      }
    } else if (ok) {
      const std::string reason = take_library_reason();
      if (refusal.empty()) refusal = fmt::format("it cannot be decoded{}{}", reason.empty() ? "" : ": ", reason);
      qlog::warn("EXR file '{}': part {} is left out: {}", path, part, refusal);
      for (Layer_Decode& d : run) {
        d.info->layer = nullptr;
        made[size_t(d.info - infos.data())] = false;
      }
    }
    image_free(own, a);
  }
  // Lone channels after every other layer, each group in file order.
  if (ok)
    std::stable_partition(image->layers.begin(), image->layers.end(), [&](const Image_Layer* layer) {
      return std::none_of(planned.begin(), planned.end(),
                          [&](const Layer_Decode& d) { return d.info->layer == layer && lone_channel(d.kind); });
    });
  // Where the file is imported tells what it lost, as the log does.
  const std::string unread = ok ? report_unread_channels(ctx, parts, infos, made, path) : std::string();
  if (ok && !unread.empty()) image_layer_add_metadata(image->layers[0], METADATA_READ_WARNING, unread, a);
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

bool write_exr(qio::Stream* stream, void* object, uint64_t flags) {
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

}  // namespace

bool image_read_exr(Context* qam_ctx, qio::Stream* stream, uint64_t flags, void** out_object) {
  Exr_Reason_Scope reason(stream);
  const bool ok = read_exr(qam_ctx, stream, flags, out_object);
  reason.report(ok, "read");
  return ok;
}

bool image_write_exr(Context*, qio::Stream* stream, void* object, uint64_t flags) {
  Exr_Reason_Scope reason(stream);
  const bool ok = write_exr(stream, object, flags);
  reason.report(ok, "written");
  return ok;
}

}  // namespace qam

#pragma once
// The format procedures registered by the asset manager, and the in-memory
// halves of the QIM and RAW codecs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "qam/image.h"
#include "qam/qam.h"

namespace qam {

// Read flags shared by the image readers.
inline constexpr uint64_t READ_FLAG_GPU = 2;
inline constexpr uint64_t READ_FLAG_OCTAHEDRAL = 16;

// ---------------------------------------------------------------- QIM

// Magic (a zero byte and "QIM"), version, format, width, height; all
// little-endian, followed by the layer's pixel bytes.
inline constexpr size_t QIM_HEADER_SIZE = 12;
inline constexpr uint16_t QIM_VERSION = 1024;
inline constexpr uint32_t QIM_MAX_SIZE = 16384;

struct Qim_Header {
  Image_Format format = Image_Format::SRGB;
  Image_Size size;
};

// Refuses anything the reader would refuse: a wrong version, a code that is
// not a format, a side of 0 or above 16384. The magic is not examined.
bool qim_decode_header(const uint8_t (&bytes)[QIM_HEADER_SIZE], Qim_Header* out);
// The header of the image's first layer; refuses a layerless image and a
// layer the reader could not read back.
bool qim_encode_header(const Image* image, uint8_t (&out)[QIM_HEADER_SIZE]);

bool image_read_qim(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
bool image_write_qim(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);

// ---------------------------------------------------------------- RAW

// The read options of a RAW file, carried in the request's flags: w in bits
// 0-15, h in 16-31, format in 32-47, option flags in 48-63.
struct RAW_Options {
  uint16_t w = 0;
  uint16_t h = 0;
  Image_Format format = Image_Format::SRGB;
  uint16_t flags = 0;
};
inline constexpr uint16_t RAW_FLAG_GPU = 2;
inline constexpr uint16_t RAW_FLAG_BIG_ENDIAN = 8;
inline constexpr uint16_t RAW_FLAG_OCTAHEDRAL = 16;

uint64_t raw_options_to_flags(const RAW_Options& options);
RAW_Options raw_options_from_flags(uint64_t flags);

// Builds the image named `name` from the whole file's bytes, which come from
// `allocator` and are taken over on success and freed on failure.
Image* raw_decode(Context* ctx, std::span<uint8_t> bytes, std::string_view name, const RAW_Options& options,
                  const Allocator& allocator);

bool image_read_raw(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
bool image_write_raw(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);

// ---------------------------------------------------------------- stb

// The user pointer of every stb encoder: the bytes it produces go to the
// stream at its position. `ok` is cleared for good once a write fails, and
// nothing more is written after that.
struct Stb_Write_Context {
  Allocator allocator;
  Logger logger;
  bool ok = true;
  qio::Stream* stream = nullptr;
};
Stb_Write_Context stb_write_context(qio::Stream* stream);
void stb_write_callback(void* context, void* bytes, int size);

// The decoder stb picks for a file, tried in stb's own order, and the size
// and component count its header announces (`known` false when the header
// does not read).
enum class Stb_Kind : uint8_t { NONE, PNG, BMP, GIF, PSD, PIC, JPEG, PNM, HDR, TGA };
struct Stb_Header {
  Stb_Kind kind = Stb_Kind::NONE;
  bool known = false;
  int width = 0, height = 0, components = 0;
};
Stb_Header stb_header(const uint8_t* data, int length);
// Forgets the decoder's last reason for failing on this thread, so that a
// failure that gives none is not told another file's.
void stb_forget_failure_reason();

// What stb may hold at once while it decodes on this thread, for the life of
// the record (without one: the budget of an empty file). A request past it is
// refused, and the decoder fails. Budgets nest: a read that runs inside
// another on the same thread (a helping wait runs other jobs) opens its own,
// which counts only what the decoder holds from then on; closing it gives
// the enclosing budget back, its limit and its refusals as they were.
struct Stb_Budget {
  explicit Stb_Budget(uint64_t bytes);
  ~Stb_Budget();
  Stb_Budget(const Stb_Budget&) = delete;
  Stb_Budget& operator=(const Stb_Budget&) = delete;
  bool refused() const;  // whether a request was refused since the record was made
  // Raises the budget of this, the innermost open record, to `bytes` when
  // that is more.
  void widen(uint64_t bytes);
  // The most the decoder held at once since the record was made, its blocks'
  // heads included, the decodings of the budgets opened inside it included.
  uint64_t peak() const;

 private:
  uint64_t outer_budget_;
  uint64_t outer_base_;
  uint64_t outer_peak_;
  bool outer_refused_;
};
// Where the decoder's blocks come from: realloc unless replaced (a test
// hands out blocks of its own filling to show that no decoding depends on
// what fresh memory holds). Called with the block, its size in bytes (0 for
// a new one) and the size wanted.
using Stb_Block_Realloc = void* (*)(void* block, size_t old_bytes, size_t bytes);
extern std::atomic<Stb_Block_Realloc> stb_block_realloc;
// The budget of decoding a file of `file_bytes` whose header announces
// `decoded_bytes` of pixels that the file was shown to be able to hold (0
// while that is not known): 4096 bytes for each byte of the file and 8 for
// each byte of those pixels (a decoder's planes, coefficients and
// conversions), up to `image_read_byte_limit`, and at least 16 MiB.
uint64_t stb_decode_budget(uint64_t file_bytes, uint64_t decoded_bytes = 0);

// PNG, JPEG, HDR, BMP and TGA: one layer "main", 8-bit or (HDR) single
// precision, whatever format name the request gave. The header is checked
// before decoding: the decoded pixels count against `image_read_byte_limit`,
// and a file too short to hold the pixels its header announces is refused
// (stb would decode zeros for the missing bytes).
bool image_read_stb(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);

// Each writer encodes the image's first layer; a layerless image and a layer
// of zero width or height are refused.
bool image_write_jpg(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);
bool image_write_bmp(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);
bool image_write_tga(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);
bool image_write_hdr(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);
// The JPEG quality carried by the write flags: clamped to 75..100.
int jpg_quality(uint64_t flags);
// The first layer of the image when a writer can encode it, else nothing.
Image_Layer* image_first_layer(void* object);

// ---------------------------------------------------------------- PNG

// 16-bit normalised layers go through the own encoder, every other layer
// through stb at 8 bits.
bool image_write_png(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);
// The own encoder: 16-bit samples in stored deflate blocks (a row longer
// than one block holds is split over several). Refuses a layer that is not
// 16-bit normalised, has no pixels, or whose image data would not fit one
// PNG chunk.
bool png_write_unorm16(qio::Stream* stream, const Image_Layer& layer);

// A PNG's picture and where its image data lies (`png_read.cpp`). The
// direct decoder takes 8- or 16-bit grey, grey-alpha, RGB or RGBA (grey and
// RGB with a transparency key too) and palettes of every depth, interlaced
// or not, within the general decoder's size bound, and decodes it straight
// into the layer, as the general decoder would decode it: a palette
// expanded to RGB (RGBA with a transparency chunk), a keyed colour given an
// alpha of 0 where it matches and full elsewhere. Every other PNG goes to
// stb.
struct Png_Layout {
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, channels = 0;  // a palette's index is one channel
  uint8_t out_channels = 0;         // of the layer decoded: with the palette's colours or the key's alpha
  bool interlaced = false;
  bool paletted = false;
  std::vector<uint8_t> palette;  // 256 RGBA entries: opaque black past the file's, alpha from tRNS
  bool keyed = false;            // a transparency key for grey or RGB
  uint16_t key[3] = {};
  bool direct = false;                          // whether the direct decoder takes the file
  bool raw_deflate = false;                     // a CgBI chunk: the data is deflate without zlib's wrapper
  std::vector<std::pair<size_t, size_t>> data;  // where each image data chunk's bytes lie, and how many
};
// Whether the file (its chunks as `image_read_stb` left them) has a header
// and image data up to IEND that a decoder could take, and its layout then.
bool png_layout(std::span<const uint8_t> file, Png_Layout* out);
// The direct decoder's layer's byte count: width x height x its channels x
// its depth / 8 (8 for a palette).
uint64_t png_direct_bytes(const Png_Layout& layout);

// What a PNG's zlib stream holds past its picture's rows: its end and the
// Adler-32 checksum there, checked against what it inflated to.
enum class Png_Checksum : uint8_t {
  MATCHES,
  WRONG,        // the checksum is not that of the inflated bytes
  MISSING,      // the image data ends before the stream does
  DAMAGED,      // the stream does not decode (zlib's words in `damage`)
  NOT_REACHED,  // the rows did not all decode, or the stream goes on past them
};
// What the image data of a PNG turned out to hold as it was decoded.
struct Png_Data_Report {
  bool rows_whole = false;  // every row of the picture inflated
  Png_Checksum checksum = Png_Checksum::NOT_REACHED;
  const char* damage = nullptr;
  // The first row whose filter byte is no filter (0 to 4): its pass (1 to
  // 7; 0 when not interlaced), its row in the pass from 0, and the byte.
  bool bad_filter = false;
  uint8_t filter_pass = 0, filter = 0;
  uint32_t filter_row = 0;
};
// The bytes of the picture's filtered rows (each row behind its filter
// byte, pass after pass when interlaced).
uint64_t png_filtered_bytes(const Png_Layout& layout);
// Inflates the image data into `rows` (exactly `png_filtered_bytes` long)
// once, and says what it held: whether every row is there, how the stream
// ends past them, and the first row whose filter byte is no filter. A whole
// stream whose checksum holds is inflated by libdeflate in one call; any
// other is inflated by zlib, which names what is wrong. The bytes past the
// rows inflated are left as they were.
Png_Data_Report png_inflate_data(std::span<const uint8_t> file, const Png_Layout& layout, std::span<uint8_t> rows,
                                 const Allocator& allocator);
// For the files stb decodes, whose zlib decoder checks no checksum, says
// nothing of a row of no filter and takes no stream that stops after its
// last row without its final block: inflates the image data once
// (`png_inflate_data`, into `report`) and, when every row is there and each
// has a filter, gives `file` the rows in stored deflate blocks (data chunks
// of at most 16 blocks, about 1 MiB) with the right checksum in place of its
// data chunks, the other chunks as they were; stb then only copies them.
enum class Png_Stored : uint8_t {
  STORED,
  NOT_WHOLE,  // a row is missing or has no filter (`report` says which); `file` as it was
  TOO_LARGE,  // the file would pass the 2 GiB stb counts in; nothing inflated, `file` as it was
};
Png_Stored png_with_stored_data(std::vector<uint8_t>* file, const Png_Layout& layout, const Allocator& allocator,
                                Png_Data_Report* report);

enum class Png_Direct_Result : uint8_t {
  DECODED,          // every row, whatever `report` says of the stream past them
  DATA_ENDS_EARLY,  // the image data ends before the last row
  BAD_FILTER,       // a row's filter byte is no filter (`report` says which)
  UNDECODABLE,      // not a deflate stream, or no memory for the rows
};
// Decodes the pixels into `pixels` (exactly `png_direct_bytes` long, 16-bit
// samples little-endian), every byte of which it writes when it succeeds;
// its rows in flight come from `allocator`. DATA_ENDS_EARLY and
// UNDECODABLE leave the file to the general decoder, which refuses it in its
// own words, or to the caller's reason when it knows the file is cut short.
// `report` receives what the stream held.
Png_Direct_Result png_direct_decode(std::span<const uint8_t> file, const Png_Layout& layout, std::span<uint8_t> pixels,
                                    const Allocator& allocator, Png_Data_Report* report);
// The most bytes of filtered rows the decoder inflates in one call, and so
// holds beside the layer (at most half the picture's rows, at least one).
inline constexpr size_t PNG_DIRECT_BATCH_BYTES = size_t(1) << 20;

// ---------------------------------------------------------------- EXR

// One part per layer instead of one part "Flamelux" for every layer.
inline constexpr uint64_t WRITE_FLAG_EXR_PARTS = 4;
inline constexpr int EXR_MAX_SIZE = 16384;

bool image_read_exr(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
bool image_write_exr(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);

// ---------------------------------------------------------------- transform

// One tile of destination pixels, x0 <= x < x1 and y0 <= y < y1.
struct Transform_Tile {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// The size a layer transform gives a source of this size; the source size
// itself when it is not transformed.
Image_Size transform_destination_size(Image_Size source);
// The 256 x 256 tiles covering the destination, row after row.
std::vector<Transform_Tile> transform_tiles(Image_Size destination);

// ---------------------------------------------------------------- tests

// True when the 17 bytes from the start of a file (up to the bits per pixel)
// describe a plausible TGA header.
bool tga_header_plausible(const uint8_t (&header)[17]);

}  // namespace qam

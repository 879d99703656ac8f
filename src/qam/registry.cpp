// The fixed list of formats the asset manager registers at start-up and the
// tests that recognise a file by its first bytes.
#include <cstring>

#include "qam/format_abc.h"
#include "qam/format_fbx.h"
#include "qam/format_fga.h"
#include "qam/format_obj.h"
#include "qam/format_stubs.h"
#include "qam/image_formats.h"
#include "qam/stream_bytes.h"
#include "qam/vdb.h"
#include "qam/volume.h"

namespace qam {

namespace {

// Recognises files by their leading bytes and binds each format name to the procedures that read,
// write, copy and free its objects. Most tests compare a fixed signature; TGA is judged by whether
// its header fields make sense, and formats with neither answer no and must be named. The search
// in find_reader_unlocked rewinds the stream before each test and takes the first reader whose
// name or test matches, so table order decides between candidates.
template <size_t N>
bool starts_with(qio::Stream* stream, const uint8_t (&magic)[N]) {
  uint8_t head[N];
  return stream_peek(stream, head, N) && std::memcmp(head, magic, N) == 0;
}

constexpr uint8_t PNG_MAGIC[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t JPG_MAGIC[] = {0xFF, 0xD8, 0xFF};
constexpr uint8_t HDR_MAGIC[] = {'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E'};
constexpr uint8_t BMP_MAGIC[] = {'B', 'M'};
constexpr uint8_t EXR_MAGIC[] = {0x76, 0x2F, 0x31, 0x01};
// Must equal the four bytes qim_encode_header writes, or saved QIM files would no longer be
// recognised by content.
constexpr uint8_t QIM_MAGIC[] = {0x00, 'Q', 'I', 'M'};
constexpr uint8_t VDB_MAGIC[] = {0x20, 0x42, 0x44, 0x56, 0, 0, 0, 0};
constexpr uint8_t ABC_MAGIC[] = {'O', 'g', 'a', 'w', 'a'};
constexpr uint8_t FBX_MAGIC[] = "Kaydara FBX Binary  ";  // 20 characters and the zero byte

bool png_test(Context*, qio::Stream* s) { return starts_with(s, PNG_MAGIC); }
bool jpg_test(Context*, qio::Stream* s) { return starts_with(s, JPG_MAGIC); }
bool hdr_test(Context*, qio::Stream* s) { return starts_with(s, HDR_MAGIC); }
bool bmp_test(Context*, qio::Stream* s) { return starts_with(s, BMP_MAGIC); }
bool exr_test(Context*, qio::Stream* s) { return starts_with(s, EXR_MAGIC); }
bool qim_test(Context*, qio::Stream* s) { return starts_with(s, QIM_MAGIC); }
bool vdb_test(Context*, qio::Stream* s) { return starts_with(s, VDB_MAGIC); }
bool abc_test(Context*, qio::Stream* s) { return starts_with(s, ABC_MAGIC); }
bool fbx_test(Context*, qio::Stream* s) { return starts_with(s, FBX_MAGIC); }
// Formats without a signature are read only when a request names them.
bool never_test(Context*, qio::Stream*) { return false; }

bool tga_test(Context*, qio::Stream* s) {
  uint8_t header[17];
  return stream_peek(s, header, sizeof header) && tga_header_plausible(header);
}

}  // namespace

// With no signature to compare, each field must hold a permitted value, and the colour map flag
// must agree with the image type: types 1 and 9 need a map, the others must have none.
bool tga_header_plausible(const uint8_t (&h)[17]) {
  uint8_t map_type = h[1], image_type = h[2];
  auto one_of = [](uint8_t v, std::initializer_list<uint8_t> set) {
    for (uint8_t x : set)
      if (v == x) return true;
    return false;
  };
  if (map_type > 1) return false;
  if (map_type == 1) {
    if (!one_of(image_type, {1, 9}) || !one_of(h[7], {8, 15, 16, 24, 32})) return false;
  } else if (!one_of(image_type, {2, 3, 10, 11})) {
    return false;
  }
  // The cast to a signed 16-bit value makes sides of 32768 and more negative, so the next line
  // refuses them along with 0.
  auto width = int16_t(h[12] | h[13] << 8), height = int16_t(h[14] | h[15] << 8);
  if (width <= 0 || height <= 0) return false;
  return map_type == 1 ? one_of(h[16], {8, 16}) : one_of(h[16], {8, 15, 16, 24, 32});
}

// TGA's loose test runs after the other image signatures. It also precedes ABC and FBX, but their
// second bytes, 'g' and 'a', exceed the 1 allowed for the map type, so it turns them down. A new
// entry needs the array size raised here and in the header, and its free must suit what its read
// makes.
const Reader BUILTIN_READERS[13] = {
    {"PNG", png_test, image_read_stb, image_free_untyped},
    {"JPG", jpg_test, image_read_stb, image_free_untyped},
    {"HDR", hdr_test, image_read_stb, image_free_untyped},
    {"BMP", bmp_test, image_read_stb, image_free_untyped},
    {"EXR", exr_test, image_read_exr, image_free_untyped},
    {"QIM", qim_test, image_read_qim, image_free_untyped},
    {"VDB", vdb_test, volume_read, volume_free_untyped},
    {"FGA", never_test, fga_read, fga_free_untyped},
    {"RAW", never_test, image_read_raw, image_free_untyped},
    {"TGA", tga_test, image_read_stb, image_free_untyped},
    {"ABC", abc_test, abc_read, abc_free},
    {"FBX", fbx_test, fbx_read, fbx_free},
    {"OBJ", never_test, obj_read, obj_free},
};

// Chosen by name alone, so a write naming FGA, FBX or OBJ ends UNSUPPORTED with these entries. The
// clone is what gets written, and the same entry's free releases it once the write has ended; the
// two must stay a matching pair.
const Writer BUILTIN_WRITERS[10] = {
    {"PNG", image_write_png, image_clone_untyped, image_free_untyped},
    {"JPG", image_write_jpg, image_clone_untyped, image_free_untyped},
    {"HDR", image_write_hdr, image_clone_untyped, image_free_untyped},
    {"BMP", image_write_bmp, image_clone_untyped, image_free_untyped},
    {"EXR", image_write_exr, image_clone_untyped, image_free_untyped},
    {"QIM", image_write_qim, image_clone_untyped, image_free_untyped},
    {"VDB", volume_write, volume_clone_untyped, volume_free_untyped},
    {"RAW", image_write_raw, image_clone_untyped, image_free_untyped},
    {"TGA", image_write_tga, image_clone_untyped, image_free_untyped},
    {"ABC", abc_write_particles, particles_retain, particles_release},
};

}  // namespace qam

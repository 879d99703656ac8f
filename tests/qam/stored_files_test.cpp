// What each small file of fixtures/table reads as, held row by row: EXR
// channel sets and plates in every compression, PNG colour types and
// depths, JPEG chroma samplings at odd widths and VDB grids, written by the
// field's own tools (fixtures/table/make.sh). A reader change that makes any file read differently fails here
// until its row, and the reason beside it, change with the code.
//
// How rows and reasons are checked, and how the rows are
// recorded (FLAMELUX_TABLE_PRINT=1): support/reading_table.h.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image_files.h"
#include "qam/vdb.h"
#include "qam/volume.h"
#include "support/log_recorder.h"
#include "support/reading_table.h"

namespace {

using namespace image_files;

using Row = test_support::Reading_Row;

// Indexed by the numeric value of a layer's format, so the names must stand in the order of the
// enumerators. A name too many fails to compile, but a name too few leaves a null pointer at the
// end that the range check in read_image does not catch. A format added to the enum therefore
// needs its name at the same place here.
const char* const FORMAT_NAMES[qam::IMAGE_FORMAT_COUNT] = {
    "SRGB",        "SRGBA",       "R_UNORM8", "RG_UNORM8", "RGB_UNORM8", "RGBA_UNORM8", "R_UNORM16", "RG_UNORM16",
    "RGB_UNORM16", "RGBA_UNORM16", "R_F16",   "RG_F16",    "RGB_F16",    "RGBA_F16",    "R_F32",     "RG_F32",
    "RGB_F32",     "RGBA_F32",    "R_U8",     "RG_U8",     "RGB_U8",     "RGBA_U8",     "R_U16",     "RG_U16",
    "RGB_U16",     "RGBA_U16",    "R_U32",    "RG_U32",    "RGB_U32",    "RGBA_U32"};

// Comes without a trailing slash as far as its users are concerned: they add the "/" themselves
// before a file name.
std::string table_dir() { return fixture("table"); }

// A log line as a row shows it: the file named without its folder.
std::string without_folder(std::string text) {
  // The slash belongs to what is cut, so that "<folder>/exr_y.exr" shrinks to "exr_y.exr" and not
  // to "/exr_y.exr". Without the cut, a row would hold only on a machine with the same checkout
  // path.
  const std::string folder = table_dir() + "/";
  // A message may name the folder more than once, so the search starts again after an erase. It
  // ends because the folder text, with its slash, is never empty and the message gets shorter on
  // each pass.
  for (size_t at; (at = text.find(folder)) != std::string::npos;) text.erase(at, folder.size());
  return text;
}

// What the log says of a refusal: its errors and warnings, in order.
std::string refusal(const test_support::Log_Recorder& log) {
  // The separator before the first message is a space and before later ones " | ". Two messages A
  // and B thus give "refused: A | B", as the exr_mv_only.exr row shows: first the warning on its
  // channels, then the refusal itself.
  std::string said;
  for (const test_support::Log_Recorder::Line& line : log.lines)
    if (line.level == Log_Level::ERROR || line.level == Log_Level::WARNING)
      said += (said.empty() ? " " : " | ") + without_folder(line.text);
  // With nothing logged this is the bare "refused:", which stays visibly different from a refusal
  // that gives its reason. A reader that stops explaining itself therefore no longer matches its
  // row.
  return "refused:" + said;
}

// The layers' pixels are packed rows from the top with little-endian
// components and no padding: their bytes are the decoded values in one
// order whatever the allocation.
std::string digest(std::span<const uint8_t> bytes) {
  // Padding to 16 hex digits keeps leading zeros, as in 01a6d5617d2a2313. The hash sees bytes
  // alone, not format or size, so callers print those beside it. Equal digests tell that two files
  // decode alike: the none, piz, pxr24, rle, zip and zips plates named yc share 937cb6b0ffdf53e9,
  // while b44 and b44a, which are lossy for half floats, share another.
  return fmt::format("{:016x}", XXH3_64bits(bytes.data(), bytes.size()));
}

// The greatest difference of an 8-bit RGB layer from djpeg's decoding (a
// binary PPM beside the file); -1 when they cannot be compared.
int worst_from_djpeg(const qam::Image_Layer& layer, const std::string& ppm_path) {
  const std::vector<uint8_t> ppm = file_bytes(ppm_path);
  // sscanf needs a terminated string, which the raw file bytes are not, so the start of the file
  // is copied into one. 32 bytes are ample for the magic and three short numbers. An empty file
  // gives an empty string, which then fails the parse and ends in -1.
  const std::string header(ppm.begin(), ppm.begin() + std::ptrdiff_t(std::min<size_t>(ppm.size(), 32)));
  int w = 0, h = 0, max = 0, offset = 0;
  // A space in the pattern matches any run of whitespace, line ends included. %n stores how many
  // characters were consumed but is not counted in the result, hence 3 and not 4. Only a maximum
  // of 255 means one byte per component, which the comparison below relies on.
  if (std::sscanf(header.c_str(), "P6 %d %d %d%n", &w, &h, &max, &offset) != 3 || max != 255) return -1;
  // Widened before multiplying so that the product is not formed in int. For a 5x5 picture this is
  // 75 component bytes.
  const size_t pixels = size_t(w) * size_t(h) * 3;
  // These checks keep both indices of the loop below in range. The layer must hold exactly three
  // bytes per pixel, so one with an alpha channel or 16-bit components is turned away too. The 1
  // is the single whitespace byte that ends a PPM header and that %n did not count: "P6\n5
  // 5\n255\n" gives offset 10, pixels from byte 11 and, at 5x5, a file of 86 bytes.
  if (uint32_t(w) != layer.size.width || uint32_t(h) != layer.size.height || layer.pixels.size() != pixels ||
      ppm.size() != size_t(offset) + 1 + pixels)
    return -1;
  int worst = 0;
  // The worst single component counts, not an average, so one channel of one pixel that is off by
  // 2 gives 2 even if the rest agree. The + 1 steps over the whitespace byte after the header, as
  // in the size check.
  for (size_t i = 0; i < pixels; ++i) worst = std::max(worst, std::abs(int(layer.pixels[i]) - int(ppm[size_t(offset) + 1 + i])));
  return worst;
}

// An image file as its reader gives it: each layer's name, format, size and
// pixel digest, then the channels the reader names as not read and every
// other warning; or the refusal with what the log says of it.
std::string read_image(const std::string& name) {
  const std::string path = table_dir() + "/" + name;
  // The extension alone picks the reader: PNG and JPEG both go through image_read_stb.
  const bool exr = name.ends_with(".exr");
  // Made before the read, because what it holds afterwards is the only source for the refusal text
  // and for the warnings added to the row.
  test_support::Log_Recorder log;
  qam::Image* image = read_with(exr ? qam::image_read_exr : qam::image_read_stb, path);
  // There is no image to free on this path, so it can return at once.
  if (image == nullptr) return refusal(log);
  std::string out;
  for (const qam::Image_Layer* layer : image->layers) {
    // Kept as a number so that it can be checked against the table's length before it is used as
    // an index. A value outside the enum shows as "?" and fails its row instead of reading past
    // the table.
    const auto format = size_t(layer->format);
    // The layers follow the order the reader gives them, joined by "; ", so a reader that only
    // reorders its layers changes the row as well. In exr_layers.exr, fire must come before smoke.
    out += fmt::format("{}{} {} {}x{} {}", out.empty() ? "" : "; ", layer->name,
                       format < qam::IMAGE_FORMAT_COUNT ? FORMAT_NAMES[format] : "?", layer->size.width, layer->size.height,
                       digest(layer->pixels));
    // Replaces the four characters ".jpg" by ".ppm", so jpeg_420_w5.jpg is held against
    // jpeg_420_w5.ppm. The digest pins the exact pixels, while this figure tells how far they lie
    // from djpeg's: the rows hold 0 to 2. A PPM that is missing or does not fit shows as -1, which
    // no row has. Only the first layer is compared.
    if (name.ends_with(".jpg") && layer == image->layers[0])
      out += fmt::format(" djpeg±{}", worst_from_djpeg(*layer, path.substr(0, path.size() - 4) + ".ppm"));
  }
  // What the log says of a read that succeeds is held too, so that a
  // warning that vanishes fails as a changed pixel does.
  const std::string unread = "channels not read, no image layer takes them: ";
  // The lines come after the layers and in the order they were logged, so the order of warnings is
  // part of the row too.
  for (const test_support::Log_Recorder::Line& line : log.lines) {
    // Lines of other levels stay out, so that a change in informational logging does not disturb
    // the table.
    if (line.level != Log_Level::ERROR && line.level != Log_Level::WARNING) continue;
    // Keeps only the list after the phrase: for exr_rgb_z.exr the row ends in "; not read: Z"
    // without the file's name. The phrase has to match the reader's wording. If that wording
    // changes, the line falls into the branch below, appears in full as a warning or error, and
    // the rows with unread channels fail. In a refusal this shortening does not take place, which
    // is why exr_mv_only.exr shows the whole sentence.
    if (const size_t at = line.text.find(unread); at != std::string::npos)
      out += "; not read: " + line.text.substr(at + unread.size());
    else
      out += (line.level == Log_Level::ERROR ? "; error: " : "; warning: ") + without_folder(line.text);
  }
  // Comes last because the loop above reads the layers' names and pixels. The text returned is
  // made of copies and does not depend on the image.
  qam::image_free(image, heap);
  return out;
}

// Indexed by a grid's format value, so the order must follow that enum. The & 3 at the place of
// use keeps the index within these four names, and it would have to change together with this
// table if a fifth format came: a value of 4 would otherwise show as the first name.
const char* const GRID_FORMATS[] = {"R_F16", "R_F32", "RGB_F16", "RGB_F32"};

// A VDB file as the reader gives it: per grid its name, format, active
// voxel count, bounds and a digest of every active voxel's coordinates and
// value in x-major order of the bounds.
std::string read_volume(const std::string& name) {
  // Declared before the reader that is built from it, so that the bytes outlive both the reader
  // and the read.
  const std::vector<uint8_t> bytes = file_bytes(table_dir() + "/" + name);
  test_support::Log_Recorder log;
  qam::Vdb_Memory_Reader reader{bytes};
  // The source is made from the reader's address, so the reader has to be a named local that lives
  // through the call. The volume is read with the same heap that volume_free is given below.
  qam::Volume* volume = qam::vdb_read(qam::vdb_source(&reader), heap);
  // The text is the log's own, and for volumes it need not name the file: the vdb_negative.vdb row
  // gives only the node origin that was not supported.
  if (volume == nullptr) return refusal(log);
  std::string out;
  for (const qam::Grid* grid : volume->grids) {
    // The count printed is the one the reader stored in the grid, not one taken from the walk
    // below. The two come by different routes, so a row pins both.
    out += fmt::format("{}{} {} {} voxels", out.empty() ? "" : "; ", grid->name,
                       GRID_FORMATS[size_t(grid->format) & 3], grid->voxel_count);
    // An empty grid has no voxel to bound or to hash, so its part of the row ends at "0 voxels"
    // and the next grid follows.
    if (grid->voxel_count == 0) continue;
    out += fmt::format(" [{} {} {}]-[{} {} {}]", grid->bbox_min[0], grid->bbox_min[1], grid->bbox_min[2],
                       grid->bbox_max[0], grid->bbox_max[1], grid->bbox_max[2]);
    int64_t extent = 1;
    // Both bounds are inclusive, hence the + 1. The subtraction is done in 64 bits, since the
    // difference of two 32-bit coordinates may not fit in 32. For [0 0 0]-[2 1 1] this gives 3 * 2
    // * 2 = 12, and for the temperature grid's [0 0 0]-[9 9 0] it gives 100 positions for 2 active
    // voxels.
    for (int a = 0; a < 3; ++a) extent *= int64_t(grid->bbox_max[a]) - grid->bbox_min[a] + 1;
    // The walk visits all positions within the bounds, active or not, so its cost follows the box
    // and not the voxel count: two voxels far apart could make it endless. The limit is 1,048,576
    // positions; a box of 128x128x64 just passes.
    if (extent > (int64_t(1) << 20)) {
      out += " (too large to walk)";
      // Such a grid is held by its name, format, count and bounds alone, without its values. No
      // row in the table does this now, and a fixture that should have its values held must stay
      // under the limit.
      continue;
    }
    const uint32_t element = qam::grid_format_size(grid->format);
    // Begun anew for each grid, so a grid's digest does not depend on its neighbours in the file.
    // The density grid gives 0c7b7c994ed4fe37 both alone in vdb_float.vdb and as the first of
    // three in vdb_grids.vdb.
    std::vector<uint8_t> walked;
    int32_t v[3];
    // x is outermost and z runs fastest. The digest depends on this order, so changing the nesting
    // would change the digests of grids that extend along more than one axis although their voxels
    // stayed the same.
    for (v[0] = grid->bbox_min[0]; v[0] <= grid->bbox_max[0]; ++v[0])
      for (v[1] = grid->bbox_min[1]; v[1] <= grid->bbox_max[1]; ++v[1])
        for (v[2] = grid->bbox_min[2]; v[2] <= grid->bbox_max[2]; ++v[2])
          if (const uint8_t* value = qam::grid_voxel_value(grid, v)) {
            // A null value marks a position that is not active, which adds nothing. For the others
            // the three coordinates go in first, 12 bytes in the machine's own byte order. Without
            // them, a value that moved to another voxel while the sequence of values stayed the
            // same would go unseen.
            walked.insert(walked.end(), reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v + 3));
            // The value's bytes are taken as the grid stores them, without conversion, so a half
            // and a float grid with equal values still differ. In vdb_few.vdb two float voxels
            // make 2 * (12 + 4) = 32 bytes to hash.
            walked.insert(walked.end(), value, value + element);
          }
    out += " " + digest(walked);
  }
  // The grids, and the value pointers taken from them, belong to the volume, so it is freed only
  // after the last grid is walked.
  qam::volume_free(volume, heap);
  return out;
}

// The table: every file of fixtures/table that a reader takes.
const Row ROWS[] = {
    {"exr_flow_beauty.exr",
     "main RGB_F16 5x3 d5c84d39e18eadbf; not read: flow.X, flow.Y",
     "mended: a Y beside an X is a 2-D vector's coordinate, not grey"},
    {"exr_layers.exr",
     "fire RGB_F16 5x3 d5c84d39e18eadbf; smoke RG_F16 5x3 5c515bd4a4d8d6db",
     ""},
    {"exr_mv_only.exr",
     "refused: EXR file 'exr_mv_only.exr': channels not read, no image layer takes them: mv.X, mv.Y | EXR file 'exr_mv_only.exr' is refused: no image layer takes its channels",
     "mended: a 2-D vector alone is no grey layer, so the file has none to read; the refusal names the file; the warning on its channels names the file too"},
    {"exr_n_only.exr",
     "refused: EXR file 'exr_n_only.exr': channels not read, no image layer takes them: N.X, N.Y, N.Z | EXR file 'exr_n_only.exr' is refused: no image layer takes its channels",
     "mended: a file no layer takes is refused naming the file, besides the warning on its channels; the warning on its channels names the file too"},
    {"exr_parts_alpha_apart.exr",
     "beauty RGB_F16 5x3 d5c84d39e18eadbf; alpha.beauty R_F16 5x3 ef5fdf6bc4713455",
     "mended: a layer name repeated in several parts is told apart by its part's name (\"<part>.<layer>\"); the previous release refused the file without a word"},
    {"exr_parts_layer_apart.exr",
     "colour.beauty RGB_F16 5x3 d5c84d39e18eadbf; alpha.beauty R_F16 5x3 ef5fdf6bc4713455",
     "mended: a layer name repeated in several parts is told apart by its part's name (\"<part>.<layer>\"); the previous release refused the file without a word"},
    {"exr_parts_not_told_apart.exr",
     "refused: EXR file 'exr_parts_not_told_apart.exr' is refused: its parts 0 and 2 each hold a layer 'left.diffuse', which their names do not tell apart",
     "mended: layers the parts' names do not tell apart refuse the file naming the repeated name; the previous release refused it without a word"},
    {"exr_parts_stereo_diffuse.exr",
     "left RGB_F16 5x3 d5c84d39e18eadbf; left.diffuse RGB_F16 5x3 edd0cb359d269aea; right RGB_F16 5x3 ba29a21da608dad5; right.diffuse RGB_F16 5x3 61bb6fb9be7280f1",
     "mended: a layer name repeated in several parts is told apart by its part's name (\"<part>.<layer>\"); the previous release refused the file without a word"},
    {"exr_parts_stereo_matte.exr",
     "left RGBA_F16 5x3 46d6d266529260b8; right RGBA_F16 5x3 cc872d672bf43dc2; left.matte R_F16 5x3 b0a3fec8c157ac31; right.matte R_F16 5x3 76298dac41cdbaa2",
     "mended: a layer name repeated in several parts is told apart by its part's name (\"<part>.<layer>\"); the previous release refused the file without a word"},
    {"exr_parts_unrepeated.exr",
     "fire RGB_F16 5x3 d5c84d39e18eadbf; density R_F16 5x3 ef5fdf6bc4713455",
     ""},
    {"exr_plate_a.exr",
     "main R_F16 6x4 81227c28b01fbbb1",
     "mended: G, B or A alone reads as a one-channel layer, as R alone does"},
    {"exr_plate_b.exr",
     "main R_F16 6x4 ff71793cf513a6ad",
     "mended: G, B or A alone reads as a one-channel layer, as R alone does"},
    {"exr_plate_g.exr",
     "main R_F16 6x4 2a3c987f9cb86e8b",
     "mended: G, B or A alone reads as a one-channel layer, as R alone does"},
    {"exr_plate_r.exr",
     "main R_F16 6x4 fddc51af99d0e2ed",
     ""},
    {"exr_plate_yc_b44.exr",
     "main RGB_F16 6x4 597425aba767c011",
     ""},
    {"exr_plate_yc_b44a.exr",
     "main RGB_F16 6x4 597425aba767c011",
     ""},
    {"exr_plate_yc_none.exr",
     "main RGB_F16 6x4 937cb6b0ffdf53e9",
     "mended: chroma is read from chunks of any height, one line a chunk included, as OpenEXR reads it"},
    {"exr_plate_yc_piz.exr",
     "main RGB_F16 6x4 937cb6b0ffdf53e9",
     ""},
    {"exr_plate_yc_pxr24.exr",
     "main RGB_F16 6x4 937cb6b0ffdf53e9",
     ""},
    {"exr_plate_yc_rle.exr",
     "main RGB_F16 6x4 937cb6b0ffdf53e9",
     "mended: chroma is read from chunks of any height, one line a chunk included, as OpenEXR reads it"},
    {"exr_plate_yc_zip.exr",
     "main RGB_F16 6x4 937cb6b0ffdf53e9",
     ""},
    {"exr_plate_yc_zips.exr",
     "main RGB_F16 6x4 937cb6b0ffdf53e9",
     "mended: chroma is read from chunks of any height, one line a chunk included, as OpenEXR reads it"},
    {"exr_plate_yca_b44.exr",
     "main RGBA_F16 6x4 29fcad52e84f2d91",
     ""},
    {"exr_plate_yca_b44a.exr",
     "main RGBA_F16 6x4 29fcad52e84f2d91",
     ""},
    {"exr_plate_yca_none.exr",
     "main RGBA_F16 6x4 12449f519224816a",
     "mended: chroma is read from chunks of any height, one line a chunk included, as OpenEXR reads it"},
    {"exr_plate_yca_piz.exr",
     "main RGBA_F16 6x4 12449f519224816a",
     ""},
    {"exr_plate_yca_pxr24.exr",
     "main RGBA_F16 6x4 12449f519224816a",
     ""},
    {"exr_plate_yca_rle.exr",
     "main RGBA_F16 6x4 12449f519224816a",
     "mended: chroma is read from chunks of any height, one line a chunk included, as OpenEXR reads it"},
    {"exr_plate_yca_zip.exr",
     "main RGBA_F16 6x4 12449f519224816a",
     ""},
    {"exr_plate_yca_zips.exr",
     "main RGBA_F16 6x4 12449f519224816a",
     "mended: chroma is read from chunks of any height, one line a chunk included, as OpenEXR reads it"},
    {"exr_rgb.exr",
     "main RGB_F16 6x4 d73c385064295a38",
     ""},
    {"exr_rgb_float.exr",
     "main RGB_F32 5x3 7d86885d0cc15d63",
     ""},
    {"exr_rgb_matte.exr",
     "main RGB_F16 6x4 d73c385064295a38; not read: matte",
     ""},
    {"exr_rgb_mv.exr",
     "main RGB_F16 6x4 d73c385064295a38; not read: mv.X, mv.Y",
     "mended: a Y beside an X is a 2-D vector's coordinate, not grey"},
    {"exr_rgb_n.exr",
     "main RGB_F16 6x4 d73c385064295a38; not read: N.X, N.Y, N.Z",
     ""},
    {"exr_rgb_z.exr",
     "main RGB_F16 6x4 d73c385064295a38; not read: Z",
     ""},
    {"exr_rgba.exr",
     "main RGBA_F16 6x4 cf586e69668bb8c7",
     ""},
    {"exr_rgba_matte.exr",
     "main RGBA_F16 6x4 cf586e69668bb8c7; not read: matte",
     ""},
    {"exr_rgba_mv.exr",
     "main RGBA_F16 6x4 cf586e69668bb8c7; not read: mv.X, mv.Y",
     "mended: a Y beside an X is a 2-D vector's coordinate, not grey"},
    {"exr_rgba_n.exr",
     "main RGBA_F16 6x4 cf586e69668bb8c7; not read: N.X, N.Y, N.Z",
     ""},
    {"exr_rgba_z.exr",
     "main RGBA_F16 6x4 cf586e69668bb8c7; not read: Z",
     ""},
    {"exr_y.exr",
     "main R_F16 6x4 bedf8955de9bc769",
     ""},
    {"exr_y_matte.exr",
     "main R_F16 6x4 bedf8955de9bc769; not read: matte",
     ""},
    {"exr_y_mv.exr",
     "main R_F16 6x4 bedf8955de9bc769; not read: mv.X, mv.Y",
     "mended: a Y beside an X is a 2-D vector's coordinate, not grey"},
    {"exr_y_n.exr",
     "main R_F16 6x4 bedf8955de9bc769; not read: N.X, N.Y, N.Z",
     ""},
    {"exr_y_z.exr",
     "main R_F16 6x4 bedf8955de9bc769; not read: Z",
     ""},
    {"exr_ya.exr",
     "main RG_F16 6x4 d0034474e8bab1ac",
     ""},
    {"exr_ya_id.exr",
     "main RG_F16 6x4 d0034474e8bab1ac; not read: id",
     ""},
    {"exr_ya_matte.exr",
     "main RG_F16 6x4 d0034474e8bab1ac; not read: matte",
     ""},
    {"exr_ya_mv.exr",
     "main RG_F16 6x4 d0034474e8bab1ac; not read: mv.X, mv.Y",
     "mended: a Y beside an X is a 2-D vector's coordinate, not grey"},
    {"exr_ya_n.exr",
     "main RG_F16 6x4 d0034474e8bab1ac; not read: N.X, N.Y, N.Z",
     ""},
    {"exr_ya_z.exr",
     "main RG_F16 6x4 d0034474e8bab1ac; not read: Z",
     ""},
    {"exr_yc.exr",
     "main RGB_F16 6x4 d6bacce63d95b152",
     ""},
    {"exr_yc_mask.exr",
     "main RGB_F16 6x4 d6bacce63d95b152; not read: mask",
     ""},
    {"exr_yc_matte.exr",
     "main RGB_F16 6x4 d6bacce63d95b152; not read: matte",
     ""},
    {"exr_yc_mv.exr",
     "main RGB_F16 6x4 d6bacce63d95b152; not read: mv.X, mv.Y",
     "mended: a Y beside an X is a 2-D vector's coordinate, not grey"},
    {"exr_yc_n.exr",
     "main RGB_F16 6x4 d6bacce63d95b152; not read: N.X, N.Y, N.Z",
     ""},
    {"exr_yc_z.exr",
     "main RGB_F16 6x4 d6bacce63d95b152; not read: Z",
     ""},
    {"jpeg_420_w1.jpg",
     "main SRGB 1x5 aaf88ad1293dbbd2 djpeg±1",
     "mended: chroma of a picture at most 4 pixels wide is repeated over its pixels, as djpeg does, not blended"},
    {"jpeg_420_w2.jpg",
     "main SRGB 2x5 905d6fb35189b0ad djpeg±1",
     "mended: chroma of a picture at most 4 pixels wide is repeated over its pixels, as djpeg does, not blended"},
    {"jpeg_420_w3.jpg",
     "main SRGB 3x5 810467cdddfccaad djpeg±0",
     "mended: chroma of a picture at most 4 pixels wide is repeated over its pixels, as djpeg does, not blended"},
    {"jpeg_420_w4.jpg",
     "main SRGB 4x5 b36ee957db5613c0 djpeg±0",
     "mended: chroma of a picture at most 4 pixels wide is repeated over its pixels, as djpeg does, not blended"},
    {"jpeg_420_w5.jpg",
     "main SRGB 5x5 4dd81060b0600d35 djpeg±2",
     ""},
    {"jpeg_420_w7.jpg",
     "main SRGB 7x5 6fdabde4ac20baab djpeg±2",
     ""},
    {"jpeg_420_w9.jpg",
     "main SRGB 9x5 e47053c88854824d djpeg±2",
     ""},
    {"jpeg_422_w1.jpg",
     "main SRGB 1x5 a25eff5376fb223a djpeg±0",
     ""},
    {"jpeg_422_w2.jpg",
     "main SRGB 2x5 2a5cd200a38b4e53 djpeg±1",
     ""},
    {"jpeg_422_w3.jpg",
     "main SRGB 3x5 f9284b7e4180cc70 djpeg±1",
     "mended: chroma of a picture at most 4 pixels wide is repeated over its pixels, as djpeg does, not blended"},
    {"jpeg_422_w4.jpg",
     "main SRGB 4x5 01a6d5617d2a2313 djpeg±0",
     "mended: chroma of a picture at most 4 pixels wide is repeated over its pixels, as djpeg does, not blended"},
    {"jpeg_422_w5.jpg",
     "main SRGB 5x5 42c1828976b7ffd3 djpeg±2",
     "mended: 4:2:2 chroma is doubled as djpeg does, within 3 levels"},
    {"jpeg_422_w7.jpg",
     "main SRGB 7x5 abef059696ef62a9 djpeg±2",
     "mended: 4:2:2 chroma is doubled as djpeg does, within 3 levels"},
    {"jpeg_422_w9.jpg",
     "main SRGB 9x5 70971b561891c579 djpeg±2",
     "mended: 4:2:2 chroma is doubled as djpeg does, within 3 levels"},
    {"jpeg_440_w1.jpg",
     "main SRGB 1x5 b08c0694fb524ea3 djpeg±1",
     ""},
    {"jpeg_440_w2.jpg",
     "main SRGB 2x5 c6efd4a07ce8aa2b djpeg±2",
     ""},
    {"jpeg_440_w3.jpg",
     "main SRGB 3x5 31f4e7398568de50 djpeg±2",
     ""},
    {"jpeg_440_w4.jpg",
     "main SRGB 4x5 46b5ca8708a41e3f djpeg±2",
     ""},
    {"jpeg_440_w5.jpg",
     "main SRGB 5x5 1730e3860f4343d6 djpeg±2",
     ""},
    {"jpeg_440_w7.jpg",
     "main SRGB 7x5 ed53006790984045 djpeg±2",
     ""},
    {"jpeg_440_w9.jpg",
     "main SRGB 9x5 e65b189d5135001a djpeg±2",
     ""},
    {"jpeg_444_w1.jpg",
     "main SRGB 1x5 a25eff5376fb223a djpeg±0",
     ""},
    {"jpeg_444_w2.jpg",
     "main SRGB 2x5 49a504c630de087e djpeg±2",
     ""},
    {"jpeg_444_w3.jpg",
     "main SRGB 3x5 b183c498b0718c43 djpeg±2",
     ""},
    {"jpeg_444_w4.jpg",
     "main SRGB 4x5 a8cad34ef1f602cd djpeg±1",
     ""},
    {"jpeg_444_w5.jpg",
     "main SRGB 5x5 bc94a390119958ad djpeg±2",
     ""},
    {"jpeg_444_w7.jpg",
     "main SRGB 7x5 9ec9009cf3394531 djpeg±1",
     ""},
    {"jpeg_444_w9.jpg",
     "main SRGB 9x5 e0d1dde719a7b10b djpeg±1",
     ""},
    {"png_bad_adler.png",
     "main SRGB 7x5 228583b1e02aa97c; warning: PNG file 'png_bad_adler.png' does not check out: its image data fails its zlib checksum; its pixels are read as the file holds them",
     "mended: a PNG whose checks fail reads as before, with one warning naming the file and what failed"},
    {"png_bad_filter_no_iend.png",
     "refused: PNG file 'png_bad_filter_no_iend.png' is refused: row 3 of its picture has the filter byte 7, which is no PNG filter (0 to 4); besides, it ends after its IDAT chunk at byte 33, without an IEND chunk",
     "mended: the refusal names the file and the row whose filter byte is no filter"},
    {"png_bad_idat_crc.png",
     "main SRGB 7x5 228583b1e02aa97c; warning: PNG file 'png_bad_idat_crc.png' does not check out: its IDAT chunk at byte 33 fails its CRC; its pixels are read as the file holds them",
     "mended: a PNG whose checks fail reads as before, with one warning naming the file and what failed"},
    {"png_bad_ihdr_crc.png",
     "main SRGB 7x5 228583b1e02aa97c; warning: PNG file 'png_bad_ihdr_crc.png' does not check out: its IHDR chunk at byte 8 fails its CRC; its pixels are read as the file holds them",
     "mended: a PNG whose checks fail reads as before, with one warning naming the file and what failed"},
    {"png_cut_idat.png",
     "refused: PNG file 'png_cut_idat.png' is refused: it ends inside its IDAT chunk at byte 33: 21 of the chunk's 37 bytes of data and its CRC are missing",
     "mended: every refusal names the file and why"},
    {"png_cut_iend.png",
     "main SRGB 7x5 228583b1e02aa97c; warning: PNG file 'png_cut_iend.png' is cut short: it ends after its IDAT chunk at byte 33, without an IEND chunk; its image data is whole and is read",
     "mended: a PNG whose image data is whole but that ends without IEND reads, with a warning naming the file, as libpng reads it"},
    {"png_cut_iend_crc.png",
     "main SRGB 7x5 228583b1e02aa97c; warning: PNG file 'png_cut_iend_crc.png' is cut short: it ends inside the CRC of its IEND chunk at byte 82: 2 of its 4 bytes are missing; its image data is whole and is read",
     "mended: a PNG cut after its image data reads, with a warning naming the file, as libpng reads it"},
    {"png_cut_iend_length.png",
     "main SRGB 7x5 228583b1e02aa97c; warning: PNG file 'png_cut_iend_length.png' is cut short: it ends inside the length and type of the chunk after its IDAT chunk at byte 33 (6 of their 8 bytes are missing); its image data is whole and is read",
     "mended: a PNG whose image data is whole but that ends without IEND reads, with a warning naming the file, as libpng reads it"},
    {"png_cut_iend_type.png",
     "main SRGB 7x5 228583b1e02aa97c; warning: PNG file 'png_cut_iend_type.png' is cut short: it ends inside the length and type of the chunk after its IDAT chunk at byte 33 (2 of their 8 bytes are missing); its image data is whole and is read",
     "mended: a PNG whose image data is whole but that ends without IEND reads, with a warning naming the file, as libpng reads it"},
    {"png_cut_signature.png",
     "refused: PNG file 'png_cut_signature.png' is refused: it ends inside its 8-byte signature (5 of its bytes are there), so it is not a whole PNG",
     "mended: every refusal names the file and why"},
    {"png_ga16.png",
     "main RG_UNORM16 7x5 e575cb25f61cbcd8",
     ""},
    {"png_ga8.png",
     "main RG_UNORM8 7x5 17d8dffb5e4468fa",
     ""},
    {"png_grey1.png",
     "main R_UNORM8 7x5 4e77c9c98950bee6",
     ""},
    {"png_grey16.png",
     "main R_UNORM16 7x5 548ffc18dfea9d8d",
     ""},
    {"png_grey16_interlaced.png",
     "main R_UNORM16 7x5 548ffc18dfea9d8d",
     ""},
    {"png_grey2.png",
     "main R_UNORM8 7x5 c85c3e4ecafd45f9",
     ""},
    {"png_grey4.png",
     "main R_UNORM8 7x5 494270cfd0d11550",
     ""},
    {"png_grey8.png",
     "main R_UNORM8 7x5 cbbeb481e11b85c4",
     ""},
    {"png_no_adler.png",
     "main SRGB 7x5 228583b1e02aa97c; warning: PNG file 'png_no_adler.png' does not check out: its image data ends before its zlib checksum; its pixels are read as the file holds them",
     "mended: a PNG whose checks fail reads as before, with one warning naming the file and what failed"},
    {"png_palette.png",
     "main SRGB 7x5 4326106a214670c9",
     ""},
    {"png_palette_bad_adler.png",
     "main SRGB 7x5 4326106a214670c9; warning: PNG file 'png_palette_bad_adler.png' does not check out: its image data fails its zlib checksum; its pixels are read as the file holds them",
     "mended: a PNG whose checks fail reads as before, with one warning naming the file and what failed"},
    {"png_palette_cut_iend_crc.png",
     "main SRGB 7x5 4326106a214670c9; warning: PNG file 'png_palette_cut_iend_crc.png' is cut short: it ends inside the CRC of its IEND chunk at byte 139: 3 of its 4 bytes are missing; its image data is whole and is read",
     "mended: a PNG cut after its image data reads, with a warning naming the file, as libpng reads it"},
    {"png_palette_trns.png",
     "main SRGBA 7x5 2afc7f34bbc2ae87",
     ""},
    {"png_rgb16.png",
     "main RGB_UNORM16 7x5 9f749a2943192b08",
     ""},
    {"png_rgb8.png",
     "main SRGB 7x5 228583b1e02aa97c",
     ""},
    {"png_rgb8_interlaced.png",
     "main SRGB 7x5 228583b1e02aa97c",
     ""},
    {"png_rgba16.png",
     "main RGBA_UNORM16 7x5 285c21620f746f97",
     ""},
    {"png_rgba16_interlaced.png",
     "main RGBA_UNORM16 7x5 285c21620f746f97",
     ""},
    {"png_rgba8.png",
     "main SRGBA 7x5 2f7b2d968e1baa7a",
     ""},
    {"vdb_few.vdb",
     "density R_F32 2 voxels [7 0 0]-[8 0 0] d03c9351defa23b7",
     ""},
    {"vdb_float.vdb",
     "density R_F32 12 voxels [0 0 0]-[2 1 1] 0c7b7c994ed4fe37",
     ""},
    {"vdb_grids.vdb",
     "density R_F32 12 voxels [0 0 0]-[2 1 1] 0c7b7c994ed4fe37; temperature R_F32 2 voxels [0 0 0]-[9 9 0] 55f8462d42dbaee9; vel RGB_F32 4 voxels [0 1 2]-[3 1 2] c82560e337f142c3",
     ""},
    {"vdb_half.vdb",
     "density R_F16 12 voxels [0 0 0]-[2 1 1] 2c27336e132a1538",
     ""},
    {"vdb_negative.vdb",
     "refused: Upper node origin (-4096, 0, 0) is not a multiple of 4096 within 0 to 8191, which is not supported",
     ""},
    {"vdb_vec3.vdb",
     "vel RGB_F32 4 voxels [0 1 2]-[3 1 2] c82560e337f142c3",
     ""},
};

// Volumes have their own reader and their own row layout; any other name is treated as an image.
std::string reads_as(const std::string& file) { return file.ends_with(".vdb") ? read_volume(file) : read_image(file); }

// Goes by the rows and not by the folder, so a file without a row is not read here. The test below
// closes that gap.
TEST(StoredFiles, EveryFileReadsAsItsRow) {
  for (const Row& row : ROWS) test_support::check_reading(row, reads_as(row.file));
}

// A file added to the folder without a row, or a row whose file is gone,
// would leave a reading unheld.
TEST(StoredFiles, EveryFileHasOneRow) {
  // Sets, so that both directions can be looked up by name and a repeated row shows itself on
  // insertion.
  std::set<std::string> files, rows;
  // Looks at the folder itself and not at folders below it. The order in which it yields entries
  // is unspecified, which does not matter because the names go into a set.
  for (const auto& entry : std::filesystem::directory_iterator(table_dir())) {
    // Cut to the bare name, since that is how the rows name their files.
    const std::string name = entry.path().filename().string();
    // Only the kinds the readers take are gathered, so the .ppm files beside the JPEGs and the
    // make.sh script need no row. A new kind of fixture needs its extension here, or its rows
    // would be reported as having no file.
    for (const char* ext : {".exr", ".png", ".jpg", ".vdb"})
      if (name.ends_with(ext)) files.insert(name);
  }
  for (const Row& row : ROWS) {
    // insert gives false in .second when the name is already there, which is how a second row for
    // the same file is caught. EXPECT and not ASSERT lets the loop go on, so one run reports all
    // the mismatches.
    EXPECT_TRUE(rows.insert(row.file).second) << "two rows for " << row.file;
    EXPECT_TRUE(files.count(row.file)) << "row " << row.file << " has no file";
  }
  // The other direction: the loop above finds rows without a file, this one files without a row.
  for (const std::string& f : files) EXPECT_TRUE(rows.count(f)) << f << " has no row";
}

}  // namespace

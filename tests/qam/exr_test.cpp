// EXR files: written by us and shown by exrheader, read back; files made by
// OpenEXR's own C++ interface and tools read by us.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <Imath/half.h>

#include <map>

#include "image_files.h"
#include "support/log_recorder.h"

namespace {

using namespace image_files;
using qam::Image_Format;

// Distinct values in every byte position of every layer.
std::vector<uint8_t> f16_pattern(size_t n, float base) {
  std::vector<uint16_t> v;
  // The bit patterns are stored, not floats, so a later comparison of bytes is a comparison of
  // exact half values. With base -2 and 60 values the run goes from -2 through 0 at index 8 up to
  // 12.75.
  for (size_t i = 0; i < n; ++i) v.push_back(Imath::half(base + float(i) * 0.25f).bits());
  return bytes_of(v);
}
std::vector<uint8_t> f32_pattern(size_t n, float base) {
  std::vector<float> v;
  // Steps of 1.5 are exact in a 32-bit float at these sizes. In the test below, fire runs from 1
  // to 53.5 and smoke from 100 to 116.5, so a sample landing in the wrong layer shows at once.
  for (size_t i = 0; i < n; ++i) v.push_back(base + float(i) * 1.5f);
  return bytes_of(v);
}

// Adds a layer in COPY mode, with tightly packed pixels. The const_cast is there for the parameter
// type; the callers compare the same vectors with the pixels read back, so nothing may write
// through that pointer.
qam::Image_Layer* add(qam::Image* image, const char* name, Image_Format format, qam::Image_Size size,
                      const std::vector<uint8_t>& bytes) {
  return qam::image_add_layer(image, name, format, size, {const_cast<uint8_t*>(bytes.data()), bytes.size()},
                              qam::Image_Layer_Mode::COPY, heap);
}

// Layer name -> format and pixel bytes.
std::map<std::string, std::pair<Image_Format, std::vector<uint8_t>>> layers_of(const qam::Image* image) {
  std::map<std::string, std::pair<Image_Format, std::vector<uint8_t>>> out;
  // Layers with equal names collapse into one entry, so the size of the map counts distinct names.
  // Callers check that size before they look up a name, because operator[] on a missing name would
  // quietly insert an empty entry.
  for (const qam::Image_Layer* l : image->layers) out[l->name] = {l->format, pixels_of(l)};
  return out;
}

std::string header_of(const std::string& path) {
  // A failing status is reported with EXPECT, as ASSERT cannot be used in a function that returns
  // a value. The output is returned either way and the caller's own checks still run on it.
  Run_Result r = run("exrheader " + path);
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Exr, MainLayerRoundTripsBitExact) {
  qam::Image* image = qam::image_new("", heap);
  const std::vector<uint8_t> pixels = f16_pattern(5 * 3 * 4, -2.0f);
  add(image, "main", Image_Format::RGBA_F16, {5, 3}, pixels);
  const std::string path = out_path("main_rgba16f.exr");
  ASSERT_TRUE(write_with(qam::image_write_exr, image, path));
  // The source image is gone before the file is read, so the comparison below rests on the file
  // and the local pixel vector alone.
  qam::image_free(image, heap);

  const std::string header = header_of(path);
  EXPECT_TRUE(has(header, "\"Flamelux\"")) << header;
  EXPECT_TRUE(has(header, "compression (type compression): piz")) << header;
  for (const char* ch : {"A, 16-bit floating-point", "B, 16-bit floating-point", "G, 16-bit floating-point",
                         "R, 16-bit floating-point"})
    EXPECT_TRUE(has(header, ch)) << ch << "\n" << header;

  qam::Image* back = read_with(qam::image_read_exr, path);
  ASSERT_NE(back, nullptr);
  auto layers = layers_of(back);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers["main"].first, Image_Format::RGBA_F16);
  // 5 x 3 pixels of 4 halves make 120 bytes, all compared without tolerance. A swapped channel, a
  // flipped row or a conversion through another format would fail here.
  EXPECT_EQ(layers["main"].second, pixels);
  qam::image_free(back, heap);
}

TEST(Exr, LayersShareOnePartOrTakeOneEach) {
  const std::vector<uint8_t> fire = f32_pattern(4 * 3 * 3, 1.0f), smoke = f32_pattern(4 * 3, 100.0f);
  struct Case {
    const char* file;
    // With 0 the layers share one part and their channels carry the layer name as a prefix. With
    // WRITE_FLAG_EXR_PARTS each layer has a part of its own name and plain channel letters.
    uint64_t flags;
    // The two spaces before R in the second case matter: they rule out a dotted name such as
    // fire.R, where a dot stands before the letter.
    std::vector<std::string> header_parts;
  } cases[] = {
      {"fire_smoke_shared.exr", 0, {"fire.B, 32-bit floating-point", "fire.G,", "fire.R,", "smoke.R,", "\"Flamelux\""}},
      {"fire_smoke_parts.exr", qam::WRITE_FLAG_EXR_PARTS, {"\"fire\"", "\"smoke\"", "  R, 32-bit floating-point"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    qam::Image* image = qam::image_new("", heap);
    add(image, "fire", Image_Format::RGB_F32, {4, 3}, fire);
    add(image, "smoke", Image_Format::R_F32, {4, 3}, smoke);
    const std::string path = out_path(c.file);
    ASSERT_TRUE(write_with(qam::image_write_exr, image, path, c.flags));
    qam::image_free(image, heap);

    const std::string header = header_of(path);
    for (const std::string& p : c.header_parts) EXPECT_TRUE(has(header, p)) << p << "\n" << header;
    // The prefixed name must be present in the shared file and absent from the one with parts, so
    // a writer that ignored the flag fails one of the two cases.
    EXPECT_EQ(has(header, "fire.R"), c.flags == 0);

    qam::Image* back = read_with(qam::image_read_exr, path);
    ASSERT_NE(back, nullptr);
    auto layers = layers_of(back);
    ASSERT_EQ(layers.size(), 2u);
    // Both file layouts must give the same two layers back, so these checks do not depend on the
    // flags.
    EXPECT_EQ(layers["fire"].first, Image_Format::RGB_F32);
    EXPECT_EQ(layers["fire"].second, fire);
    EXPECT_EQ(layers["smoke"].first, Image_Format::R_F32);
    EXPECT_EQ(layers["smoke"].second, smoke);
    qam::image_free(back, heap);
  }
}

// "main" writes plain letters next to fire's dotted ones; neither layer may
// take the other's channels.
TEST(Exr, MainBesideAnotherLayerKeepsThePixelsApart) {
  // The main values run from 0.5 to 6.25 and the fire values start at 700. Both layers have the
  // same size and format, so the values are what tells a mix-up from a correct read.
  const std::vector<uint8_t> main_px = f16_pattern(3 * 2 * 4, 0.5f), fire = f16_pattern(3 * 2 * 4, 700.0f);
  qam::Image* image = qam::image_new("", heap);
  add(image, "main", Image_Format::RGBA_F16, {3, 2}, main_px);
  add(image, "fire", Image_Format::RGBA_F16, {3, 2}, fire);
  const std::string path = out_path("main_and_fire.exr");
  ASSERT_TRUE(write_with(qam::image_write_exr, image, path));
  qam::image_free(image, heap);
  EXPECT_TRUE(has(header_of(path), "fire.A, 16-bit"));

  qam::Image* back = read_with(qam::image_read_exr, path);
  ASSERT_NE(back, nullptr);
  auto layers = layers_of(back);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers["main"].second, main_px);
  EXPECT_EQ(layers["fire"].second, fire);
  qam::image_free(back, heap);
}

TEST(Exr, WritesThatCannotBeRepresentedFail) {
  struct Case {
    const char* what;
    // The layers of one case in the order they are added. An empty list gives an image without
    // layers, which must be refused too.
    std::vector<std::pair<Image_Format, qam::Image_Size>> layers;
    uint64_t flags;
  } cases[] = {
      {"layers of two sizes in one part", {{Image_Format::R_F32, {4, 3}}, {Image_Format::R_F32, {4, 4}}}, 0},
      {"an 8-bit layer only", {{Image_Format::SRGBA, {2, 2}}}, 0},
      {"an 8-bit layer in its own part", {{Image_Format::R_F16, {2, 2}}, {Image_Format::SRGBA, {2, 2}}},
       qam::WRITE_FLAG_EXR_PARTS},
      {"no layer", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qam::Image* image = qam::image_new("", heap);
    int i = 0;
    // The counter gives the names l0, l1 and so on, so that layers of one case never clash by
    // name. No pixels are passed, since the expected refusal comes from the formats, sizes and
    // number of layers.
    for (auto [format, size] : c.layers)
      qam::image_add_layer(image, ("l" + std::to_string(i++)).c_str(), format, size, {}, qam::Image_Layer_Mode::COPY, heap);
    // One layer that cannot be stored fails the whole write: in the third case the R_F16 layer
    // would fit, but the SRGBA layer beside it does not.
    EXPECT_FALSE(write_with(qam::image_write_exr, image, out_path("refused.exr"), c.flags));
    qam::image_free(image, heap);
  }
}

// Files of OpenEXR's own writer, with the channels and windows our writer
// never makes.
void write_channels(const std::string& path, const std::vector<std::string>& names, Imath::Box2i window,
                    Imf::Compression compression = Imf::ZIP_COMPRESSION) {
  // The same box serves as display window and data window.
  Imf::Header header(window, window);
  header.compression() = compression;
  for (const std::string& n : names) header.channels().insert(n, Imf::Channel(Imf::HALF));
  // Both corners of the box belong to the window, hence the + 1: {0, 0} to {3, 1} is 4 wide and 2
  // high.
  const int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
  std::vector<std::vector<Imath::half>> planes(names.size(), std::vector<Imath::half>(size_t(w) * h));
  Imf::FrameBuffer fb;
  for (size_t c = 0; c < names.size(); ++c) {
    // Sample i of the channel at position c in names is c * 100 + i. In a 4 x 2 window the third
    // channel holds 200 to 207, so a value tells both its channel and its pixel.
    for (size_t i = 0; i < planes[c].size(); ++i) planes[c][i] = Imath::half(float(c * 100 + i));
    // The frame buffer is addressed with data-window coordinates.
    char* base = reinterpret_cast<char*>(planes[c].data()) -
                 (ptrdiff_t(window.min.y) * w + window.min.x) * ptrdiff_t(sizeof(Imath::half));
    // OpenEXR finds a sample at base + x * xStride + y * yStride. With a width of 4 at the origin,
    // (3, 1) lies 3 * 2 + 1 * 8 = 14 bytes in, which is index 7 of the plane. The slice is matched
    // to the header's channel by name, so the order of names does not matter here.
    fb.insert(names[c], Imf::Slice(Imf::HALF, base, sizeof(Imath::half), sizeof(Imath::half) * size_t(w)));
  }
  // The frame buffer holds bare pointers into planes, which must therefore live until writePixels
  // is done. The file is completed when this object is destroyed on return, so callers may read it
  // straight afterwards.
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(fb);
  file.writePixels(h);
}

// The index counts halves, not pixels: channel k of pixel p in a layer of n channels is p * n + k.
// The layer must have a 16-bit float format and the index must lie inside it, as neither is
// checked.
float half_at(const qam::Image_Layer* layer, size_t index) {
  Imath::half h;
  // The low byte comes first: the bytes 00 3C give 0x3C00, which is 1.0.
  h.setBits(uint16_t(layer->pixels[2 * index] | layer->pixels[2 * index + 1] << 8));
  return float(h);
}

TEST(Exr, ChannelSetsOfOtherWriters) {
  struct Case {
    const char* file;
    std::vector<std::string> channels;
    // Compared only when the file is readable, so the value for only_r_b.exr has no effect.
    Image_Format format;
    bool readable;
    std::vector<std::string> warnings;  // channels no layer takes are named once
  } cases[] = {
      {"only_r_b.exr",
       {"R", "B"},
       Image_Format::R_F16,
       false,
       {"EXR channels not read, no image layer takes them: B, R"}},
      {"rgbaz.exr",
       {"R", "G", "B", "A", "Z"},
       Image_Format::RGBA_F16,
       true,
       {"EXR channels not read, no image layer takes them: Z"}},
      {"rgb_depth.exr",
       {"R", "G", "B", "depth.Z", "N.x"},
       Image_Format::RGB_F16,
       true,
       {"EXR channels not read, no image layer takes them: N.x, depth.Z"}},
      {"luminance.exr", {"Y"}, Image_Format::R_F16, true, {}},
      // A render's passes beside its colour: depth, a normal vector (whose
      // Y is no luminance) and object ids.
      {"render_passes.exr",
       {"R", "G", "B", "A", "depth.Z", "normal.X", "normal.Y", "normal.Z", "objectId"},
       Image_Format::RGBA_F16,
       true,
       {"EXR channels not read, no image layer takes them: depth.Z, normal.X, normal.Y, normal.Z, objectId"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = out_path(c.file);
    write_channels(path, c.channels, Imath::Box2i({0, 0}, {3, 1}));
    // The recorder must exist before the read, or the warnings would be missed.
    test_support::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_exr, path);
    ASSERT_EQ(image != nullptr, c.readable);
    // Checked before the unreadable case leaves the loop, because a refused file must still name
    // the channels that were not taken. The names come in byte order, which puts N.x before
    // depth.Z.
    EXPECT_EQ(log.at_level(Log_Level::WARNING), exr_log_words(path, c.warnings));
    if (!image) continue;
    ASSERT_EQ(image->layers.size(), 1u);
    const qam::Image_Layer* layer = image->layers[0];
    EXPECT_EQ(layer->name, "main");
    EXPECT_EQ(layer->format, c.format);
    // What the image keeps of the warning is shown beside the file's name,
    // so it leaves the name out.
    const auto kept = layer->metadata.find(std::string(qam::METADATA_READ_WARNING));
    // A missing entry is turned into an empty list, so a file without warnings, such as
    // luminance.exr, must have no entry at all.
    EXPECT_EQ(kept != layer->metadata.end() ? std::vector<std::string>{kept->second} : std::vector<std::string>{},
              c.warnings);
    // The channels of the file are sorted by name: A, B, G, R, Z (Z ignored).
    const size_t channels = qam::image_format_info(c.format)->channels;
    for (size_t k = 0; k < channels; ++k) {
      // A one-channel layer takes its samples from the file's first listed channel, which is Y for
      // luminance.exr and not R.
      std::string letter = channels == 1 ? c.channels[0] : std::string(1, "RGBA"[k]);
      // The position in the case's own list is the plane number write_channels used for the
      // values, whatever order the file stores the channels in.
      size_t plane = size_t(std::find(c.channels.begin(), c.channels.end(), letter) - c.channels.begin());
      // Pixel 5 of the 4 x 2 window is x 1, y 1, so the second row is tested. For rgbaz.exr the
      // expected values are 5, 105, 205 and 305.
      EXPECT_EQ(half_at(layer, 5 * channels + k), float(plane * 100 + 5)) << letter;
    }
    qam::image_free(image, heap);
  }
}

TEST(Exr, DataWindowAwayFromTheOriginKeepsRowsInPlace) {
  const std::string path = out_path("window.exr");
  const Imath::Box2i window({2, -3}, {9, 4});
  std::vector<Imf::Rgba> px(64);
  // Red is the pixel's index in row order and green the same plus a half, so each value shows
  // where its pixel came from.
  for (int i = 0; i < 64; ++i) px[size_t(i)] = Imf::Rgba(float(i), float(i) + 0.5f, 0.0f, 1.0f);
  {
    Imf::RgbaOutputFile file(path.c_str(), Imf::Header(window, window), Imf::WRITE_RGBA);
    // The strides count pixels here, not bytes. The offset is -3 * 8 + 2 = -22, so the base lies
    // 22 pixels past the start, and the corner (2, -3) leads back to px[0]. The enclosing block
    // closes the file before it is read.
    file.setFrameBuffer(px.data() - (window.min.y * 8 + window.min.x), 1, 8);
    file.writePixels(8);
  }
  qam::Image* image = read_with(qam::image_read_exr, path);
  ASSERT_NE(image, nullptr);
  const qam::Image_Layer* layer = image->layers[0];
  EXPECT_EQ(layer->size.width, 8u);
  EXPECT_EQ(layer->size.height, 8u);
  // Index 0 must be the corner (2, -3) and index 8 the start of the next row. ASSERT stops at the
  // first wrong pixel instead of reporting all the rest.
  for (size_t i = 0; i < 64; ++i) {
    ASSERT_EQ(half_at(layer, 4 * i), float(i)) << i;
    ASSERT_EQ(half_at(layer, 4 * i + 1), float(i) + 0.5f) << i;
  }
  qam::image_free(image, heap);
}

TEST(Exr, FilesTheCoreCannotDecodeFailCleanly) {
  // Tiled storage, and DWAA compression (the core library of this OpenEXR
  // version decodes neither).
  const std::string scan = out_path("for_tiling.exr"), tiled = out_path("tiled.exr");
  write_channels(scan, {"R", "G", "B"}, Imath::Box2i({0, 0}, {31, 31}));
  Run_Result r = run("exrmaketiled " + scan + " " + tiled);
  // Without this check a failed conversion would leave no tiled file, and the null result below
  // would prove nothing.
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_with(qam::image_read_exr, tiled), nullptr);

  const std::string dwaa = out_path("dwaa.exr");
  write_channels(dwaa, {"R", "G", "B"}, Imath::Box2i({0, 0}, {31, 31}), Imf::DWAA_COMPRESSION);
  EXPECT_EQ(read_with(qam::image_read_exr, dwaa), nullptr);

  const std::string truncated = out_path("truncated.exr");
  write_channels(truncated, {"R"}, Imath::Box2i({0, 0}, {63, 63}));
  std::vector<uint8_t> bytes = file_bytes(truncated);
  // The file is written with the default ZIP compression, which the channel tests read without
  // trouble, so the missing half is what makes this read fail.
  bytes.resize(bytes.size() / 2);
  put_file(truncated, bytes);
  EXPECT_EQ(read_with(qam::image_read_exr, truncated), nullptr);
}

TEST(Exr, PartsJoinedByTheToolReadAsLayers) {
  const std::vector<uint8_t> fire = f16_pattern(4 * 4 * 3, 1.0f), smoke = f16_pattern(4 * 4, 9.0f);
  const std::string a = out_path("join_fire.exr"), b = out_path("join_smoke.exr"), joined = out_path("joined.exr");
  qam::Image* image = qam::image_new("", heap);
  add(image, "fire", Image_Format::RGB_F16, {4, 4}, fire);
  // The flag matters even for a single layer: it puts the name on the part, and that name is what
  // has to survive the joining.
  ASSERT_TRUE(write_with(qam::image_write_exr, image, a, qam::WRITE_FLAG_EXR_PARTS));
  qam::image_free(image, heap);
  image = qam::image_new("", heap);
  add(image, "smoke", Image_Format::R_F16, {4, 4}, smoke);
  ASSERT_TRUE(write_with(qam::image_write_exr, image, b, qam::WRITE_FLAG_EXR_PARTS));
  qam::image_free(image, heap);

  // A file left by an earlier run must not pass for this run's result. Removing a file that does
  // not exist is no error.
  std::filesystem::remove(joined);
  Run_Result r = run("exrmultipart -combine -i " + a + " " + b + " -o " + joined);
  ASSERT_EQ(r.status, 0) << r.output;
  qam::Image* back = read_with(qam::image_read_exr, joined);
  ASSERT_NE(back, nullptr) << header_of(joined);
  auto layers = layers_of(back);
  ASSERT_EQ(layers.size(), 2u) << header_of(joined);
  EXPECT_EQ(layers["fire"].second, fire);
  EXPECT_EQ(layers["smoke"].second, smoke);
  qam::image_free(back, heap);
}

}  // namespace

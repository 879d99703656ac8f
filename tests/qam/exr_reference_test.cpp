// EXR files against OpenEXR's C++ interface: parts of different sizes that
// the library must accept, channel types mixed within a layer, B44 parts
// with float and integer channels, luminance/chroma and luminance/alpha
// files, and files whose headers ask for more pixels than they hold.
#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputPart.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfTiledRgbaFile.h>
#include <openexr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "fake_mount.h"
#include "image_files.h"
#include "qam/read_limits.h"
#include "support/log_recorder.h"
#include "vdb_support.h"

namespace {

using namespace image_files;
using qam::Image_Format;

qam::Image* read_limited(const std::string& path, uint64_t limit) {
  const uint64_t saved = qam::image_read_byte_limit.exchange(limit);
  qam::Image* image = read_with(qam::image_read_exr, path);
  qam::image_read_byte_limit = saved;
  return image;
}

float f32_at(const qam::Image_Layer* layer, size_t index) {
  float f;
  std::memcpy(&f, layer->pixels.data() + 4 * index, 4);
  return f;
}
float f16_at(const qam::Image_Layer* layer, size_t index) {
  Imath::half h;
  h.setBits(uint16_t(layer->pixels[2 * index] | layer->pixels[2 * index + 1] << 8));
  return float(h);
}

// One channel plane of a file written by OpenEXR.
struct Plane {
  std::string name;
  Imf::PixelType type;
  std::vector<float> values;  // w * h
};

void write_planes(const std::string& path, int w, int h, const std::vector<Plane>& planes,
                  Imf::Compression compression) {
  Imf::Header header(w, h);
  header.compression() = compression;
  std::vector<std::vector<char>> storage;
  Imf::FrameBuffer fb;
  for (const Plane& p : planes) {
    header.channels().insert(p.name, Imf::Channel(p.type));
    const size_t e = p.type == Imf::HALF ? 2 : 4;
    std::vector<char>& bytes = storage.emplace_back(p.values.size() * e);
    for (size_t i = 0; i < p.values.size(); ++i) {
      if (p.type == Imf::HALF) {
        Imath::half v(p.values[i]);
        std::memcpy(bytes.data() + 2 * i, &v, 2);
      } else if (p.type == Imf::UINT) {
        const auto v = uint32_t(p.values[i]);
        std::memcpy(bytes.data() + 4 * i, &v, 4);
      } else {
        std::memcpy(bytes.data() + 4 * i, &p.values[i], 4);
      }
    }
    fb.insert(p.name, Imf::Slice(p.type, bytes.data(), e, e * size_t(w)));
  }
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(fb);
  file.writePixels(h);
}

size_t channel_bytes(const std::vector<Plane>& planes) {
  size_t bytes = 0;
  for (const Plane& p : planes) bytes += p.type == Imf::HALF ? 2 : 4;
  return bytes;
}

TEST(Exr_Reference, PartsOfTwoSizesShareOneDisplayWindow) {
  std::vector<float> fire(4 * 3 * 3), smoke(6 * 5);
  for (size_t i = 0; i < fire.size(); ++i) fire[i] = float(i) * 0.5f;
  for (size_t i = 0; i < smoke.size(); ++i) smoke[i] = 1000.0f + float(i);
  qam::Image* image = qam::image_new("", heap);
  qam::image_add_layer(image, "fire", Image_Format::RGB_F32, {4, 3},
                       {reinterpret_cast<uint8_t*>(fire.data()), fire.size() * 4}, qam::Image_Layer_Mode::COPY, heap);
  qam::image_add_layer(image, "smoke", Image_Format::R_F32, {6, 5},
                       {reinterpret_cast<uint8_t*>(smoke.data()), smoke.size() * 4}, qam::Image_Layer_Mode::COPY, heap);
  const std::string path = out_path("parts_two_sizes.exr");
  ASSERT_TRUE(write_with(qam::image_write_exr, image, path, qam::WRITE_FLAG_EXR_PARTS));
  qam::image_free(image, heap);

  Run_Result header = run("exrheader " + path);
  EXPECT_EQ(header.status, 0) << header.output;
  // OpenEXR's C++ interface opens it (it refuses parts whose shared
  // attributes differ) and reads each part in its own data window.
  try {
    Imf::MultiPartInputFile file(path.c_str());
    ASSERT_EQ(file.parts(), 2);
    const std::vector<float>* expected[2] = {&fire, &smoke};
    const int width[2] = {4, 6}, height[2] = {3, 5};
    for (int p = 0; p < 2; ++p) {
      SCOPED_TRACE(p);
      const Imf::Header& h = file.header(p);
      EXPECT_EQ(h.displayWindow(), Imath::Box2i({0, 0}, {5, 4}));
      EXPECT_EQ(h.dataWindow(), Imath::Box2i({0, 0}, {width[p] - 1, height[p] - 1}));
      Imf::InputPart part(file, p);
      const int channels = p == 0 ? 3 : 1;
      std::vector<float> got(size_t(width[p] * height[p] * channels));
      Imf::FrameBuffer fb;
      const char* letters[] = {"R", "G", "B"};
      for (int k = 0; k < channels; ++k)
        fb.insert(letters[k], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(got.data() + k), 4 * size_t(channels),
                                         4 * size_t(channels * width[p])));
      part.setFrameBuffer(fb);
      part.readPixels(0, height[p] - 1);
      EXPECT_EQ(got, *expected[p]);
    }
  } catch (const std::exception& e) {
    FAIL() << "OpenEXR: " << e.what();
  }

  qam::Image* back = read_with(qam::image_read_exr, path);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->layers.size(), 2u);
  EXPECT_EQ(back->layers[1]->size.width, 6u);
  EXPECT_EQ(f32_at(back->layers[1], 29), smoke[29]);
  qam::image_free(back, heap);
}

// Many layers in one part, as a render with its passes is stored: every
// layer reads with its own values, and the file's chunks are read once for
// all of them, not once per layer.
TEST(Exr_Reference, LayersOfOnePartReadInOnePassOverItsChunks) {
  const int w = 24, h = 37;  // ZIP chunks of 16 lines, the last one short
  const int layers = 16;
  auto plane = [&](int seed) {
    std::vector<float> v(size_t(w * h));
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(seed) + float(i % 97) * 0.25f;
    return v;
  };
  std::vector<Plane> planes = {{"R", Imf::HALF, plane(1)}, {"G", Imf::HALF, plane(2)}, {"A", Imf::HALF, plane(3)},
                               {"B", Imf::HALF, plane(4)}};
  for (int l = 0; l < layers; ++l)
    for (const char* letter : {"R", "G", "B"})
      planes.push_back({fmt::format("pass{:02}.{}", l, letter), l % 2 ? Imf::FLOAT : Imf::HALF,
                        plane(100 * (l + 1) + letter[0])});
  const std::string path = out_path("passes.exr");
  write_planes(path, w, h, planes, Imf::ZIP_COMPRESSION);
  const std::vector<uint8_t> bytes = file_bytes(path);

  qio::Context qctx;
  fake::Store store;
  qio::Mount* mount = qio::mount(&qctx, "fake", {qio::Mount_Flag::READ}, &fake::kind,
                                 qio::Mount_Request{{}, static_cast<void*>(&store)});
  ASSERT_NE(mount, nullptr);
  std::shared_ptr<fake::File_Data> file = store.put("passes.exr", bytes);
  qio::Stream* s = qio::stream_open_file_on(&qctx, mount, "passes.exr", {qio::Stream_Flag::READ});
  ASSERT_NE(s, nullptr);
  qam::Context ctx;
  void* object = nullptr;
  const bool read = qam::image_read_exr(&ctx, s, 0, &object);
  qio::stream_close(s);
  qio::unmount(&qctx, mount);
  ASSERT_TRUE(read);
  EXPECT_LT(file->bytes_read, 2 * bytes.size());

  auto* image = static_cast<qam::Image*>(object);
  ASSERT_EQ(image->layers.size(), size_t(layers + 1));
  for (const qam::Image_Layer* layer : image->layers) {
    SCOPED_TRACE(layer->name);
    const bool main = layer->name == "main";
    const size_t channels = main ? 4 : 3;
    ASSERT_EQ(layer->format, main ? Image_Format::RGBA_F16
                             : (layer->name.back() - '0') % 2 ? Image_Format::RGB_F32
                                                               : Image_Format::RGB_F16);
    for (size_t k = 0; k < channels; ++k) {
      const std::string name = main ? std::string(1, "RGBA"[k]) : layer->name + "." + "RGB"[k];
      const auto& want =
          std::find_if(planes.begin(), planes.end(), [&](const Plane& p) { return p.name == name; })->values;
      for (size_t i = 0; i < size_t(w * h); ++i) {
        const size_t at = i * channels + k;
        if (layer->format == Image_Format::RGB_F32)
          ASSERT_EQ(f32_at(layer, at), want[i]) << name << " " << i;
        else
          ASSERT_EQ(f16_at(layer, at), float(Imath::half(want[i]))) << name << " " << i;
      }
    }
  }
  qam::image_free(image, heap);
}

TEST(Exr_Reference, ChannelTypesAndLuminance) {
  const int w = 8, h = 6;
  auto ramp = [&](float base, float step) {
    std::vector<float> v(size_t(w * h));
    for (size_t i = 0; i < v.size(); ++i) v[i] = base + step * float(i);
    return v;
  };
  const std::vector<float> big = ramp(70000.0f, 1000.5f);  // beyond what a half holds
  const std::vector<float> small = ramp(0.25f, 0.125f), alpha = ramp(0.0f, 0.015625f);

  // Mixed types: the layer takes the widest, so float values stay exact.
  const std::string mixed = out_path("mixed_half_float.exr");
  write_planes(mixed, w, h,
               {{"R", Imf::FLOAT, big}, {"G", Imf::FLOAT, small}, {"B", Imf::FLOAT, big}, {"A", Imf::HALF, alpha}},
               Imf::ZIP_COMPRESSION);
  qam::Image* image = read_with(qam::image_read_exr, mixed);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->layers[0]->format, Image_Format::RGBA_F32);
  for (size_t i = 0; i < size_t(w * h); ++i) {
    ASSERT_EQ(f32_at(image->layers[0], 4 * i), big[i]) << i;
    ASSERT_EQ(f32_at(image->layers[0], 4 * i + 1), small[i]) << i;
    ASSERT_EQ(f32_at(image->layers[0], 4 * i + 3), float(Imath::half(alpha[i]))) << i;
  }
  qam::image_free(image, heap);

  // Luminance with alpha reads as grey and alpha.
  const std::string ya = out_path("luminance_alpha.exr");
  write_planes(ya, w, h, {{"Y", Imf::HALF, small}, {"A", Imf::HALF, alpha}}, Imf::PIZ_COMPRESSION);
  image = read_with(qam::image_read_exr, ya);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->layers[0]->format, Image_Format::RG_F16);
  for (size_t i = 0; i < size_t(w * h); ++i) {
    ASSERT_EQ(f16_at(image->layers[0], 2 * i), small[i]) << i;
    ASSERT_EQ(f16_at(image->layers[0], 2 * i + 1), float(Imath::half(alpha[i]))) << i;
  }
  qam::image_free(image, heap);
}

// A scanline file of the named channels, ZIP compressed, written by
// OpenEXR: RY and BY sampled 2 x 2, channels ending in Z as 32-bit reals
// when `float_depth`, the rest halves, each sample value(channel, pixel).
void write_channels(const std::string& path, int w, int h, const std::vector<const char*>& channels, bool float_depth,
                    const std::function<float(std::string_view, size_t)>& value) {
  Imf::Header header(w, h);
  header.compression() = Imf::ZIP_COMPRESSION;
  Imf::FrameBuffer fb;
  std::vector<std::vector<char>> planes;
  for (const char* name : channels) {
    const std::string_view n(name);
    const int s = n == "RY" || n == "BY" ? 2 : 1;
    const Imf::PixelType type = float_depth && n.ends_with("Z") ? Imf::FLOAT : Imf::HALF;
    const size_t e = type == Imf::HALF ? 2 : 4;
    header.channels().insert(name, Imf::Channel(type, s, s));
    std::vector<char>& bytes = planes.emplace_back(size_t(w * h) * e);
    for (size_t i = 0; i < size_t(w * h); ++i) {
      const float v = value(n, i);
      const Imath::half half(v);
      std::memcpy(bytes.data() + e * i, e == 2 ? static_cast<const void*>(&half) : &v, e);
    }
    fb.insert(name, Imf::Slice(type, bytes.data(), e, e * size_t(w / s), s, s));
  }
  Imf::OutputFile out(path.c_str(), header);
  out.setFrameBuffer(fb);
  out.writePixels(h);
}

// A depth channel beside luminance is depth, as beside R, G, B: the grey,
// grey-alpha or luminance/chroma layer reads as OpenEXR's RGBA interface
// reads it and the warning names Z. X beside Y, or a layer named for
// vectors, makes Y a coordinate.
TEST(Exr_Reference, DepthBesideLuminanceIsNotAVector) {
  const int w = 8, h = 6;
  struct Case {
    const char* file;
    std::vector<const char*> channels;  // RY and BY are sampled 2 x 2
    Image_Format format;                // of the first layer; R_F16 with no layer expected: refused
    size_t layers;
    const char* unread;
  } cases[] = {
      {"y_z.exr", {"Y", "Z"}, Image_Format::R_F16, 1, "Z"},
      {"ya_z.exr", {"Y", "A", "Z"}, Image_Format::RG_F16, 1, "Z"},
      {"yc_z.exr", {"Y", "RY", "BY", "Z"}, Image_Format::RGB_F16, 1, "Z"},
      {"yca_z.exr", {"Y", "RY", "BY", "A", "Z"}, Image_Format::RGBA_F16, 1, "Z"},
      {"rgb_named_vector.exr", {"R", "G", "B", "N.Y", "N.Z"}, Image_Format::RGB_F16, 1, "N.Y, N.Z"},
      {"rgb_xyz.exr", {"R", "G", "B", "P.X", "P.Y", "P.Z"}, Image_Format::RGB_F16, 1, "P.X, P.Y, P.Z"},
      {"xyz.exr", {"X", "Y", "Z"}, Image_Format::R_F16, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = out_path(c.file);
    write_channels(path, w, h, c.channels, true, [](std::string_view n, size_t i) {
      return n == "RY"   ? 0.3f * std::sin(float(i))
             : n == "BY" ? -0.2f * std::cos(float(i) * 0.7f)
             : n == "Z"  ? 100.0f + 3.5f * float(i)
                         : 0.1f + 0.02f * float(i) + 0.001f * float(n[0]);
    });
    vdb_test::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_exr, path);
    if (c.layers == 0) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->layers.size(), c.layers);
    const qam::Image_Layer* layer = image->layers[0];
    ASSERT_EQ(layer->format, c.format);
    EXPECT_EQ(log.at_level(Log_Level::WARNING),
              exr_log_words(path, {std::string("EXR channels not read, no image layer takes them: ") + c.unread}));
    std::vector<Imf::Rgba> reference(size_t(w * h));
    Imf::RgbaInputFile in(path.c_str());
    in.setFrameBuffer(reference.data(), 1, size_t(w));
    in.readPixels(0, h - 1);
    const size_t channels = qam::image_format_info(layer->format)->channels;
    for (size_t i = 0; i < reference.size(); ++i) {
      const Imf::Rgba& r = reference[i];
      const float want[4] = {r.r, channels == 2 ? r.a : r.g, r.b, r.a};
      for (size_t k = 0; k < channels; ++k)
        ASSERT_EQ(f16_at(layer, channels * i + k), want[k]) << "pixel " << i << " component " << k;
    }
    qam::image_free(image, heap);
  }
}

// Channels as compositing files hold them, written by OpenEXR: a Y beside X
// is a vector's coordinate whatever its layer is named (2-D motion vectors
// mv.X, mv.Y and flow.X, flow.Y, positions P.X, P.Y, P.Z, a main layer of
// X and Y), and no grey layer is made of it; Y alone or beside its chroma,
// alpha, depth or a channel of its own kind (a matte, an id, a mask) is a
// luminance, read as OpenEXR's RGBA interface reads it.
TEST(Exr_Reference, YBesideXIsAVectorAndElseALuminance) {
  const int w = 8, h = 6;
  auto value = [](std::string_view name, size_t i) {
    const std::string_view letter = name.substr(name.rfind('.') + 1);
    return letter == "RY"  ? 0.3f * std::sin(float(i))
           : letter == "BY" ? -0.2f * std::cos(float(i) * 0.7f)
           : letter == "Z"  ? 100.0f + 3.5f * float(i)
                            : 0.1f + 0.02f * float(i) + 0.001f * float(name[0]) + 0.01f * float(letter[0]);
  };
  struct Case {
    const char* file;
    std::vector<const char*> channels;  // RY and BY are sampled 2 x 2
    bool luminance;                     // the one layer reads as OpenEXR's RGBA interface reads it
    Image_Format format;                // of the one layer made; R_F16 with `refused`
    const char* unread;                 // the warning's list, or none
    bool refused = false;               // no layer at all
  } cases[] = {
      {"rgb_mv.exr", {"R", "G", "B", "mv.X", "mv.Y"}, false, Image_Format::RGB_F16, "mv.X, mv.Y"},
      {"rgb_flow.exr", {"R", "G", "B", "flow.X", "flow.Y"}, false, Image_Format::RGB_F16, "flow.X, flow.Y"},
      {"rgb_p.exr", {"R", "G", "B", "P.X", "P.Y", "P.Z"}, false, Image_Format::RGB_F16, "P.X, P.Y, P.Z"},
      {"xy.exr", {"X", "Y"}, false, Image_Format::R_F16, nullptr, true},
      {"y.exr", {"Y"}, true, Image_Format::R_F16, nullptr},
      {"ya.exr", {"Y", "A"}, true, Image_Format::RG_F16, nullptr},
      {"yc.exr", {"Y", "RY", "BY"}, true, Image_Format::RGB_F16, nullptr},
      {"y_depth.exr", {"Y", "Z"}, true, Image_Format::R_F16, "Z"},
      // Y beside a channel of another kind is still a luminance; that
      // channel is named as not read.
      {"y_matte.exr", {"Y", "matte"}, true, Image_Format::R_F16, "matte"},
      {"ya_id.exr", {"Y", "A", "id"}, true, Image_Format::RG_F16, "id"},
      {"yc_mask.exr", {"Y", "RY", "BY", "mask"}, true, Image_Format::RGB_F16, "mask"},
      // Beside R, G and B the colour is the picture and Y is not read.
      {"rgb_y.exr", {"R", "G", "B", "Y"}, false, Image_Format::RGB_F16, "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = out_path(c.file);
    write_channels(path, w, h, c.channels, false, value);
    vdb_test::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_exr, path);
    if (c.refused) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->layers.size(), 1u) << "a layer was made of " << image->layers.back()->name;
    const qam::Image_Layer* layer = image->layers[0];
    EXPECT_EQ(layer->name, "main");
    ASSERT_EQ(layer->format, c.format);
    const std::vector<std::string> warned =
        c.unread ? std::vector<std::string>{std::string("EXR channels not read, no image layer takes them: ") + c.unread}
                 : std::vector<std::string>{};
    EXPECT_EQ(log.at_level(Log_Level::WARNING), exr_log_words(path, warned));
    const size_t channels = qam::image_format_info(layer->format)->channels;
    std::vector<Imf::Rgba> reference(size_t(w * h));
    if (c.luminance) {
      Imf::RgbaInputFile in(path.c_str());
      in.setFrameBuffer(reference.data(), 1, size_t(w));
      in.readPixels(0, h - 1);
    }
    for (size_t i = 0; i < reference.size(); ++i) {
      const Imf::Rgba& r = reference[i];
      const float want[4] = {
          c.luminance ? float(r.r) : float(Imath::half(value("R", i))),
          c.luminance ? float(channels == 2 ? r.a : r.g) : float(Imath::half(value("G", i))),
          c.luminance ? float(r.b) : float(Imath::half(value("B", i))),
          float(r.a),
      };
      for (size_t k = 0; k < channels; ++k)
        ASSERT_EQ(f16_at(layer, channels * i + k), want[k]) << "pixel " << i << " component " << k;
    }
    qam::image_free(image, heap);
  }
}

// A file the library refuses is said once in the log, with the file's name
// and the library's reason, and nothing reaches standard error: a file cut
// short within its header, one cut within its pixels, and a two-part
// file whose second part holds deep data.
TEST(Exr_Reference, RefusedFilesAreSaidOnceInTheLogWithTheirName) {
  const int w = 16, h = 8;
  const std::string whole = out_path("refused_whole.exr");
  std::vector<Imf::Rgba> px(size_t(w * h), Imf::Rgba(0.5f, 0.25f, 0.125f, 1.0f));
  {
    Imf::Header header(w, h);
    header.compression() = Imf::NO_COMPRESSION;
    Imf::RgbaOutputFile out(whole.c_str(), header, Imf::WRITE_RGBA);
    out.setFrameBuffer(px.data(), 1, size_t(w));
    out.writePixels(h);
  }
  const std::vector<uint8_t> bytes = file_bytes(whole);
  ASSERT_GT(bytes.size(), 400u);
  const std::string deep = out_path("refused_deep_second_part.exr");
  {
    Imf::Header headers[2] = {Imf::Header(w, h), Imf::Header(w, h)};
    headers[0].setName("flat");
    headers[0].setType(Imf::SCANLINEIMAGE);
    headers[0].channels().insert("R", Imf::Channel(Imf::HALF));
    headers[1].setName("deep");
    headers[1].setType(Imf::DEEPSCANLINE);
    headers[1].compression() = Imf::ZIPS_COMPRESSION;
    headers[1].channels().insert("Z", Imf::Channel(Imf::FLOAT));
    Imf::MultiPartOutputFile file(deep.c_str(), headers, 2);
    std::vector<Imath::half> red(size_t(w * h), Imath::half(0.5f));
    Imf::OutputPart flat(file, 0);
    Imf::FrameBuffer fb;
    fb.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(red.data()), 2, 2 * size_t(w)));
    flat.setFrameBuffer(fb);
    flat.writePixels(h);
    std::vector<uint32_t> counts(size_t(w * h), 0);
    std::vector<float*> samples(size_t(w * h), nullptr);
    Imf::DeepScanLineOutputPart part(file, 1);
    Imf::DeepFrameBuffer dfb;
    dfb.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), 4, 4 * size_t(w)));
    dfb.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(samples.data()), sizeof(float*),
                                   sizeof(float*) * size_t(w), sizeof(float)));
    part.setFrameBuffer(dfb);
    part.writePixels(h);
  }
  struct Case {
    const char* file;
    size_t keep;         // bytes of the whole file kept; 0: the deep file
    const char* starts;  // the one error line begins so, after the file's name
  } cases[] = {
      {"cut_100.exr", 100, "cannot be read: "},
      {"cut_in_pixels.exr", bytes.size() - 200, nullptr},
      {"refused_deep_second_part.exr", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = c.keep == 0 ? deep : out_path(c.file);
    if (c.keep != 0) put_file(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(c.keep)));
    vdb_test::Log_Recorder log;
    testing::internal::CaptureStderr();
    qam::Image* image = read_with(qam::image_read_exr, path);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(image, nullptr);
    if (image != nullptr) qam::image_free(image, heap);
    EXPECT_EQ(printed, "");
    const std::vector<std::string> errors = log.errors();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    const std::string named = "EXR file '" + path + "' ";
    EXPECT_EQ(errors[0].substr(0, named.size()), named);
    if (c.starts != nullptr) {
      const std::string begins = named + c.starts;
      EXPECT_EQ(errors[0].substr(0, begins.size()), begins);
      EXPECT_GT(errors[0].size(), begins.size()) << "no reason given";
    }
  }
}

// Storage the reader does not decode is refused with a message that names
// the file and what it uses, as OpenEXR writes such files.
TEST(Exr_Reference, TiledAndDwaFilesAreRefusedByName) {
  const int w = 16, h = 16;
  std::vector<Imf::Rgba> px(size_t(w * h), Imf::Rgba(0.5f, 0.25f, 0.125f, 1.0f));
  struct Case {
    const char* file;
    bool tiled;
    Imf::LevelMode levels;
    Imf::Compression compression;
    const char* uses;
  } cases[] = {
      {"tiled.exr", true, Imf::ONE_LEVEL, Imf::ZIP_COMPRESSION, "tiled storage"},
      {"mipmapped.exr", true, Imf::MIPMAP_LEVELS, Imf::ZIP_COMPRESSION, "tiled storage with mipmap levels"},
      {"ripmapped.exr", true, Imf::RIPMAP_LEVELS, Imf::PIZ_COMPRESSION, "tiled storage with ripmap levels"},
      {"dwaa.exr", false, Imf::ONE_LEVEL, Imf::DWAA_COMPRESSION, "DWAA compression"},
      {"dwab.exr", false, Imf::ONE_LEVEL, Imf::DWAB_COMPRESSION, "DWAB compression"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = out_path(c.file);
    Imf::Header header(w, h);
    header.compression() = c.compression;
    if (c.tiled) {
      Imf::TiledRgbaOutputFile out(path.c_str(), header, Imf::WRITE_RGBA, 8, 8, c.levels);
      out.setFrameBuffer(px.data(), 1, size_t(w));
      for (int ly = 0; ly < out.numYLevels(); ++ly)
        for (int lx = 0; lx < out.numXLevels(); ++lx)
          if (c.levels == Imf::RIPMAP_LEVELS || lx == ly)
            out.writeTiles(0, out.numXTiles(lx) - 1, 0, out.numYTiles(ly) - 1, lx, ly);
    } else {
      Imf::RgbaOutputFile out(path.c_str(), header, Imf::WRITE_RGBA);
      out.setFrameBuffer(px.data(), 1, size_t(w));
      out.writePixels(h);
    }
    vdb_test::Log_Recorder log;
    EXPECT_EQ(read_with(qam::image_read_exr, path), nullptr);
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{fmt::format("EXR file '{}' uses {}, which is not read", path, c.uses)});
  }
}

// PIZ chunks decode value-exact from files OpenEXR wrote: smooth images
// whose chunks pack, with few distinct values and with over 2^14 of them
// (which switch the wavelet to its modulo-2^16 form), odd sizes with a
// short last chunk, channels of two sizes in one chunk, noise stored as it
// is, and a flat image whose chunks hold no value besides 0.
TEST(Exr_Reference, PizFilesReadValueExact) {
  auto values = [](int w, int h, uint32_t seed, int distinct) {
    std::vector<float> v(size_t(w * h));
    uint32_t x = seed;
    for (float& f : v) {
      x = x * 1664525u + 1013904223u;
      f = float(int(x >> 8) % distinct - distinct / 2) * 0.37f;
    }
    return v;
  };
  // Slopes that pack well, so that chunks go through the Huffman and
  // wavelet stages (noise is stored as it is): `step` apart along a line,
  // `step` x `rise` from line to line, starting at `base`.
  auto slope = [](int w, int h, float base, float step, int rise) {
    std::vector<float> v(size_t(w * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v[size_t(y * w + x)] = base + step * float(x + y * rise);
    return v;
  };
  // A smooth climb through the 16 binades from 2^-14 to 4 (every half
  // of them, given enough pixels), times `sign`.
  auto climb = [](int w, int h, float sign) {
    std::vector<float> v(size_t(w * h));
    for (size_t i = 0; i < v.size(); ++i) v[i] = sign * std::exp2(-14.0f + 16.0f * float(i) / float(v.size()));
    return v;
  };
  struct Row {
    const char* name;
    int w, h;
    std::vector<Plane> planes;
    Image_Format format;
    bool packs = false;  // every chunk packs: the file is smaller than its values
  } rows[] = {
      // Few values: the wavelet's signed 16-bit form.
      {"half RGBA slopes, few values",
       203,
       70,
       {{"R", Imf::HALF, slope(203, 70, 0.0f, 0.25f, 1)},
        {"G", Imf::HALF, slope(203, 70, 1.0f, 0.125f, 0)},
        {"B", Imf::HALF, slope(203, 70, -3.0f, 0.5f, 2)},
        {"A", Imf::HALF, std::vector<float>(203 * 70, 1.0f)}},
       Image_Format::RGBA_F16,
       true},
      // Over 2^14 distinct values in a chunk: its modulo-2^16 form.
      {"half RGBA slopes, many values",
       1031,
       40,
       {{"R", Imf::HALF, climb(1031, 40, 1.0f)},
        {"G", Imf::HALF, climb(1031, 40, -1.0f)},
        {"B", Imf::HALF, slope(1031, 40, 100.0f, 0.0625f, 3)},
        {"A", Imf::HALF, slope(1031, 40, 0.5f, 1.0f / 65536, 7)}},
       Image_Format::RGBA_F16,
       true},
      {"float RGB slopes",
       97,
       65,
       {{"R", Imf::FLOAT, slope(97, 65, 0.0f, 0.5f, 1)},
        {"G", Imf::FLOAT, slope(97, 65, 10.0f, 0.25f, 97)},
        {"B", Imf::FLOAT, slope(97, 65, -1.0f, 1.0f, 0)}},
       Image_Format::RGB_F32,
       true},
      {"half RGBA, odd size",
       67,
       45,
       {{"R", Imf::HALF, values(67, 45, 1, 40000)},
        {"G", Imf::HALF, values(67, 45, 2, 300)},
        {"B", Imf::HALF, values(67, 45, 3, 7)},
        {"A", Imf::HALF, values(67, 45, 4, 2)}},
       Image_Format::RGBA_F16},
      {"float RGB with half A",
       33,
       70,
       {{"R", Imf::FLOAT, values(33, 70, 5, 100000)},
        {"G", Imf::FLOAT, values(33, 70, 6, 50)},
        {"B", Imf::FLOAT, values(33, 70, 7, 3)},
        {"A", Imf::HALF, values(33, 70, 8, 1000)}},
       Image_Format::RGBA_F32},
      {"float RGBA",
       29,
       35,
       {{"R", Imf::FLOAT, values(29, 35, 9, 70000)},
        {"G", Imf::FLOAT, values(29, 35, 10, 20)},
        {"B", Imf::FLOAT, values(29, 35, 11, 900)},
        {"A", Imf::FLOAT, values(29, 35, 12, 2)}},
       Image_Format::RGBA_F32},
      {"half RGB, pixels of three",
       53,
       41,
       {{"R", Imf::HALF, values(53, 41, 17, 5000)},
        {"G", Imf::HALF, values(53, 41, 18, 60)},
        {"B", Imf::HALF, values(53, 41, 19, 9)}},
       Image_Format::RGB_F16},
      // Values too scattered to pack: chunks stored as they are.
      {"noise",
       31,
       37,
       {{"R", Imf::HALF, values(31, 37, 13, 60000)},
        {"G", Imf::HALF, values(31, 37, 14, 60000)},
        {"B", Imf::HALF, values(31, 37, 15, 60000)},
        {"A", Imf::HALF, values(31, 37, 16, 60000)}},
       Image_Format::RGBA_F16},
      {"flat zero",
       40,
       33,
       {{"R", Imf::HALF, std::vector<float>(40 * 33, 0.0f)},
        {"G", Imf::HALF, std::vector<float>(40 * 33, 0.0f)},
        {"B", Imf::HALF, std::vector<float>(40 * 33, 0.0f)}},
       Image_Format::RGB_F16},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = out_path("piz.exr");
    write_planes(path, r.w, r.h, r.planes, Imf::PIZ_COMPRESSION);
    qam::Image* image = read_with(qam::image_read_exr, path);
    ASSERT_NE(image, nullptr);
    const qam::Image_Layer* layer = image->layers[0];
    ASSERT_EQ(layer->format, r.format);
    const bool f32 = r.format == Image_Format::RGBA_F32 || r.format == Image_Format::RGB_F32;
    if (r.packs) {
      EXPECT_LT(std::filesystem::file_size(path), uintmax_t(r.w * r.h) * channel_bytes(r.planes))
          << "the chunks were stored as they are";
    }
    if (std::string_view(r.name) == "noise") {
      // The case is only worth its name while some chunk is stored as is.
      EXPECT_GT(std::filesystem::file_size(path), uintmax_t(r.w * r.h * 8)) << "the chunks packed after all";
    }
    const size_t channels = r.planes.size();
    // Planes are given in R, G, B, A order, as the layer stores them.
    for (size_t c = 0; c < channels; ++c)
      for (size_t i = 0; i < size_t(r.w * r.h); ++i) {
        const float stored =
            r.planes[c].type == Imf::HALF ? float(Imath::half(r.planes[c].values[i])) : r.planes[c].values[i];
        const float got = f32 ? f32_at(layer, channels * i + c) : f16_at(layer, channels * i + c);
        ASSERT_EQ(got, stored) << "channel " << c << " pixel " << i;
      }
    qam::image_free(image, heap);
  }
}

// B44 packs the 4x4 blocks of its half channels and keeps float and
// integer channels beside them as they are: every channel of such a part
// reads as OpenEXR's C++ interface reads it (the halves with B44's losses,
// the others exact). Each picture is read at a size whose chunks pack (13 x
// 37: two chunks of 32 lines, the second short; 16 x 8) and at one too
// small to pack, whose chunk is stored as it is (3 x 2).
TEST(Exr_Reference, B44PartsWithFloatAndIntegerChannelsReadAsOpenExrReadsThem) {
  struct Layer {
    const char* name;
    Image_Format format;
    std::vector<const char*> channels;  // the file's channel of each component
  };
  struct Row {
    const char* what;
    std::vector<std::pair<const char*, Imf::PixelType>> channels;
    std::vector<Layer> layers;
  } rows[] = {
      {"half RGB and a float channel of another layer",
       {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"extra.B", Imf::FLOAT}},
       {{"main", Image_Format::RGB_F16, {"R", "G", "B"}}, {"extra", Image_Format::R_F32, {"extra.B"}}}},
      {"a float channel in a layer of halves",
       {{"R", Imf::FLOAT}, {"G", Imf::HALF}, {"B", Imf::HALF}},
       {{"main", Image_Format::RGB_F32, {"R", "G", "B"}}}},
      {"half RGBA and an integer layer",
       {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}, {"id.R", Imf::UINT}},
       {{"main", Image_Format::RGBA_F16, {"R", "G", "B", "A"}}, {"id", Image_Format::R_U32, {"id.R"}}}},
  };
  // Smooth ramps with a flat corner (which B44A packs in 3 bytes); floats
  // and integers beyond what a half holds.
  auto values = [](int w, int h, Imf::PixelType type, int seed) {
    std::vector<float> v(size_t(w * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float ramp = 0.25f * float(seed) + 0.03f * float(x) - 0.02f * float(y);
        const bool flat = x < 4 && y < 4;
        v[size_t(y * w + x)] = type == Imf::UINT    ? float(70001 + 3 * (y * w + x) + seed)
                               : type == Imf::FLOAT ? 70000.0f + 1.25f * float(y * w + x) + float(seed)
                               : flat               ? 0.5f
                                                    : ramp;
      }
    return v;
  };
  const std::pair<int, int> sizes[] = {{13, 37}, {16, 8}, {3, 2}};
  for (Imf::Compression compression : {Imf::B44_COMPRESSION, Imf::B44A_COMPRESSION})
    for (const Row& r : rows)
      for (auto [w, h] : sizes) {
        SCOPED_TRACE(
            fmt::format("{}, {}, {} x {}", r.what, compression == Imf::B44_COMPRESSION ? "B44" : "B44A", w, h));
        std::vector<Plane> planes;
        for (const auto& [name, type] : r.channels)
          planes.push_back({name, type, values(w, h, type, int(planes.size()) + 1)});
        const std::string path = out_path("b44_mixed.exr");
        write_planes(path, w, h, planes, compression);
        vdb_test::Log_Recorder log;
        qam::Image* image = read_with(qam::image_read_exr, path);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(log.errors(), std::vector<std::string>{});
        EXPECT_EQ(log.at_level(Log_Level::WARNING), std::vector<std::string>{});
        ASSERT_EQ(image->layers.size(), r.layers.size());
        for (size_t l = 0; l < r.layers.size(); ++l) {
          const Layer& want = r.layers[l];
          const qam::Image_Layer* layer = image->layers[l];
          SCOPED_TRACE(want.name);
          EXPECT_EQ(layer->name, want.name);
          ASSERT_EQ(layer->format, want.format);
          ASSERT_EQ(layer->size.width, uint32_t(w));
          ASSERT_EQ(layer->size.height, uint32_t(h));
          // OpenEXR reads the same channels into pixels of the layer's type.
          const Imf::PixelType type = want.format == Image_Format::RGB_F16 || want.format == Image_Format::RGBA_F16
                                          ? Imf::HALF
                                      : want.format == Image_Format::R_U32 ? Imf::UINT
                                                                           : Imf::FLOAT;
          const size_t e = type == Imf::HALF ? 2 : 4, pixel = e * want.channels.size();
          std::vector<uint8_t> reference(pixel * size_t(w * h));
          Imf::InputFile in(path.c_str());
          Imf::FrameBuffer fb;
          for (size_t k = 0; k < want.channels.size(); ++k)
            fb.insert(want.channels[k],
                      Imf::Slice(type, reinterpret_cast<char*>(reference.data() + e * k), pixel, pixel * size_t(w)));
          in.setFrameBuffer(fb);
          in.readPixels(0, h - 1);
          EXPECT_EQ(pixels_of(layer), reference);
          // Float and integer channels come back exactly as written.
          for (size_t k = 0; k < want.channels.size(); ++k) {
            const Plane& plane =
                *std::find_if(planes.begin(), planes.end(), [&](const Plane& p) { return p.name == want.channels[k]; });
            if (plane.type == Imf::HALF) continue;
            for (size_t i = 0; i < size_t(w * h); ++i) {
              const size_t at = 4 * (i * want.channels.size() + k);
              float f;
              uint32_t u;
              std::memcpy(&f, layer->pixels.data() + at, 4);
              std::memcpy(&u, layer->pixels.data() + at, 4);
              ASSERT_EQ(plane.type == Imf::UINT ? float(u) : f, plane.values[i]) << want.channels[k] << " " << i;
            }
          }
        }
        qam::image_free(image, heap);
      }
}

// A plate's pixels: smooth ramps with a saturated block and a hard vertical
// edge, over the data window's own columns and lines.
std::vector<Imf::Rgba> plate_pixels(int w, int h) {
  std::vector<Imf::Rgba> px(size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool block = x % 11 < 4 && y % 9 < 5;
      const bool edge = x >= w / 2;
      px[size_t(y * w + x)] = Imf::Rgba(block ? 2.0f : 0.2f + 0.02f * float(x), edge ? 0.05f : 0.5f + 0.01f * float(y),
                                        block ? 0.0f : 0.8f - 0.01f * float(x + y), 0.25f + 0.01f * float(x));
    }
  return px;
}

// Luminance/chroma files read as RGB through the file's chromaticities,
// exactly as OpenEXR's RGBA interface reads them (the same reconstruction
// filters and desaturation), here on sharp edges, where a simpler filter
// strays, and at several sizes (OpenEXR's writer takes only even ones).
TEST(Exr_Reference, LuminanceChromaReadsAsOpenExrReadsIt) {
  struct Case {
    const char* file;
    int w, h;
    Imf::RgbaChannels channels;
    bool own_chromaticities;
    Image_Format format;
  } cases[] = {
      {"yc.exr", 32, 24, Imf::WRITE_YC, false, Image_Format::RGB_F16},
      {"yca.exr", 32, 24, Imf::WRITE_YCA, false, Image_Format::RGBA_F16},
      {"yc_p3.exr", 32, 24, Imf::WRITE_YC, true, Image_Format::RGB_F16},
      {"yc_tall.exr", 6, 70, Imf::WRITE_YC, false, Image_Format::RGB_F16},
      {"yc_wide.exr", 38, 30, Imf::WRITE_YC, false, Image_Format::RGB_F16},
      {"yc_tiny.exr", 2, 2, Imf::WRITE_YCA, false, Image_Format::RGBA_F16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int w = c.w, h = c.h;
    std::vector<Imf::Rgba> px = plate_pixels(w, h);
    const std::string path = out_path(c.file);
    {
      Imf::Header header(w, h);
      if (c.own_chromaticities)
        Imf::addChromaticities(
            header, Imf::Chromaticities({0.680f, 0.320f}, {0.265f, 0.690f}, {0.150f, 0.060f}, {0.3127f, 0.3290f}));
      Imf::RgbaOutputFile out(path.c_str(), header, c.channels);
      out.setFrameBuffer(px.data(), 1, size_t(w));
      out.writePixels(h);
    }
    std::vector<Imf::Rgba> reference(size_t(w * h));
    {
      Imf::RgbaInputFile in(path.c_str());
      in.setFrameBuffer(reference.data(), 1, size_t(w));
      in.readPixels(0, h - 1);
    }
    qam::Image* image = read_with(qam::image_read_exr, path);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->layers.size(), 1u);
    const qam::Image_Layer* layer = image->layers[0];
    ASSERT_EQ(layer->format, c.format);
    const size_t channels = c.format == Image_Format::RGBA_F16 ? 4 : 3;
    size_t differences = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      const float want[4] = {reference[i].r, reference[i].g, reference[i].b, reference[i].a};
      for (size_t k = 0; k < channels; ++k)
        if (f16_at(layer, channels * i + k) != want[k] && ++differences <= 5)
          ADD_FAILURE() << "pixel " << i % size_t(w) << ", " << i / size_t(w) << " component " << k << ": "
                        << f16_at(layer, channels * i + k) << ", OpenEXR " << want[k];
    }
    EXPECT_EQ(differences, 0u);
    qam::image_free(image, heap);
  }
}

// Writes the plate through OpenEXR's RGBA interface, the way compositing
// applications write theirs.
void write_rgba_plate(const std::string& path, const Imath::Box2i& window, Imf::RgbaChannels channels,
                      Imf::Compression compression) {
  const int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
  const std::vector<Imf::Rgba> px = plate_pixels(w, h);
  Imf::Header header(Imath::Box2i({-8, -8}, {40, 80}), window);
  header.compression() = compression;
  Imf::RgbaOutputFile out(path.c_str(), header, channels);
  out.setFrameBuffer(px.data() - window.min.x - ptrdiff_t(window.min.y) * w, 1, size_t(w));
  out.writePixels(h);
}

// How many components of the layer differ from what OpenEXR's RGBA
// interface reads of the file, `members` naming the Rgba member each
// component is compared with; the first few are reported.
size_t differences_from_rgba_interface(const qam::Image_Layer& layer, const std::string& path,
                                       std::string_view members) {
  Imf::RgbaInputFile in(path.c_str());
  const Imath::Box2i window = in.dataWindow();
  const int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
  EXPECT_EQ(layer.size.width, uint32_t(w));
  EXPECT_EQ(layer.size.height, uint32_t(h));
  if (layer.size.width != uint32_t(w) || layer.size.height != uint32_t(h)) return size_t(w * h);
  std::vector<Imf::Rgba> reference(size_t(w * h));
  in.setFrameBuffer(reference.data() - window.min.x - ptrdiff_t(window.min.y) * w, 1, size_t(w));
  in.readPixels(window.min.y, window.max.y);
  const size_t channels = members.size();
  EXPECT_EQ(size_t(qam::image_format_info(layer.format)->channels), channels);
  size_t differences = 0;
  for (size_t i = 0; i < reference.size(); ++i)
    for (size_t k = 0; k < channels; ++k) {
      const Imf::Rgba& r = reference[i];
      const char m = members[k];
      const float want = m == 'R' ? r.r : m == 'G' ? r.g : m == 'B' ? r.b : r.a;
      const float got = f16_at(&layer, channels * i + k);
      if (got != want && ++differences <= 5)
        ADD_FAILURE() << "pixel " << i % size_t(w) << ", " << i / size_t(w) << " component " << k << ": " << got
                      << ", OpenEXR " << want;
    }
  return differences;
}

// What the log says beyond information: nothing, of a plate read whole.
std::vector<std::string> warnings_and_errors(const vdb_test::Log_Recorder& log) {
  std::vector<std::string> said;
  for (const vdb_test::Log_Recorder::Line& line : log.lines)
    if (line.level >= Log_Level::WARNING) said.push_back(line.text);
  return said;
}

// Every compression of scanline files that the reader decodes; PXR24 keeps
// halves exact.
constexpr struct {
  Imf::Compression compression;
  bool lossless;
} COMPRESSIONS[] = {{Imf::NO_COMPRESSION, true},   {Imf::RLE_COMPRESSION, true},  {Imf::ZIPS_COMPRESSION, true},
                    {Imf::ZIP_COMPRESSION, true},  {Imf::PIZ_COMPRESSION, true},  {Imf::PXR24_COMPRESSION, true},
                    {Imf::B44_COMPRESSION, false}, {Imf::B44A_COMPRESSION, false}};

std::string compression_name(Imf::Compression c) {
  static const char* const NAMES[] = {"none", "RLE", "ZIPS", "ZIP", "PIZ", "PXR24", "B44", "B44A"};
  return size_t(c) < std::size(NAMES) ? NAMES[size_t(c)] : "other";
}

// Luminance/chroma plates in every compression OpenEXR writes them with:
// chunks of one line (none, RLE, ZIPS), which hold chroma every other line,
// of 16 (ZIP, PXR24) and of 32 lines (PIZ, B44, B44A), the last one short;
// data windows away from the display window's origin. Each reads exactly
// as OpenEXR's RGBA interface reads it, and a plate gives the same bytes
// whatever its lossless compression.
TEST(Exr_Reference, LuminanceChromaReadsAlikeInEveryCompression) {
  struct Plate {
    const char* name;
    Imath::Box2i window;
    Imf::RgbaChannels channels;
    Image_Format format;
    const char* members;
  } plates[] = {
      {"yc", {{0, 0}, {9, 5}}, Imf::WRITE_YC, Image_Format::RGB_F16, "RGB"},
      {"yca", {{0, 0}, {9, 5}}, Imf::WRITE_YCA, Image_Format::RGBA_F16, "RGBA"},
      {"yc_tall", {{0, 0}, {5, 69}}, Imf::WRITE_YC, Image_Format::RGB_F16, "RGB"},
      {"yca_moved", {{-4, -6}, {7, 33}}, Imf::WRITE_YCA, Image_Format::RGBA_F16, "RGBA"},
      // Too small for B44 to pack: its chunk is stored as it is.
      {"yc_two_lines", {{2, 4}, {5, 5}}, Imf::WRITE_YC, Image_Format::RGB_F16, "RGB"},
  };
  for (const Plate& plate : plates) {
    std::vector<uint8_t> uncompressed;
    for (const auto& [compression, lossless] : COMPRESSIONS) {
      SCOPED_TRACE(std::string(plate.name) + " " + compression_name(compression));
      // Names of their own: the other tests of this program write "yc.exr" and
      // the like into the same folder, and ctest runs them at once.
      const std::string path = out_path(std::string("every_compression_") + plate.name + ".exr");
      write_rgba_plate(path, plate.window, plate.channels, compression);
      vdb_test::Log_Recorder log;
      qam::Image* image = read_with(qam::image_read_exr, path);
      ASSERT_NE(image, nullptr) << testing::PrintToString(log.errors());
      EXPECT_EQ(warnings_and_errors(log), std::vector<std::string>{});
      ASSERT_EQ(image->layers.size(), 1u);
      const qam::Image_Layer* layer = image->layers[0];
      ASSERT_EQ(layer->format, plate.format);
      EXPECT_EQ(differences_from_rgba_interface(*layer, path, plate.members), 0u);
      if (lossless) {
        const std::vector<uint8_t> bytes(layer->pixels.begin(), layer->pixels.end());
        if (compression == Imf::NO_COMPRESSION)
          uncompressed = bytes;
        else
          EXPECT_TRUE(bytes == uncompressed) << "reads otherwise than without compression";
      }
      qam::image_free(image, heap);
    }
  }
}

// Chroma sampled 2 x 2 fits a data window whose every side is even and
// whose corner lies on even coordinates; OpenEXR refuses any other, and so
// does the reader, naming the file and the library's reason. (Made by
// moving the window of a written file, since OpenEXR writes none such.)
TEST(Exr_Reference, ChromaOffItsSamplingIsRefusedAsOpenExrRefusesIt) {
  const std::string base = out_path("yc_even.exr");
  const int w = 6, h = 8;
  write_rgba_plate(base, {{0, 0}, {w - 1, h - 1}}, Imf::WRITE_YC, Imf::NO_COMPRESSION);
  const std::vector<uint8_t> bytes = file_bytes(base);
  const std::string key = "dataWindow";
  const auto found = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
  ASSERT_NE(found, bytes.end());
  const size_t box = size_t(found - bytes.begin()) + key.size() + 1 + std::strlen("box2i") + 1 + 4;
  struct Case {
    const char* file;
    int32_t min_y_shift, max_y_shift;  // applied to the window and, for a moved window, to every chunk's line
    const char* reason;
  } cases[] = {
      {"yc_odd_height.exr", 0, -1,
       "channel 'BY': column height (7) of the data window is not a multiple of the y subsampling factor (2)"},
      {"yc_odd_origin.exr", 1, 1,
       "channel 'BY': minimum y coordinate (1) of the data window is not a multiple of the y subsampling factor (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> moved = bytes;
    int32_t window[4];
    std::memcpy(window, moved.data() + box, sizeof window);
    window[1] += c.min_y_shift;
    window[3] += c.max_y_shift;
    std::memcpy(moved.data() + box, window, sizeof window);
    // One line a chunk: the offset table of h entries, the first pointing
    // just past it, then the chunks, each starting with its line.
    if (c.min_y_shift != 0) {
      for (size_t at = 0; at + 8 * size_t(h) <= moved.size(); ++at) {
        uint64_t first = 0;
        std::memcpy(&first, moved.data() + at, 8);
        if (first != at + 8 * size_t(h)) continue;
        for (int line = 0; line < h; ++line) {
          uint64_t offset = 0;
          std::memcpy(&offset, moved.data() + at + 8 * size_t(line), 8);
          int32_t y = 0;
          std::memcpy(&y, moved.data() + offset, 4);
          y += c.min_y_shift;
          std::memcpy(moved.data() + offset, &y, 4);
        }
        break;
      }
    }
    const std::string path = out_path(c.file);
    put_file(path, moved);
    EXPECT_THROW(Imf::RgbaInputFile{path.c_str()}, std::exception);
    vdb_test::Log_Recorder log;
    EXPECT_EQ(read_with(qam::image_read_exr, path), nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"EXR file '" + path + "' cannot be read: " + c.reason});
  }
}

// A part of one of R, G, B, A alone (OpenEXR's WRITE_R ... WRITE_A, a matte
// on its own) reads as one single-channel layer of that channel, as
// OpenEXR's RGBA interface reads it, in chunks of every height.
TEST(Exr_Reference, OneChannelPlatesReadAsOneLayer) {
  struct Plate {
    const char* file;
    Imf::RgbaChannels channels;
    const char* member;
  } plates[] = {
      {"only_r.exr", Imf::WRITE_R, "R"},
      {"only_g.exr", Imf::WRITE_G, "G"},
      {"only_b.exr", Imf::WRITE_B, "B"},
      {"only_a.exr", Imf::WRITE_A, "A"},
  };
  for (const Plate& plate : plates)
    for (Imf::Compression compression : {Imf::NO_COMPRESSION, Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION}) {
      SCOPED_TRACE(std::string(plate.file) + " " + compression_name(compression));
      const std::string path = out_path(plate.file);
      write_rgba_plate(path, {{-1, 3}, {12, 40}}, plate.channels, compression);
      vdb_test::Log_Recorder log;
      qam::Image* image = read_with(qam::image_read_exr, path);
      ASSERT_NE(image, nullptr) << testing::PrintToString(log.errors());
      EXPECT_EQ(warnings_and_errors(log), std::vector<std::string>{});
      ASSERT_EQ(image->layers.size(), 1u);
      EXPECT_EQ(image->layers[0]->name, "main");
      ASSERT_EQ(image->layers[0]->format, Image_Format::R_F16);
      EXPECT_EQ(differences_from_rgba_interface(*image->layers[0], path, plate.member), 0u);
      qam::image_free(image, heap);
    }
}

// A channel alone beside colour layers (a render's alpha beside its AOVs, a
// matte part beside the beauty) is a layer of its own after them: the first
// layer, the picture a backplate or a thumbnail takes, is the colour one.
TEST(Exr_Reference, LoneChannelsComeAfterTheColourLayers) {
  const int w = 5, h = 3;
  // Each channel's values tell it apart: its name's bytes, then the pixel.
  auto value = [](std::string_view name, size_t i) {
    float v = 0;
    for (char c : name) v = v * 0.5f + float(c);
    return v + float(i) * 0.25f;
  };
  struct Layout {
    const char* file;
    std::vector<const char*> channels;
    std::vector<std::string> layers;  // name and the letters it holds, in order
    std::vector<std::string> unread;
  } layouts[] = {
      {"alpha_diffuse.exr", {"A", "diffuse.R", "diffuse.G", "diffuse.B"}, {"diffuse RGB", "main A"}, {}},
      {"alpha_depth_beauty.exr",
       {"A", "Z", "beauty.R", "beauty.G", "beauty.B"},
       {"beauty RGB", "main A"},
       {"EXR channels not read, no image layer takes them: Z"}},
      {"colour_matte.exr", {"R", "G", "B", "matte.A"}, {"main RGB", "matte A"}, {}},
      {"green_beside_rgba.exr", {"aov.G", "R", "G", "B", "A"}, {"main RGBA", "aov G"}, {}},
      {"alpha_only.exr", {"A"}, {"main A"}, {}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.file);
    const std::string path = out_path(l.file);
    write_channels(path, w, h, l.channels, false, value);
    vdb_test::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_exr, path);
    ASSERT_NE(image, nullptr) << testing::PrintToString(log.errors());
    EXPECT_EQ(warnings_and_errors(log), exr_log_words(path, l.unread));
    std::vector<std::string> got;
    for (const qam::Image_Layer* layer : image->layers)
      got.push_back(layer->name + " " + std::string("RGBA", size_t(qam::image_format_info(layer->format)->channels)));
    ASSERT_EQ(got.size(), l.layers.size());
    for (size_t n = 0; n < got.size(); ++n) {
      const qam::Image_Layer* layer = image->layers[n];
      const std::string letters = l.layers[n].substr(l.layers[n].find(' ') + 1);
      got[n] = layer->name + " " + letters;
      ASSERT_EQ(qam::image_format_info(layer->format)->channels, int(letters.size())) << layer->name;
      for (size_t k = 0; k < letters.size(); ++k) {
        const std::string channel = (layer->name == "main" ? "" : layer->name + ".") + letters[k];
        for (size_t i = 0; i < size_t(w * h); ++i)
          ASSERT_EQ(f16_at(layer, i * letters.size() + k), float(Imath::half(value(channel, i))))
              << channel << " " << i;
      }
    }
    EXPECT_EQ(got, l.layers);
    qam::image_free(image, heap);
  }
}

// A file of a beauty part and a part holding only a matte, the PIZ chunk of
// one of them damaged: a damaged matte leaves that part out, named, and the
// beauty reads; a damaged beauty refuses the file.
TEST(Exr_Reference, DamagedMattePartIsLeftOut) {
  const int w = 32, h = 32;  // one PIZ chunk a part, compressed well
  const std::string path = out_path("matte_part.exr");
  std::vector<Imath::half> beauty(size_t(w * h) * 3), matte(size_t(w * h));
  for (size_t i = 0; i < matte.size(); ++i) {
    matte[i] = Imath::half(float(i % 8) * 0.125f);
    for (size_t k = 0; k < 3; ++k) beauty[i * 3 + k] = Imath::half(float(k) + float(i % 16) * 0.0625f);
  }
  {
    Imf::Header headers[2] = {Imf::Header(w, h), Imf::Header(w, h)};
    const char* names[2] = {"beauty", "matte"};
    for (int p = 0; p < 2; ++p) {
      headers[p].setName(names[p]);
      headers[p].setType(Imf::SCANLINEIMAGE);
      headers[p].compression() = Imf::PIZ_COMPRESSION;
    }
    for (const char* c : {"R", "G", "B"}) headers[0].channels().insert(c, Imf::Channel(Imf::HALF));
    headers[1].channels().insert("A", Imf::Channel(Imf::HALF));
    Imf::MultiPartOutputFile file(path.c_str(), headers, 2);
    Imf::OutputPart colour(file, 0), alpha(file, 1);
    Imf::FrameBuffer fb[2];
    for (int k = 0; k < 3; ++k)
      fb[0].insert(std::string(1, "RGB"[k]),
                   Imf::Slice(Imf::HALF, reinterpret_cast<char*>(beauty.data() + k), 6, 6 * w));
    fb[1].insert("A", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(matte.data()), 2, 2 * w));
    colour.setFrameBuffer(fb[0]);
    colour.writePixels(h);
    alpha.setFrameBuffer(fb[1]);
    alpha.writePixels(h);
  }
  const std::vector<uint8_t> whole = file_bytes(path);
  // Where each part's chunk starts, from the library's own chunk table.
  uint64_t chunk_at[2] = {}, chunk_size[2] = {};
  {
    exr_context_t ctx = nullptr;
    ASSERT_EQ(exr_start_read(&ctx, path.c_str(), nullptr), EXR_ERR_SUCCESS);
    for (int p = 0; p < 2; ++p) {
      exr_chunk_info_t chunk{};
      ASSERT_EQ(exr_read_scanline_chunk_info(ctx, p, 0, &chunk), EXR_ERR_SUCCESS);
      ASSERT_LT(chunk.packed_size, chunk.unpacked_size) << p;  // truly PIZ packed, not stored
      chunk_at[p] = chunk.data_offset;
      chunk_size[p] = chunk.packed_size;
    }
    exr_finish(&ctx);
  }
  for (int damaged = 0; damaged < 2; ++damaged) {
    SCOPED_TRACE(damaged == 0 ? "beauty damaged" : "matte damaged");
    // The PIZ bitmap's range, from 0 to past its last byte: no decoder takes it.
    std::vector<uint8_t> bytes = whole;
    ASSERT_LE(chunk_at[damaged] + chunk_size[damaged], bytes.size());
    bytes[chunk_at[damaged]] = 0;
    bytes[chunk_at[damaged] + 1] = 0;
    bytes[chunk_at[damaged] + 2] = 0xff;
    bytes[chunk_at[damaged] + 3] = 0xff;
    const std::string damaged_path = out_path("matte_part_damaged.exr");
    put_file(damaged_path, bytes);
    vdb_test::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_exr, damaged_path);
    if (damaged == 0) {
      EXPECT_EQ(image, nullptr);
      ASSERT_EQ(log.errors().size(), 1u);
      EXPECT_TRUE(log.errors()[0].starts_with("EXR file '" + damaged_path +
                                              "' is refused: chunk 0 of part 0 (lines 0 to 31) cannot be decoded: "))
          << log.errors()[0];
      qam::image_free(image, heap);
      continue;
    }
    ASSERT_NE(image, nullptr) << testing::PrintToString(log.errors());
    ASSERT_EQ(image->layers.size(), 1u);
    EXPECT_EQ(image->layers[0]->name, "beauty");
    EXPECT_EQ(pixels_of(image->layers[0]), bytes_of(beauty));
    const std::vector<std::string> said = warnings_and_errors(log);
    ASSERT_EQ(said.size(), 2u) << testing::PrintToString(said);
    EXPECT_TRUE(said[0].starts_with("EXR file '" + damaged_path +
                                    "': part 1 is left out: chunk 0 of part 1 (lines 0 to 31) cannot be decoded: "))
        << said[0];
    EXPECT_EQ(said[1], "EXR file '" + damaged_path + "': channels not read, no image layer takes them: A (part 1)");
    qam::image_free(image, heap);
  }
}

// A file whose channels no layer takes (2-D motion vectors, normals, a
// position alone) is refused: the warning names the channels, and an error
// names the file as refused.
TEST(Exr_Reference, FilesNoLayerTakesAreRefusedNamingTheFile) {
  struct Case {
    const char* file;
    std::vector<const char*> channels;
    const char* unread;
  } cases[] = {
      {"only_mv.exr", {"mv.X", "mv.Y"}, "mv.X, mv.Y"},
      {"only_n.exr", {"N.X", "N.Y", "N.Z"}, "N.X, N.Y, N.Z"},
      {"only_xy.exr", {"X", "Y"}, "X, Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = out_path(c.file);
    write_channels(path, 4, 2, c.channels, false, [](std::string_view, size_t i) { return float(i); });
    vdb_test::Log_Recorder log;
    EXPECT_EQ(read_with(qam::image_read_exr, path), nullptr);
    EXPECT_EQ(log.at_level(Log_Level::WARNING),
              exr_log_words(path, {std::string("EXR channels not read, no image layer takes them: ") + c.unread}));
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"EXR file '" + path + "' is refused: no image layer takes its channels"});
  }
}

// The chroma planes count against the read's limit with the pixels.
TEST(Exr_Reference, ChromaPlanesCountAgainstTheReadLimit) {
  const int w = 32, h = 24;
  std::vector<Imf::Rgba> px(size_t(w * h), Imf::Rgba(0.5f, 0.25f, 0.125f, 1.0f));
  const std::string path = out_path("yc_limit.exr");
  {
    Imf::RgbaOutputFile out(path.c_str(), Imf::Header(w, h), Imf::WRITE_YC);
    out.setFrameBuffer(px.data(), 1, size_t(w));
    out.writePixels(h);
  }
  const uint64_t pixels = uint64_t(w * h) * 3 * 2, planes = 2 * uint64_t(w / 2 * h / 2) * 4;
  qam::Image* image = read_limited(path, pixels + planes);
  ASSERT_NE(image, nullptr);
  qam::image_free(image, heap);
  vdb_test::Log_Recorder log;
  EXPECT_EQ(read_limited(path, pixels + planes - 1), nullptr);
  EXPECT_EQ(log.errors(),
            std::vector<std::string>{fmt::format(
                "EXR file '{}' is refused: its layers need more than {} bytes of pixels, which is not supported", path,
                pixels + planes - 1)});
}

// A 16384 x 16384 luminance/chroma header, ZIP compressed, whose chunk table
// is complete and whose every chunk holds one byte that does not inflate
// (17.7 KB in all; the file kept in the EXR fuzz corpus with chroma sampled
// 1 x 1). Channels BY, RY (sampled `sampling` x `sampling`) and Y, half.
std::vector<uint8_t> luminance_chroma_without_pixels(int sampling) {
  vdb_test::Bytes b;
  b.put(uint32_t(20000630)).put(uint32_t(2));
  auto attribute = [&](std::string_view name, std::string_view type, const vdb_test::Bytes& value) {
    b.raw(name.data(), name.size()).put(uint8_t(0)).raw(type.data(), type.size()).put(uint8_t(0));
    b.put(int32_t(value.b.size())).raw(value.b.data(), value.b.size());
  };
  vdb_test::Bytes channels;
  for (const char* name : {"BY", "RY", "Y"}) {
    const int s = std::string_view(name) == "Y" ? 1 : sampling;
    channels.raw(name, std::strlen(name) + 1).put(int32_t(1)).put(uint8_t(0)).zeros(3).put(int32_t(s)).put(int32_t(s));
  }
  channels.put(uint8_t(0));
  const int32_t size = 16384, lines = 16;
  vdb_test::Bytes window;
  window.put(int32_t(0)).put(int32_t(0)).put(int32_t(size - 1)).put(int32_t(size - 1));
  attribute("channels", "chlist", channels);
  attribute("compression", "compression", vdb_test::Bytes().put(uint8_t(3)));
  attribute("dataWindow", "box2i", window);
  attribute("displayWindow", "box2i", window);
  attribute("lineOrder", "lineOrder", vdb_test::Bytes().put(uint8_t(0)));
  attribute("pixelAspectRatio", "float", vdb_test::Bytes().put(1.0f));
  attribute("screenWindowCenter", "v2f", vdb_test::Bytes().put(0.0f).put(0.0f));
  attribute("screenWindowWidth", "float", vdb_test::Bytes().put(1.0f));
  b.put(uint8_t(0));
  const int chunks = size / lines;
  const uint64_t first = b.b.size() + uint64_t(chunks) * 8;
  for (int c = 0; c < chunks; ++c) b.put(uint64_t(first + uint64_t(c) * 9));
  for (int c = 0; c < chunks; ++c) b.put(int32_t(c * lines)).put(int32_t(1)).put(uint8_t(0xFF));
  return b.b;
}

TEST(Exr_Reference, LuminanceChromaHeaderWithoutPixelsIsRefusedBeforeItsPlanesAreMade) {
  for (int sampling : {1, 2}) {
    SCOPED_TRACE(sampling);
    const std::vector<uint8_t> bytes = luminance_chroma_without_pixels(sampling);
    EXPECT_LT(bytes.size(), 18000u);
    const std::string path = out_path("yc_without_pixels.exr");
    put_file(path, bytes);
    // The program's own limit: the layer (1.5 GiB) and its planes fit.
    ASSERT_GE(qam::image_read_byte_limit.load(), uint64_t(4) << 30);
    const uint64_t before = qam::image_read_bytes_allocated;
    EXPECT_EQ(read_with(qam::image_read_exr, path), nullptr);
    // The first chunk's own memory, never the layer or its planes.
    EXPECT_LT(qam::image_read_bytes_allocated - before, uint64_t(8) << 20);
  }
}

TEST(Exr_Reference, HeadersCannotMakeTheReadAllocateWhatTheFileDoesNotHold) {
  // A 16384 x 16384 header whose chunk table was never filled in: the file
  // is a few kilobytes; the read is refused before any pixel is made.
  const std::string empty = out_path("header_only.exr");
  {
    Imf::Header header(16384, 16384);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    Imf::OutputFile file(empty.c_str(), header);
  }
  EXPECT_LT(file_bytes(empty).size(), 20000u);
  {
    vdb_test::Log_Recorder log;
    EXPECT_EQ(read_with(qam::image_read_exr, empty), nullptr);
    ASSERT_EQ(log.errors().size(), 1u);
    const std::string said = "EXR file '" + empty + "' has no valid chunk for line 0 of part 0";
    EXPECT_EQ(log.errors()[0].substr(0, said.size()), said);
  }

  // The pixels of every layer together count against the read's limit.
  const std::string two = out_path("two_layers_limit.exr");
  std::vector<float> v(16 * 16, 1.0f);
  write_planes(two, 16, 16, {{"a.R", Imf::HALF, v}, {"b.R", Imf::HALF, v}}, Imf::ZIP_COMPRESSION);
  qam::Image* image = read_limited(two, 1024);
  ASSERT_NE(image, nullptr) << "two layers of 512 bytes each";
  qam::image_free(image, heap);
  vdb_test::Log_Recorder log;
  EXPECT_EQ(read_limited(two, 1023), nullptr);
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(
      log.errors()[0],
      "EXR file '" + two + "' is refused: its layers need more than 1023 bytes of pixels, which is not supported");
}

// A PIZ chunk whose Huffman table runs on past its bytes, with a bit count
// of 2^32 - 1, found by fuzzing the Huffman stage against OpenEXR's: its
// decoder, which the reader used before, reads far outside the chunk on it
// (in the fuzzer, up to a crash). The read is refused.
TEST(Exr_Reference, PizChunkWithAHuffmanTableRunningPastItsBytesIsRefused) {
  const std::string path = out_path("piz_huffman_overrun.exr");
  const std::vector<float> v(75, 0.5f);
  write_planes(path, 75, 1, {{"R", Imf::HALF, v}, {"G", Imf::HALF, v}, {"B", Imf::HALF, v}, {"A", Imf::HALF, v}},
               Imf::PIZ_COMPRESSION);
  std::vector<uint8_t> bytes = file_bytes(path);
  // The one chunk starts where the offset table, just before it, says.
  size_t chunk = 0;
  for (size_t at = 8; at + 8 <= bytes.size() && chunk == 0; ++at) {
    uint64_t offset = 0;
    std::memcpy(&offset, bytes.data() + at - 8, 8);
    if (offset == at) chunk = at;
  }
  ASSERT_NE(chunk, 0u);
  const uint8_t huffman[] = {
      0x5a, 0x00, 0x00, 0x00, 0xe8, 0xff, 0x00, 0x00, 0x00, 0xe8, 0xff, 0x00, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xba, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xfd, 0x68, 0x9f, 0xd3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfa, 0x32, 0x7f, 0x0e, 0xba};
  vdb_test::Bytes piz;  // no value besides 0 in the bitmap, then the Huffman stage
  piz.put(uint16_t(8191)).put(uint16_t(0)).put(int32_t(sizeof huffman)).raw(huffman, sizeof huffman);
  bytes.resize(chunk);
  vdb_test::Bytes tail;
  tail.put(int32_t(0)).put(int32_t(piz.b.size())).raw(piz.b.data(), piz.b.size());
  bytes.insert(bytes.end(), tail.b.begin(), tail.b.end());
  put_file(path, bytes);
  EXPECT_EQ(read_with(qam::image_read_exr, path), nullptr);
}

}  // namespace

// Parts that repeat a layer name read as OpenEXR reads them, each part's
// channels in that part: the repeated layers are told apart by their part's
// name, every component holding what OpenEXR reads from its channel (files
// of the stored-file table, written by OpenEXR).
TEST(Exr_Reference, LayersRepeatedAcrossPartsAreToldApartByTheirPart) {
  // Each image layer: its name, the part it comes from and the channels of
  // its components.
  struct Layer {
    const char* name;
    int part;
    std::vector<std::string> channels;
  };
  struct Case {
    const char* file;
    std::vector<Layer> layers;
  } cases[] = {
      {"exr_parts_stereo_diffuse.exr",
       {{"left", 0, {"R", "G", "B"}},
        {"left.diffuse", 0, {"diffuse.R", "diffuse.G", "diffuse.B"}},
        {"right", 1, {"R", "G", "B"}},
        {"right.diffuse", 1, {"diffuse.R", "diffuse.G", "diffuse.B"}}}},
      {"exr_parts_alpha_apart.exr", {{"beauty", 0, {"R", "G", "B"}}, {"alpha.beauty", 1, {"beauty.A"}}}},
      // Names that do not repeat keep them, in a file of several parts too.
      {"exr_parts_unrepeated.exr", {{"fire", 0, {"R", "G", "B"}}, {"density", 1, {"density.R"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = fixture(std::string("table/") + c.file);
    test_support::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_exr, path);
    ASSERT_NE(image, nullptr) << testing::PrintToString(log.errors());
    EXPECT_EQ(warnings_and_errors(log), std::vector<std::string>{});
    ASSERT_EQ(image->layers.size(), c.layers.size());
    Imf::MultiPartInputFile file(path.c_str());
    for (size_t l = 0; l < c.layers.size(); ++l) {
      const Layer& want = c.layers[l];
      SCOPED_TRACE(want.name);
      const qam::Image_Layer* layer = image->layers[l];
      EXPECT_EQ(layer->name, want.name);
      const Imath::Box2i window = file.header(want.part).dataWindow();
      const int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
      const size_t n = want.channels.size();
      std::vector<Imath::half> expected(size_t(w * h) * n);
      Imf::InputPart part(file, want.part);
      Imf::FrameBuffer fb;
      for (size_t k = 0; k < n; ++k)
        fb.insert(want.channels[k], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(expected.data() + k), 2 * n,
                                               2 * n * size_t(w)));
      part.setFrameBuffer(fb);
      part.readPixels(0, h - 1);
      EXPECT_EQ(pixels_of(layer), bytes_of(expected));
    }
    qam::image_free(image, heap);
  }
}

// Where the parts' names do not tell two layers apart, the file is refused
// naming the repeated name.
TEST(Exr_Reference, LayersThePartsDoNotTellApartRefuseTheFileNamingThem) {
  const std::string path = fixture("table/exr_parts_not_told_apart.exr");
  test_support::Log_Recorder log;
  EXPECT_EQ(read_with(qam::image_read_exr, path), nullptr);
  EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(
                              "EXR file '{}' is refused: its parts 0 and 2 each hold a layer 'left.diffuse', which "
                              "their names do not tell apart",
                              path)});
}

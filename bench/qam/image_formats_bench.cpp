// Image format throughput: the octahedral transform on every worker, the own
// 16-bit PNG encoder and the PNG reader (16-bit, interlaced and not,
// photograph-like and paletted pictures), EXR write and read, the binary
// PNM reader, and stb's PNG decoder (also on a file of many empty data
// chunks). Files live in memory so that the codecs, not the disk, are
// measured. The PNG encoder, the EXR writer and reader, the PNM reader and
// the PNG reader on each kind it expands (palettes, keys) run in
// interleaved rounds with their references in the same process: libpng at
// equal settings, OpenEXR's RgbaOutputFile and RgbaInputFile, netpbm's
// pnm_readpnm, libpng's png_read_png expanding.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfHuf.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <ImfWav.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <png.h>
#include <pnm.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qam/exr_piz.h"
#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qts/context.h"

namespace {

const Allocator heap = heap_allocator();

// A mount holding one file in memory, whatever the path; a discarding file
// keeps only its length.
struct Memory_File {
  std::vector<uint8_t> bytes;
  bool discard = false;
  uint64_t length = 0;
};

Memory_File* file_of(qio::Mount* m) { return static_cast<Memory_File*>(qio::mount_private(m)->instance); }

const qio::Mount_Operations memory_kind{
    .name = "memory",
    .init = [](qio::Context*, const qio::Mount_Request& r, void** out) {
      *out = std::get<void*>(r.source);
      return true;
    },
    .open = [](qio::Mount* m, std::string_view, qio::File_Flags flags, qio::File** out) {
      if (flags.has(qio::File_Flag::CREATE)) file_of(m)->bytes.clear(), file_of(m)->length = 0;
      *out = reinterpret_cast<qio::File*>(file_of(m));
      return true;
    },
    .close = [](qio::Mount*, qio::File*) { return true; },
    .read_at = [](qio::Mount* m, qio::File*, void* dst, uint64_t size, uint64_t offset) -> uint64_t {
      auto& b = file_of(m)->bytes;
      if (offset >= b.size()) return 0;
      uint64_t n = std::min<uint64_t>(size, b.size() - offset);
      std::memcpy(dst, b.data() + offset, n);
      return n;
    },
    .write_at = [](qio::Mount* m, qio::File*, const void* src, uint64_t size, uint64_t offset) -> uint64_t {
      Memory_File* f = file_of(m);
      f->length = std::max(f->length, offset + size);
      if (f->discard) return size;
      auto& b = f->bytes;
      if (b.size() < offset + size) b.resize(offset + size);
      std::memcpy(b.data() + offset, src, size);
      return size;
    },
    .stat = [](qio::Mount* m, qio::File*, uint64_t* out) {
      *out = file_of(m)->length;
      return true;
    },
};

struct Memory {
  qio::Context ctx;
  Memory_File file;
  qio::Mount* mount = nullptr;
  Memory() {
    mount = qio::mount(&ctx, "memory", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &memory_kind,
                       qio::Mount_Request{{}, static_cast<void*>(&file)});
  }
  ~Memory() { qio::unmount(&ctx, mount); }

  bool write(qam::Write_Proc proc, qam::Image* image, uint64_t flags = 0) {
    qio::Stream* s = qio::stream_open_file_on(&ctx, mount, "f", {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
    qam::Context qam_ctx;
    bool ok = proc(&qam_ctx, s, image, flags);
    return qio::stream_close(s) && ok;
  }
  qam::Image* read(qam::Read_Proc proc) {
    qio::Stream* s = qio::stream_open_file_on(&ctx, mount, "f", {qio::Stream_Flag::READ});
    qam::Context qam_ctx;
    qam_ctx.qts_ctx = &qts::g_ctx;
    void* object = nullptr;
    bool ok = proc(&qam_ctx, s, 0, &object);
    qio::stream_close(s);
    return ok ? static_cast<qam::Image*>(object) : nullptr;
  }
};

qam::Image* image_of(qam::Image_Format format, qam::Image_Size size, uint8_t (*byte)(size_t)) {
  qam::Image* image = qam::image_new("", heap);
  qam::Image_Layer* layer = qam::image_add_layer(image, "main", format, size, {}, qam::Image_Layer_Mode::COPY, heap);
  for (size_t i = 0; i < layer->pixels.size(); ++i) layer->pixels[i] = byte(i);
  return image;
}

void set_bytes_rate(benchmark::State& state, uint64_t bytes) {
  state.counters["bytes/s"] = benchmark::Counter(double(bytes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs our arm and the reference's in interleaved rounds, after one warm-up
// run of each, alternating which goes first so that neither always runs on
// the other's warm caches. The benchmark's time is ours (manual time); the
// counters give each arm's median and the ratio of ours to the reference.
template <typename Ours, typename Reference>
void interleaved(benchmark::State& state, Ours ours, Reference reference) {
  auto timed = [](auto& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  ours(), reference();
  std::vector<double> a, b;
  for (auto _ : state) {
    double t_ours, t_reference;
    if (a.size() % 2 == 0) {
      t_ours = timed(ours), t_reference = timed(reference);
    } else {
      t_reference = timed(reference), t_ours = timed(ours);
    }
    a.push_back(t_ours), b.push_back(t_reference);
    state.SetIterationTime(t_ours);
  }
  state.counters["ours_ms"] = 1000 * median(a);
  state.counters["reference_ms"] = 1000 * median(b);
  state.counters["ratio"] = median(a) / median(b);
}

// 8192 x 4096 single precision to a 4096 x 2048 half-precision map, tiles on
// every worker.
void BM_OctahedralTransform(benchmark::State& state) {
  qts::init();
  qam::Image* source = qam::image_new("", heap);
  qam::Image_Layer* layer =
      qam::image_add_layer(source, "env", qam::Image_Format::RGBA_F32, {8192, 4096}, {}, qam::Image_Layer_Mode::COPY, heap);
  auto* px = reinterpret_cast<float*>(layer->pixels.data());
  for (size_t i = 0; i < layer->pixels.size() / 4; ++i) px[i] = float(i % 4099) * 0.01f;
  for (auto _ : state) {
    state.PauseTiming();
    qam::Image* image = qam::image_new("", heap);
    qam::image_add_layer(image, "env", layer->format, layer->size, layer->pixels, qam::Image_Layer_Mode::BORROW, heap);
    state.ResumeTiming();
    bool ok = qam::image_layer_transform(image, &qts::g_ctx, heap);
    benchmark::DoNotOptimize(ok);
    qam::image_free(image, heap);
  }
  state.counters["pixels/s"] = benchmark::Counter(4096.0 * 2048.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  qam::image_free(source, heap);
  qts::fini();
}
BENCHMARK(BM_OctahedralTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our 16-bit PNG encoder (stored deflate blocks, no filter) against libpng
// at the same settings (compression level 0, no filtering), both to a sink
// that keeps only the length.
void BM_Png16Encode(benchmark::State& state) {
  Memory memory;
  memory.file.discard = true;
  qam::Image* image = image_of(qam::Image_Format::RGBA_UNORM16, {4096, 4096}, [](size_t i) { return uint8_t(i * 31); });
  const qam::Image_Layer* layer = image->layers[0];
  uint64_t their_length = 0;
  auto ours = [&] {
    if (!memory.write(qam::image_write_png, image)) state.SkipWithError("write failed");
  };
  auto libpng = [&] {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    their_length = 0;
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      state.SkipWithError("libpng failed");
      return;
    }
    png_set_write_fn(
        png, &their_length, [](png_structp p, png_bytep, size_t n) { *static_cast<uint64_t*>(png_get_io_ptr(p)) += n; },
        [](png_structp) {});
    png_set_IHDR(png, info, layer->size.width, layer->size.height, 16, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 0);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_set_swap(png);  // our samples are little-endian, as the layer keeps them
    const size_t row = size_t(layer->size.width) * 8;
    for (uint32_t y = 0; y < layer->size.height; ++y)
      png_write_row(png, layer->pixels.data() + size_t(y) * row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
  };
  interleaved(state, ours, libpng);
  state.counters["bytes_ours"] = double(memory.file.length);
  state.counters["bytes_libpng"] = double(their_length);
  set_bytes_rate(state, image->layers[0]->pixels.size());
  qam::image_free(image, heap);
}
BENCHMARK(BM_Png16Encode)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// An in-memory output stream for OpenEXR, keeping its capacity from one
// write to the next as our memory file does.
class Memory_OStream : public Imf::OStream {
 public:
  Memory_OStream() : Imf::OStream("memory") {}
  void write(const char c[], int n) override {
    if (at + uint64_t(n) > bytes.size()) bytes.resize(at + uint64_t(n));
    std::memcpy(bytes.data() + at, c, size_t(n));
    at += uint64_t(n);
  }
  uint64_t tellp() override { return at; }
  void seekp(uint64_t pos) override { at = pos; }
  void restart() { bytes.clear(), at = 0; }
  std::vector<char> bytes;
  uint64_t at = 0;
};

qam::Image* hd_half_image() {
  return image_of(qam::Image_Format::RGBA_F16, {1920, 1080}, [](size_t i) {
    // Finite halves between 0 and 2 with smooth structure.
    return uint8_t(i % 2 ? 0x38 + (i / 2048) % 8 : (i * 7) % 256);
  });
}

// Our PIZ writer against OpenEXR's RgbaOutputFile writing the same RGBA
// halves with the same compression, both to memory.
void BM_ExrWritePiz(benchmark::State& state) {
  Memory memory;
  qam::Image* image = hd_half_image();
  const qam::Image_Layer* layer = image->layers[0];
  const int w = int(layer->size.width), h = int(layer->size.height);
  std::vector<Imf::Rgba> px(size_t(w) * size_t(h));
  std::memcpy(px.data(), layer->pixels.data(), layer->pixels.size());  // R, G, B, A halves, as the layer keeps them
  Memory_OStream out;
  auto ours = [&] {
    if (!memory.write(qam::image_write_exr, image)) state.SkipWithError("write failed");
  };
  auto openexr = [&] {
    out.restart();
    Imf::RgbaOutputFile file(out, Imf::Header(w, h, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                                              Imf::PIZ_COMPRESSION),
                             Imf::WRITE_RGBA);
    file.setFrameBuffer(px.data(), 1, size_t(w));
    file.writePixels(h);
  };
  interleaved(state, ours, openexr);
  state.counters["bytes_ours"] = double(memory.file.bytes.size());
  state.counters["bytes_openexr"] = double(out.bytes.size());
  set_bytes_rate(state, layer->pixels.size());
  qam::image_free(image, heap);
}
BENCHMARK(BM_ExrWritePiz)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ExrReadPiz(benchmark::State& state) {
  Memory memory;
  qam::Image* image = hd_half_image();
  if (!memory.write(qam::image_write_exr, image)) state.SkipWithError("write failed");
  for (auto _ : state) {
    qam::Image* back = memory.read(qam::image_read_exr);
    benchmark::DoNotOptimize(back);
    qam::image_free(back, heap);
  }
  set_bytes_rate(state, image->layers[0]->pixels.size());
  qam::image_free(image, heap);
}
BENCHMARK(BM_ExrReadPiz)->Unit(benchmark::kMillisecond);

// A host file read by our EXR reader through the context's host mount, on
// the calling thread alone (no task system is given); null, with the
// benchmark marked failed, when the read fails.
qam::Image* read_host_exr(qio::Context* ctx, const std::string& path, benchmark::State& state) {
  qio::Stream* s = qio::stream_open_file_on(ctx, ctx->sys_mount, path, {qio::Stream_Flag::READ});
  qam::Context qam_ctx;
  void* object = nullptr;
  if (!s || !qam::image_read_exr(&qam_ctx, s, 0, &object)) state.SkipWithError("read failed");
  qio::stream_close(s);
  return static_cast<qam::Image*>(object);
}

// A 2048 x 2048 RGBA half PIZ file written by OpenEXR, read by us through
// a host stream into a layer and by OpenEXR's RgbaInputFile into a frame
// buffer, every value, in interleaved rounds. Both decode on the calling
// thread alone: ours is given no task system, and OpenEXR's global thread
// count is 0 (its default, set here so that nothing else in the process
// changes it).
void BM_ExrRead2048(benchmark::State& state) {
  Imf::setGlobalThreadCount(0);
  const std::string path = "/tmp/flamelux_bench_2048.exr";
  {
    std::vector<Imf::Rgba> px(2048 * 2048);
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = Imf::Rgba(float(i % 2048) / 2048.0f, float(i / 2048) / 2048.0f, float((i * 7) % 255) / 255.0f, 1.0f);
    Imf::RgbaOutputFile out(path.c_str(), Imf::Header(2048, 2048, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                                                      Imf::PIZ_COMPRESSION),
                            Imf::WRITE_RGBA);
    out.setFrameBuffer(px.data(), 1, 2048);
    out.writePixels(2048);
  }
  qio::Context ctx;
  ctx.sys_mount = qio::mount(&ctx, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
  auto ours = [&] { qam::image_free(read_host_exr(&ctx, path, state), context().allocator); };
  // Arg 0: OpenEXR reads into one frame buffer, reused from read to read.
  // Arg 1: each of its reads makes a new buffer, allocated as our reader
  // allocates a layer (2 MiB aligned, huge pages asked for), so that both
  // pay the first touch of fresh memory, as reading a file into a new image
  // does.
  const bool fresh = state.range(0) == 1;
  std::vector<Imf::Rgba> reused(fresh ? 0 : 2048 * 2048);
  auto openexr = [&] {
    constexpr size_t bytes = 2048 * 2048 * sizeof(Imf::Rgba), huge = size_t(2) << 20;
    void* memory = fresh ? std::aligned_alloc(huge, bytes) : nullptr;
    if (memory) madvise(memory, bytes, MADV_HUGEPAGE);
    Imf::Rgba* px = fresh ? static_cast<Imf::Rgba*>(memory) : reused.data();
    Imf::RgbaInputFile in(path.c_str());
    in.setFrameBuffer(px, 1, 2048);
    in.readPixels(0, 2047);
    benchmark::DoNotOptimize(px);
    std::free(memory);
  };
  interleaved(state, ours, openexr);
  state.SetLabel(fresh ? "OpenEXR into fresh memory" : "OpenEXR into a reused buffer");
  qio::unmount(&ctx, ctx.sys_mount);
  std::remove(path.c_str());
  set_bytes_rate(state, 2048 * 2048 * 8);
}
BENCHMARK(BM_ExrRead2048)->Arg(0)->Arg(1)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

// A render with its passes: `layers` layers of `channels` half channels
// each (R, G, B or R alone), `width` x `height`, in one ZIP part (channels
// pass000.R, ...), written by OpenEXR; read by us through a host stream into
// an image and by OpenEXR's InputFile into one frame buffer of every
// channel, made fresh for each read as our layers are, in interleaved rounds
// on the calling thread alone. The last arguments are the 400 one-channel
// layers of 8 x 16000 of a long, narrow file, varied and flat (every value
// 0: a file of a few dozen kilobytes).
void BM_ExrReadLayers(benchmark::State& state) {
  Imf::setGlobalThreadCount(0);
  const int layers = int(state.range(0)), width = int(state.range(1)), height = int(state.range(2));
  const int channels = int(state.range(3));
  const bool flat = state.range(4) != 0;
  const std::string path = "/tmp/flamelux_bench_layers_" + std::to_string(layers) + (flat ? "_flat" : "") + ".exr";
  std::vector<std::string> names;
  for (int l = 0; l < layers; ++l)
    for (int c = 0; c < channels; ++c) names.push_back(fmt::format("pass{:03}.{}", l, "RGB"[c]));
  const size_t plane = size_t(width) * size_t(height);
  {
    Imf::Header header(width, height);
    header.compression() = Imf::ZIP_COMPRESSION;
    std::vector<Imath::half> values(plane * names.size());
    Imf::FrameBuffer fb;
    for (size_t n = 0; n < names.size(); ++n) {
      header.channels().insert(names[n], Imf::Channel(Imf::HALF));
      Imath::half* p = values.data() + n * plane;
      for (size_t i = 0; i < plane && !flat; ++i)
        p[i] = Imath::half(float((i % size_t(width)) * (n + 1) % 509) / 64.0f + float(i / size_t(width)) / 256.0f);
      fb.insert(names[n], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(p), 2, 2 * size_t(width)));
    }
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(height);
  }
  qio::Context ctx;
  ctx.sys_mount = qio::mount(&ctx, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
  auto ours = [&] {
    qam::Image* image = read_host_exr(&ctx, path, state);
    if (image && image->layers.size() != size_t(layers)) state.SkipWithError("layers lost");
    qam::image_free(image, context().allocator);
  };
  auto openexr = [&] {
    std::unique_ptr<Imath::half[]> values(new Imath::half[plane * names.size()]);
    Imf::InputFile in(path.c_str());
    Imf::FrameBuffer fb;
    for (size_t n = 0; n < names.size(); ++n)
      fb.insert(names[n], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(values.get() + n * plane), 2, 2 * size_t(width)));
    in.setFrameBuffer(fb);
    in.readPixels(0, height - 1);
    benchmark::DoNotOptimize(values.get());
  };
  interleaved(state, ours, openexr);
  state.counters["file_KB"] = double(std::filesystem::file_size(path)) / 1000.0;
  qio::unmount(&ctx, ctx.sys_mount);
  std::remove(path.c_str());
  set_bytes_rate(state, plane * names.size() * 2);
}
BENCHMARK(BM_ExrReadLayers)
    ->ArgNames({"layers", "w", "h", "channels", "flat"})
    ->Args({1, 2048, 1080, 3, 0})
    ->Args({4, 2048, 1080, 3, 0})
    ->Args({16, 2048, 1080, 3, 0})
    ->Args({400, 8, 16000, 1, 0})
    ->Args({400, 8, 16000, 1, 1})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One PIZ chunk's stages, ours against OpenEXR's, in interleaved rounds:
// 32 lines of 2048 values in four channels of smooth image, as the
// wavelet leaves them and as the Huffman stage packs them.
std::vector<uint16_t> piz_chunk_planes() {
  constexpr int W = 2048, H = 32;
  std::vector<uint16_t> v(size_t(W) * H * 4);
  for (int c = 0; c < 4; ++c)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        v[size_t(c) * W * H + size_t(y) * W + size_t(x)] = uint16_t(c == 3 ? 900 : (x * (c + 1) + y * 3) % 1500);
  for (int c = 0; c < 4; ++c) Imf::wav2Encode(v.data() + size_t(c) * W * H, W, 1, H, W, 1499);
  return v;
}

void BM_PizHuffmanDecode(benchmark::State& state) {
  const std::vector<uint16_t> planes = piz_chunk_planes();
  std::vector<char> packed(planes.size() * 8 + 80000);
  packed.resize(size_t(Imf::hufCompress(planes.data(), int(planes.size()), packed.data())));
  std::vector<uint16_t> out(planes.size());
  qam::Piz_Huffman_Workspace ws;
  auto ours = [&] {
    if (!qam::piz_huffman_decode(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), out.data(),
                                 out.size(), ws))
      state.SkipWithError("decode failed");
  };
  auto openexr = [&] { Imf::hufUncompress(packed.data(), int(packed.size()), out.data(), int(out.size())); };
  interleaved(state, ours, openexr);
  state.counters["bytes_packed"] = double(packed.size());
  set_bytes_rate(state, planes.size() * 2);
}
BENCHMARK(BM_PizHuffmanDecode)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PizWaveletDecode(benchmark::State& state) {
  constexpr int W = 2048, H = 32;
  const std::vector<uint16_t> planes = piz_chunk_planes();
  std::vector<uint16_t> work(planes.size());
  auto decode = [&](auto&& stage) {
    work = planes;
    for (int c = 0; c < 4; ++c) stage(work.data() + size_t(c) * W * H);
  };
  auto ours = [&] { decode([](uint16_t* p) { qam::piz_wavelet_decode(p, W, 1, H, W, 1499); }); };
  auto openexr = [&] { decode([](uint16_t* p) { Imf::wav2Decode(p, W, 1, H, W, 1499); }); };
  interleaved(state, ours, openexr);
  set_bytes_rate(state, planes.size() * 2);
}
BENCHMARK(BM_PizWaveletDecode)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A 3840 x 2160 RGBA PNG written by stb, decoded by stb.
void BM_StbDecodePng4K(benchmark::State& state) {
  Memory memory;
  qam::Image* image = image_of(qam::Image_Format::SRGBA, {3840, 2160}, [](size_t i) { return uint8_t((i / 4) % 251 + i % 4); });
  if (!memory.write(qam::image_write_png, image)) state.SkipWithError("write failed");
  for (auto _ : state) {
    qam::Image* back = memory.read(qam::image_read_stb);
    benchmark::DoNotOptimize(back);
    qam::image_free(back, heap);
  }
  state.counters["pixels/s"] = benchmark::Counter(3840.0 * 2160.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  qam::image_free(image, heap);
}
BENCHMARK(BM_StbDecodePng4K)->Unit(benchmark::kMillisecond);

// A 3840 x 2160 binary PNM of each kind the reader takes, by argument: 0 grey
// and 1 RGB of 8-bit samples of largest value 255 (the samples as they are),
// 2 RGB of largest value 100 (scaled to 8 bits), 3 grey of 16-bit samples of
// largest value 65535 and 4 RGB of largest value 1023 (scaled to 16 bits).
// Ours against netpbm's pnm_readpnm of the same bytes.
void BM_PnmRead(benchmark::State& state) {
  struct Kind {
    char magic;
    int largest;
  };
  static constexpr Kind KINDS[] = {{'5', 255}, {'6', 255}, {'6', 100}, {'5', 65535}, {'6', 1023}};
  const Kind kind = KINDS[state.range(0)];
  const uint32_t w = 3840, h = 2160;
  const size_t samples = size_t(w) * h * (kind.magic == '6' ? 3 : 1);
  const std::string head = fmt::format("P{}\n{} {}\n{}\n", kind.magic, w, h, kind.largest);
  Memory memory;
  memory.file.bytes.assign(head.begin(), head.end());
  for (size_t i = 0; i < samples; ++i) {
    const uint32_t v = uint32_t(i * 2654435761u >> 7) % uint32_t(kind.largest + 1);
    if (kind.largest > 255) memory.file.bytes.push_back(uint8_t(v >> 8));
    memory.file.bytes.push_back(uint8_t(v));
  }
  memory.file.length = memory.file.bytes.size();
  auto ours = [&] {
    qam::Image* back = memory.read(qam::image_read_stb);
    if (!back) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back);
    qam::image_free(back, heap);
  };
  static const bool netpbm_ready = [] {
    pm_init("bench_qam_image_formats", 0);
    return true;
  }();
  benchmark::DoNotOptimize(netpbm_ready);
  auto netpbm = [&] {
    FILE* f = fmemopen(memory.file.bytes.data(), memory.file.bytes.size(), "rb");
    int cols = 0, rows = 0, format = 0;
    xelval largest = 0;
    xel** pixels = pnm_readpnm(f, &cols, &rows, &largest, &format);
    benchmark::DoNotOptimize(pixels);
    pnm_freearray(pixels, rows);
    fclose(f);
  };
  interleaved(state, ours, netpbm);
  state.counters["pixels/s"] =
      benchmark::Counter(double(w) * h * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PnmRead)->DenseRange(0, 4)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 4096 x 2048 RGBA 16-bit PNG written by libpng (argument 1: interlaced),
// read: its pixels per second, and the most the read held at once beside its
// layer, as a fraction of the layer (the decoder's peak: stb's blocks; the
// direct decoder's rows in flight come from the image allocator instead).
// Writes `samples` (rows in the file's byte order) as a PNG with libpng's
// default filtering and compression into the memory file.
bool write_libpng(Memory* memory, uint32_t w, uint32_t h, int depth, int colour_type, bool interlaced,
                  const std::vector<uint8_t>& samples) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  memory->file.bytes.clear();
  png_set_write_fn(
      png, &memory->file.bytes,
      [](png_structp p, png_bytep bytes, size_t n) {
        auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        out->insert(out->end(), bytes, bytes + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, w, h, depth, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t row = samples.size() / h;
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(samples.data()) + size_t(y) * row;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  memory->file.length = memory->file.bytes.size();
  return true;
}

// Reads the PNG in `memory` once an iteration, counting its pixels per
// second and the decoder's peak beside the layer of `layer_bytes`.
void read_png_repeatedly(benchmark::State& state, Memory& memory, uint32_t w, uint32_t h, size_t layer_bytes) {
  uint64_t peak = 0;
  for (auto _ : state) {
    qam::Stb_Budget measured(0);
    qam::Image* back = memory.read(qam::image_read_stb);
    if (!back) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back);
    qam::image_free(back, heap);
    peak = std::max(peak, measured.peak());
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(w) * h * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["decoder_peak/layer"] = double(peak) / double(layer_bytes);
}

void BM_Png16Decode(benchmark::State& state) {
  const uint32_t w = 4096, h = 2048;
  const bool interlaced = state.range(0) != 0;
  std::vector<uint8_t> samples(size_t(w) * h * 8);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t((i / 8) % 253 + i % 8 * 3);
  Memory memory;
  if (!write_libpng(&memory, w, h, 16, PNG_COLOR_TYPE_RGBA, interlaced, samples)) {
    state.SkipWithError("libpng failed");
    return;
  }
  read_png_repeatedly(state, memory, w, h, samples.size());
}
BENCHMARK(BM_Png16Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A photograph-like 3840 x 2160 RGB PNG written by libpng (smooth light with
// sensor noise in the low bits, which deflate finds few long matches in):
// argument 0 of 8-bit samples, 1 of 16-bit ones, 2 of 8-bit interlaced. Its
// pixels per second and the decoder's peak beside the layer.
void BM_PngPhotoDecode(benchmark::State& state) {
  const uint32_t w = 3840, h = 2160;
  const int depth = state.range(0) == 1 ? 16 : 8;
  const bool interlaced = state.range(0) == 2;
  const size_t sample = size_t(depth / 8);
  std::vector<uint8_t> samples(size_t(w) * h * 3 * sample);
  uint32_t noise = 1;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < 3; ++c) {
        noise = noise * 1103515245u + 12345u;
        const double light =
            0.5 + 0.25 * std::sin(x * 0.0021 + c) * std::cos(y * 0.0017 - c) + 0.1 * std::sin((x + 2 * y) * 0.013);
        const uint32_t v = uint32_t(std::clamp(light, 0.0, 1.0) * 65000.0) + (noise >> 26) * 64;
        uint8_t* at = samples.data() + ((size_t(y) * w + x) * 3 + c) * sample;
        if (depth == 16) {
          at[0] = uint8_t(v >> 8);  // the file's order: high byte first
          at[1] = uint8_t(v);
        } else {
          at[0] = uint8_t(std::min<uint32_t>(v >> 8, 255));
        }
      }
  Memory memory;
  if (!write_libpng(&memory, w, h, depth, PNG_COLOR_TYPE_RGB, interlaced, samples)) {
    state.SkipWithError("libpng failed");
    return;
  }
  read_png_repeatedly(state, memory, w, h, samples.size());
  state.counters["file_bytes"] = double(memory.file.bytes.size());
}
BENCHMARK(BM_PngPhotoDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A 3840 x 2160 paletted PNG of 256 colours written by libpng (the
// photograph-like light of BM_PngPhotoDecode, quantised; with `alpha` an
// alpha for every entry) into `memory`; false when libpng fails.
bool write_paletted(Memory* memory, bool alpha, uint32_t w, uint32_t h) {
  std::vector<uint8_t> indices(size_t(w) * h);
  uint32_t noise = 1;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      const double light =
          0.5 + 0.25 * std::sin(x * 0.0021) * std::cos(y * 0.0017) + 0.1 * std::sin((x + 2 * y) * 0.013);
      indices[size_t(y) * w + x] = uint8_t(std::clamp(light, 0.0, 1.0) * 250.0 + (noise >> 30));
    }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(
      png, &memory->file.bytes,
      [](png_structp p, png_bytep bytes, size_t n) {
        auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        out->insert(out->end(), bytes, bytes + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(256);
  for (int i = 0; i < 256; ++i) palette[size_t(i)] = {png_byte(i), png_byte(255 - i), png_byte(i / 2)};
  png_set_PLTE(png, info, palette.data(), 256);
  std::vector<png_byte> alphas(256);
  for (int i = 0; i < 256; ++i) alphas[size_t(i)] = png_byte(255 - i / 3);
  if (alpha) png_set_tRNS(png, info, alphas.data(), 256, nullptr);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, indices.data() + size_t(y) * w);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  memory->file.length = memory->file.bytes.size();
  return true;
}

// The paletted PNG of write_paletted (argument 1 with its alphas), read
// straight into its layer: its pixels per second and the decoder's peak
// beside the layer.
void BM_PngPalettedDecode(benchmark::State& state) {
  const uint32_t w = 3840, h = 2160;
  const bool alpha = state.range(0) != 0;
  Memory memory;
  if (!write_paletted(&memory, alpha, w, h)) {
    state.SkipWithError("libpng failed");
    return;
  }
  read_png_repeatedly(state, memory, w, h, size_t(w) * h * (alpha ? 4 : 3));
  state.counters["file_bytes"] = double(memory.file.bytes.size());
}
BENCHMARK(BM_PngPalettedDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same files read by us and decoded by libpng into a whole picture
// (its palette expanded, to RGBA with the alphas), interleaved: the median
// times and their ratio.
void BM_PngPalettedAgainstLibpng(benchmark::State& state) {
  const uint32_t w = 3840, h = 2160;
  Memory memory;
  if (!write_paletted(&memory, state.range(0) != 0, w, h)) {
    state.SkipWithError("libpng failed");
    return;
  }
  auto ours = [&] {
    qam::Image* back = memory.read(qam::image_read_stb);
    if (!back) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back);
    qam::image_free(back, heap);
  };
  std::vector<uint8_t> picture;
  auto libpng = [&] {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, memory.file.bytes.data(), memory.file.bytes.size())) return;
    image.format = (image.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    picture.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.data(), 0, nullptr)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(picture.data());
  };
  interleaved(state, ours, libpng);
}
BENCHMARK(BM_PngPalettedAgainstLibpng)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The kinds the direct decoder expands as it puts their rows in the layer:
// a palette's indices of every depth, and grey and RGB samples with a
// transparency key.
struct Expanded_Kind {
  const char* name;
  int depth, colour_type;
};
constexpr Expanded_Kind EXPANDED_KINDS[] = {
    {"grey8_key", 8, PNG_COLOR_TYPE_GRAY},     {"rgb8_key", 8, PNG_COLOR_TYPE_RGB},
    {"grey16_key", 16, PNG_COLOR_TYPE_GRAY},   {"rgb16_key", 16, PNG_COLOR_TYPE_RGB},
    {"palette1", 1, PNG_COLOR_TYPE_PALETTE},   {"palette2", 2, PNG_COLOR_TYPE_PALETTE},
    {"palette4", 4, PNG_COLOR_TYPE_PALETTE},   {"palette8", 8, PNG_COLOR_TYPE_PALETTE},
};

// A 4096 x 4096 PNG of the kind written by libpng with its default filters
// and compression: smooth light with noise in the low bits, about one
// sample in eight 0; a key of 0 (every sample) or a palette of every entry
// the depth reaches with an alpha for each.
std::vector<uint8_t> expanded_kind_file(const Expanded_Kind& k, uint32_t w, uint32_t h) {
  const size_t channels = k.colour_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
  std::vector<uint8_t> rows((size_t(w) * channels * size_t(k.depth) + 7) / 8 * h);
  const size_t row = rows.size() / h;
  const unsigned top = (1u << k.depth) - 1;
  uint32_t noise = 1;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (size_t c = 0; c < channels; ++c) {
        noise = noise * 1103515245u + 12345u;
        const double light = 0.5 + 0.3 * std::sin(x * 0.003 + double(c)) * std::cos(y * 0.002);
        // About one sample in eight is 0, the key's value.
        const unsigned v = (noise >> 29) == 0 ? 0 : std::min(top, unsigned(light * top) + (noise >> 30));
        const size_t bit = (size_t(x) * channels + c) * size_t(k.depth);
        uint8_t* at = rows.data() + size_t(y) * row + bit / 8;
        if (k.depth == 16) {
          at[0] = uint8_t(v >> 8), at[1] = uint8_t(v);
        } else {
          *at = uint8_t(*at | v << (8 - k.depth - bit % 8));
        }
      }
  std::vector<uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &file,
      [](png_structp p, png_bytep bytes, size_t n) {
        auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        out->insert(out->end(), bytes, bytes + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, w, h, k.depth, k.colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(top + 1);
  std::vector<png_byte> alphas(top + 1);
  png_color_16 key{};
  if (k.colour_type == PNG_COLOR_TYPE_PALETTE) {
    for (unsigned i = 0; i <= top; ++i) {
      palette[i] = {png_byte(i * 255 / top), png_byte(255 - i * 255 / top), png_byte(i * 127 / top)};
      alphas[i] = png_byte(255 - i * 100 / top);
    }
    png_set_PLTE(png, info, palette.data(), int(top + 1));
    png_set_tRNS(png, info, alphas.data(), int(top + 1), nullptr);
  } else {
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, rows.data() + size_t(y) * row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

// One read of the file by us, and one by libpng's png_read_png expanding
// the palette and the key to alpha (16-bit samples little-endian, as the
// layer holds them). Apart, and never inlined, so that an instruction
// count can be taken of each (bench/README.md).
[[gnu::noinline]] bool png_read_ours(Memory* memory) {
  qam::Image* back = memory->read(qam::image_read_stb);
  benchmark::DoNotOptimize(back);
  qam::image_free(back, heap);
  return back != nullptr;
}
[[gnu::noinline]] bool png_read_libpng(const std::vector<uint8_t>& file) {
  struct Source {
    const std::vector<uint8_t>* file;
    size_t at;
  } source{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    if (n > s->file->size() - s->at) png_error(p, "read past the end");
    std::memcpy(out, s->file->data() + s->at, n);
    s->at += n;
  });
  png_read_png(png, info, PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_SWAP_ENDIAN, nullptr);
  benchmark::DoNotOptimize(png_get_rows(png, info));
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Each kind (the argument, EXPANDED_KINDS' index) read by us and by libpng,
// interleaved: the median times and their ratio.
void BM_PngKindAgainstLibpng(benchmark::State& state) {
  const Expanded_Kind& kind = EXPANDED_KINDS[state.range(0)];
  state.SetLabel(kind.name);
  Memory memory;
  memory.file.bytes = expanded_kind_file(kind, 4096, 4096);
  memory.file.length = memory.file.bytes.size();
  if (memory.file.bytes.empty()) {
    state.SkipWithError("libpng failed to write");
    return;
  }
  auto ours = [&] {
    if (!png_read_ours(&memory)) state.SkipWithError("read failed");
  };
  auto libpng = [&] {
    if (!png_read_libpng(memory.file.bytes)) state.SkipWithError("libpng failed");
  };
  interleaved(state, ours, libpng);
  state.counters["file_bytes"] = double(memory.file.bytes.size());
}
BENCHMARK(BM_PngKindAgainstLibpng)->DenseRange(0, 7)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 64 x 64 RGBA PNG written by stb with as many empty IDAT chunks (12 bytes
// each) as the argument before its data, decoded by stb: the reader drops
// them in one pass over the file.
void BM_StbDecodePngEmptyDataChunks(benchmark::State& state) {
  Memory memory;
  qam::Image* image = image_of(qam::Image_Format::SRGBA, {64, 64}, [](size_t i) { return uint8_t(i * 7); });
  if (!memory.write(qam::image_write_png, image)) state.SkipWithError("write failed");
  std::vector<uint8_t>& b = memory.file.bytes;
  const size_t ihdr_end = 8 + 12 + 13;
  const uint8_t empty[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  std::vector<uint8_t> chunks;
  for (int64_t i = 0; i < state.range(0); ++i) chunks.insert(chunks.end(), std::begin(empty), std::end(empty));
  b.insert(b.begin() + ptrdiff_t(ihdr_end), chunks.begin(), chunks.end());
  memory.file.length = b.size();
  for (auto _ : state) {
    qam::Image* back = memory.read(qam::image_read_stb);
    if (!back) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back);
    qam::image_free(back, heap);
  }
  state.SetBytesProcessed(int64_t(b.size()) * int64_t(state.iterations()));
  qam::image_free(image, heap);
}
BENCHMARK(BM_StbDecodePngEmptyDataChunks)->Arg(1 << 14)->Arg(1 << 16)->Arg(1 << 18)->Unit(benchmark::kMillisecond);

}  // namespace

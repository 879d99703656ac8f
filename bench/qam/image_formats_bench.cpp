// Image format throughput: the octahedral transform on every worker, the own
// 16-bit PNG encoder, EXR write and read, and stb's PNG decoder. Files live
// in memory so that the codecs, not the disk, are measured.
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

void BM_Png16Encode(benchmark::State& state) {
  Memory memory;
  memory.file.discard = true;
  qam::Image* image = image_of(qam::Image_Format::RGBA_UNORM16, {4096, 4096}, [](size_t i) { return uint8_t(i * 31); });
  for (auto _ : state) {
    bool ok = memory.write(qam::image_write_png, image);
    benchmark::DoNotOptimize(ok);
  }
  set_bytes_rate(state, image->layers[0]->pixels.size());
  qam::image_free(image, heap);
}
BENCHMARK(BM_Png16Encode)->Unit(benchmark::kMillisecond);

qam::Image* hd_half_image() {
  return image_of(qam::Image_Format::RGBA_F16, {1920, 1080}, [](size_t i) {
    // Finite halves between 0 and 2 with smooth structure.
    return uint8_t(i % 2 ? 0x38 + (i / 2048) % 8 : (i * 7) % 256);
  });
}

void BM_ExrWritePiz(benchmark::State& state) {
  Memory memory;
  qam::Image* image = hd_half_image();
  for (auto _ : state) {
    bool ok = memory.write(qam::image_write_exr, image);
    benchmark::DoNotOptimize(ok);
  }
  set_bytes_rate(state, image->layers[0]->pixels.size());
  qam::image_free(image, heap);
}
BENCHMARK(BM_ExrWritePiz)->Unit(benchmark::kMillisecond);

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

// A 2048 x 2048 RGBA half PIZ file read by us through a host stream and by
// OpenEXR's RgbaInputFile.
void BM_ExrRead2048(benchmark::State& state) {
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
  if (state.range(0) == 0) {
    qio::Context ctx;
    ctx.sys_mount = qio::mount(&ctx, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
    for (auto _ : state) {
      qio::Stream* s = qio::stream_open_file_on(&ctx, ctx.sys_mount, path, {qio::Stream_Flag::READ});
      qam::Context qam_ctx;
      void* object = nullptr;
      if (!s || !qam::image_read_exr(&qam_ctx, s, 0, &object)) state.SkipWithError("read failed");
      qio::stream_close(s);
      qam::image_free(static_cast<qam::Image*>(object), context().allocator);
    }
    qio::unmount(&ctx, ctx.sys_mount);
    state.SetLabel("ours");
  } else {
    std::vector<Imf::Rgba> px(2048 * 2048);
    for (auto _ : state) {
      Imf::RgbaInputFile in(path.c_str());
      in.setFrameBuffer(px.data(), 1, 2048);
      in.readPixels(0, 2047);
      benchmark::DoNotOptimize(px.data());
    }
    state.SetLabel("RgbaInputFile");
  }
  std::remove(path.c_str());
  set_bytes_rate(state, 2048 * 2048 * 8);
}
BENCHMARK(BM_ExrRead2048)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace

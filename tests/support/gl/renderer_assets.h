#pragma once
// For GL tests that decode images: a hidden window, the task system, a file
// system with a "mem" mount, the asset manager and a renderer on the "gl"
// back end; plus QIM files built in memory and PNG files written from RGBA
// pixels by an independent encoder (PIL) and checked by pngcheck.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qam/image.h"
#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qui/renderer/backend_gl.h"
#include "qui/renderer/renderer.h"
#include "support/gl/gl_fixture.h"
#include "support/test_support.h"

namespace test_support {

// A QIM file of one layer: its header, then the pixels.
inline std::vector<uint8_t> qim_file(qam::Image_Format format, uint32_t w, uint32_t h,
                                     const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> copy = pixels;
  qam::Image* image = qam::image_new("probe", heap_allocator());
  EXPECT_NE(qam::image_add_layer(image, "main", format, {w, h}, copy, qam::Image_Layer_Mode::COPY, heap_allocator()),
            nullptr);
  uint8_t header[qam::QIM_HEADER_SIZE];
  EXPECT_TRUE(qam::qim_encode_header(image, header));
  qam::image_free(image, heap_allocator());
  std::vector<uint8_t> file(header, header + sizeof header);
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

// Encodes RGBA rows (from the top) as `png` with Debian's python3 and PIL,
// then has pngcheck read the file; true when both succeed.
inline bool write_png_checked(const std::filesystem::path& png, int width, int height,
                              const std::vector<uint8_t>& rgba) {
  std::filesystem::path raw = temp_dir() / (png.stem().string() + ".rgba");
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
  std::string encode = "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes('RGBA', (" +
                       std::to_string(width) + ", " + std::to_string(height) +
                       "), open(sys.argv[1], 'rb').read()).save(sys.argv[2])\" '" + raw.string() + "' '" +
                       png.string() + "'";
  return std::system(encode.c_str()) == 0 && std::system(("pngcheck -q '" + png.string() + "' >/dev/null").c_str()) == 0;
}

class Gl_Renderer_Assets_Test : public Gl_Window_Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(qts::resize(2)); }
  static void TearDownTestSuite() { qts::fini(); }

  void SetUp() override {
    width = height = 8;
    Gl_Window_Test::SetUp();
    if (HasFatalFailure()) return;
    mem = qio::mount(&fs, "mem", {qio::Mount_Flag::READ}, &qio::mem_kind, {});
    ASSERT_NE(mem, nullptr);
    fs.mem_mount = mem;
    ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &fs));
  }
  void TearDown() override {
    if (renderer != nullptr) {
      if (renderer->ctx != nullptr) gl::api.DebugMessageCallback(nullptr, nullptr);
      qui_renderer::fini_renderer(renderer);
    }
    qam::fini(&assets);
    if (mem != nullptr) qio::unmount(&fs, mem);
    Gl_Window_Test::TearDown();
  }

  // Starts `r` on the window with these services; TearDown finishes it.
  void start_renderer(qui_renderer::Renderer* r) {
    qui_renderer::Backend_Options options;
    options.window = window;
    options.qts_ctx = &qts::g_ctx;
    options.qio_ctx = &fs;
    options.qam_ctx = &assets;
    ASSERT_TRUE(qui_renderer::init_renderer(r, &qui_renderer::gl_backend, options, heap_allocator()));
    renderer = r;
    install_gl_debug_callback();
  }

  qio::Context fs;
  qio::Mount* mem = nullptr;
  qam::Context assets;
  qui_renderer::Renderer* renderer = nullptr;
};

}  // namespace test_support

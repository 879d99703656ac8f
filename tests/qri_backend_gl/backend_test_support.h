#pragma once
// A hidden window with the OpenGL back end started on it, records with room
// for the back end's part, and a file-system context whose home folder is a
// temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <thread>

#include "qio/context.h"
#include "qio/init.h"
#include "qri/backend_gl/backend_gl.h"
#include "qri/command.h"
#include "qri/pool.h"
#include "qts/context.h"
#include "support/gl/gl_fixture.h"
#include "support/log_recorder.h"
#include "support/test_support.h"

namespace qri_gl_test {

// A record followed by its back-end part, zero-filled like a pool slot.
template <typename T>
struct Slot {
  T* record = nullptr;
  Slot() {
    const size_t size = qri::record_stride(sizeof(T)) + 128;
    void* bytes = ::operator new (size, std::align_val_t{16});
    std::memset(bytes, 0, size);
    record = new (bytes) T();
  }
  ~Slot() {
    record->~T();
    ::operator delete (record, std::align_val_t{16});
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  T* operator->() { return record; }
  T& operator*() { return *record; }
};

// A file-system context whose home is a fresh temporary folder, and whose
// executable lives in `exe_dir`.
struct Home {
  std::filesystem::path dir = test_support::temp_dir();
  std::filesystem::path exe_dir = dir / "bin";
  std::unique_ptr<qio::Context> fs = std::make_unique<qio::Context>();
  qio::Init_Sources saved = qio::g_init_sources;
  bool started = false;

  Home() {
    std::filesystem::create_directories(exe_dir);
    qio::g_init_sources.environ_file = (dir / "environ").string();
    std::ofstream(qio::g_init_sources.environ_file) << "HOME=" << dir.string() << '\0';
    std::filesystem::create_symlink(exe_dir / "flamelux", dir / "exe");
    qio::g_init_sources.exe_link = (dir / "exe").string();
    qts::init();
    started = qio::init(fs.get(), &qts::g_ctx);
  }
  ~Home() {
    if (started) qio::fini(fs.get());
    qts::fini();
    qio::g_init_sources = saved;
  }
  std::filesystem::path archive() const { return dir / ".local/share/Quorvane/flamelux/gl-cache.zip"; }
};

class Backend_Test : public test_support::Gl_Window_Test {
 protected:
  void TearDown() override {
    stop();
    test_support::Gl_Window_Test::TearDown();
  }

  bool start(std::map<std::string, std::string, std::less<>> options = {}, bool debug = true,
             qio::Context* fs = nullptr) {
    if (!state) {
      state = static_cast<uint8_t*>(::operator new (sizeof(qri::GL_Context), std::align_val_t{16}));
      std::memset(state, 0, sizeof(qri::GL_Context));
    }
    qri::Context_Description d;
    d.debug = debug;
    d.window = window;
    d.qio_ctx = fs;
    d.options = std::move(options);
    const bool ok = qri::gl_init(state, d, heap_allocator());
    ctx = reinterpret_cast<qri::GL_Context*>(state);
    // Mesa's driver stays mapped, so that leak reports can name its frames.
    test_support::keep_gl_driver_loaded();
    return ok;
  }
  void stop() {
    if (!state) return;
    qri::gl_fini(state, heap_allocator());
    ::operator delete (state, std::align_val_t{16});
    state = nullptr;
    ctx = nullptr;
  }

  uint8_t* state = nullptr;
  qri::GL_Context* ctx = nullptr;
};

// Runs `update` until no program is pending (a driver may finish its
// compiles later); false after a minute.
inline bool update_until_no_program_pends(qri::GL_Context& ctx) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ctx.pending_programs.empty()) {
    if (!qri::gl_backend().update(&ctx, heap_allocator())) return false;
    if (ctx.pending_programs.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A command buffer tests fill record by record, then submit.
struct Commands {
  qri::Command_Buffer buffer;
  Commands() { EXPECT_TRUE(qri::command_buffer_init(buffer, heap_allocator())); }
  ~Commands() { qri::command_buffer_fini(buffer, heap_allocator()); }
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  template <typename Payload>
  Payload* add(qri::Command_Kind kind, size_t extra = 0,
               std::source_location location = std::source_location::current()) {
    const int64_t size = qri::command_record_size(sizeof(Payload) + extra);
    auto* c = new (buffer.data + buffer.used) qri::Command{kind, size, location};
    std::memset(reinterpret_cast<uint8_t*>(c) + sizeof(qri::Command), 0, size_t(size) - sizeof(qri::Command));
    buffer.used += size;
    return new (qri::command_payload<Payload>(c)) Payload{};
  }
  bool submit(qri::GL_Context& ctx) {
    const bool ok = qri::gl_submit(&ctx, buffer, heap_allocator());
    buffer.used = 0;
    return ok;
  }
};

}  // namespace qri_gl_test

#pragma once
// Helpers of the image format tests: host files written and read through the
// format procedures over the file system's streams, images built in place,
// and the independent checkers run on the files written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qam/image_formats.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qts/context.h"
#include "support/test_support.h"

namespace image_files {

inline const Allocator heap = heap_allocator();

// A file-system context with the host mount only.
struct Host {
  qio::Context ctx;
  Host() { ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {}); }
  ~Host() {
    while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
  }
};

inline std::string out_path(const std::string& name) { return (test_support::output_dir() / name).string(); }
inline std::string fixture(const std::string& name) { return test_support::build_path("FIXTURE_DIR") + "/" + name; }

// Writes through the procedure; the file is kept only when everything
// reached it, as a write request does.
inline bool write_with(qam::Write_Proc write, qam::Image* image, const std::string& path, uint64_t flags = 0) {
  Host h;
  qio::Stream* s = qio::stream_open_file_on(
      &h.ctx, h.ctx.sys_mount, path,
      {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE, qio::Stream_Flag::REMOVE_ON_FAILURE});
  if (!s) return false;
  qam::Context ctx;
  bool ok = write(&ctx, s, image, flags);
  return qio::stream_close(s) && ok;
}

inline qam::Image* read_with(qam::Read_Proc read, const std::string& path, uint64_t flags = 0) {
  Host h;
  qio::Stream* s = qio::stream_open_file_on(&h.ctx, h.ctx.sys_mount, path, {qio::Stream_Flag::READ});
  if (!s) return nullptr;
  qam::Context ctx;
  ctx.qts_ctx = &qts::g_ctx;
  void* object = nullptr;
  bool ok = read(&ctx, s, flags, &object);
  qio::stream_close(s);
  return ok ? static_cast<qam::Image*>(object) : nullptr;
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An image of one layer holding a copy of the bytes (zeros when empty).
inline qam::Image* one_layer(qam::Image_Format format, qam::Image_Size size, const std::vector<uint8_t>& bytes = {},
                             const char* name = "main") {
  qam::Image* image = qam::image_new("", heap);
  qam::image_add_layer(image, name, format, size, {const_cast<uint8_t*>(bytes.data()), bytes.size()},
                       qam::Image_Layer_Mode::COPY, heap);
  return image;
}

inline std::vector<uint8_t> pixels_of(const qam::Image_Layer* layer) {
  return {layer->pixels.begin(), layer->pixels.end()};
}

template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// The EXR reader's warnings as the log says them of the file at `path`:
// what an image keeps of the channels it did not read ("EXR channels not
// read, ...") the log says naming the file.
inline std::vector<std::string> exr_log_words(const std::string& path, std::vector<std::string> kept) {
  static constexpr std::string_view KEPT = "EXR channels not read, ";
  for (std::string& w : kept)
    if (w.starts_with(KEPT)) w = "EXR file '" + path + "': channels not read, " + w.substr(KEPT.size());
  return kept;
}

// Runs a command; its exit status and what it printed.
struct Run_Result {
  int status = -1;
  std::string output;
};
inline Run_Result run(const std::string& command) {
  Run_Result r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  r.status = pclose(p);
  return r;
}

// The PIL check of image_check.py against the expected pixel bytes.
inline Run_Result pil_check(const std::string& path, const std::vector<uint8_t>& expected, const char* kind,
                            int tolerance) {
  const std::string raw = path + ".expected";
  put_file(raw, expected);
  return run(std::string(SYSTEM_PYTHON) + " " + test_support::build_path("IMAGE_CHECK_SCRIPT") + " pil " + path + " " +
             raw + " " + kind + " " + std::to_string(tolerance));
}

}  // namespace image_files

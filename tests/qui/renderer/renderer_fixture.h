#pragma once
// A renderer on the null back end, and readers for what the draw list holds.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qui/renderer/builtin_fonts.h"
#include "qui/renderer/renderer.h"

namespace renderer_test {

using namespace qui_renderer;

struct Null_Renderer {
  Renderer r;
  Null_Renderer() {
    EXPECT_TRUE(init_renderer(&r, &null_backend, {}, heap_allocator()));
    reset_draw_list(r.draw_list);
  }
  ~Null_Renderer() { fini_renderer(&r); }
  Draw_List* dl() { return r.draw_list; }
  Font* builtin(std::string_view name, int size) {
    return internal_load_font(&r, BUILTIN_FONT_DIRECTORY, name, size, builtin_font_data(name));
  }
};

// One quad as its six vertex words say: kind and byte offset of its record.
struct Quad {
  Prim_Kind kind;
  uint32_t byte_offset;
};

inline std::vector<Quad> quads(const Draw_List* dl) {
  std::vector<Quad> out;
  for (int i = 0; i + 6 <= dl->vertex_len; i += 6) {
    Vertex v = dl->vertex_buffer[size_t(i)];
    out.push_back({Prim_Kind(v & 63), (v >> 8) * 4});
  }
  return out;
}

template <typename T>
T record_at(const Draw_List* dl, uint32_t byte_offset) {
  T t;
  std::memcpy(&t, &dl->primitive_buffer[byte_offset], sizeof(T));
  return t;
}

// The records of one kind, in submission order.
template <typename T>
std::vector<T> records(const Draw_List* dl, Prim_Kind kind) {
  std::vector<T> out;
  for (const Quad& q : quads(dl))
    if (q.kind == kind) out.push_back(record_at<T>(dl, q.byte_offset));
  return out;
}

inline std::vector<uint32_t> words_at(const Draw_List* dl, uint32_t byte_offset, size_t count) {
  std::vector<uint32_t> w(count);
  std::memcpy(w.data(), &dl->primitive_buffer[byte_offset], count * 4);
  return w;
}

#ifdef SYSTEM_PYTHON
// Standard output of a python3 script run by Debian's own interpreter (where
// fontTools lives), the script written into dir.
inline std::string run_python(const std::filesystem::path& dir, const std::string& script) {
  std::filesystem::path file = dir / "probe.py";
  std::ofstream(file) << script;
  std::string out;
  FILE* p = popen((std::string(SYSTEM_PYTHON) + " " + file.string()).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << script;
  return out;
}
#endif

inline uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }

}  // namespace renderer_test

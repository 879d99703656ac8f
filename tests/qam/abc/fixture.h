#pragma once
// Builds Ogawa files byte by byte, bottom up, so that reader tests do not
// depend on the writer.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace fixture {

inline constexpr uint64_t DATA = uint64_t(1) << 63;

struct Bytes {
  std::vector<uint8_t> b;

  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  Bytes& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  Bytes& f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return u64(u);
  }
  Bytes& text(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& bytes(std::span<const uint8_t> s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

// A file: the 16-byte header, then blocks and groups appended in order.
struct File {
  std::vector<uint8_t> b;

  File() {
    const uint8_t header[16] = {'O', 'g', 'a', 'w', 'a', 0xFF, 0x00, 0x01};
    b.assign(header, header + 16);
  }
  void align() { b.resize((b.size() + 7) / 8 * 8, 0); }
  void put_u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void set_u64(size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  // A data block; returns its reference (data flag set).
  uint64_t data(std::span<const uint8_t> bytes) {
    align();
    const uint64_t at = b.size();
    put_u64(bytes.size());
    b.insert(b.end(), bytes.begin(), bytes.end());
    return at | DATA;
  }
  uint64_t data(const Bytes& bytes) { return data(std::span<const uint8_t>(bytes.b)); }
  uint64_t data(std::string_view s) {
    return data(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  // A sample block: a 16-byte stand-in digest, then the bytes.
  uint64_t sample(std::span<const uint8_t> bytes) {
    Bytes s;
    s.zeros(16).bytes(bytes);
    return data(s);
  }
  uint64_t group(std::initializer_list<uint64_t> refs) { return group(std::vector<uint64_t>(refs)); }
  uint64_t group(const std::vector<uint64_t>& refs) {
    align();
    const uint64_t at = b.size();
    put_u64(refs.size());
    for (uint64_t r : refs) put_u64(r);
    return at;
  }
  void root(uint64_t offset) { set_u64(8, offset); }
};

// Object headers block content: entries then two 16-byte digests.
inline Bytes object_headers(std::initializer_list<std::string_view> names, std::string_view metadata = "") {
  Bytes h;
  for (std::string_view n : names) h.u32(uint32_t(n.size())).text(n).u8(255).u32(uint32_t(metadata.size())).text(metadata);
  h.zeros(32);
  return h;
}

// A property header with 32-bit numbers and inline metadata.
struct Property_Header {
  uint32_t type = 1;  // 0 compound, 1 scalar, 2 array
  uint32_t pod = 10;
  uint32_t extent = 1;
  uint32_t samples = 1;
  std::string_view name = "p";
  std::string_view metadata = "";
};

inline void property_header(Bytes& out, const Property_Header& h) {
  const uint32_t info = 255u << 20 | 8 | h.type | (h.type ? h.extent << 12 | h.pod << 4 : 0);
  out.u32(info);
  if (h.type) out.u32(h.samples);
  out.u32(uint32_t(h.name.size())).text(h.name).u32(uint32_t(h.metadata.size())).text(h.metadata);
}

struct Archive_Parts {
  int32_t version = 0;
  int32_t library_version = 10716;
  std::string_view metadata = "";
  Bytes time_samplings = Bytes().u32(1).f64(1.0).u32(1).f64(0.0);
  Bytes indexed_metadata;
  size_t extra_root_children = 0;
};

// Finishes a file whose top object group is at `top`: writes the root
// group's blocks and the root group, and points the header at it.
inline void finish_archive(File& f, uint64_t top, const Archive_Parts& parts = {}) {
  std::vector<uint64_t> refs = {f.data(Bytes().u32(uint32_t(parts.version))),
                                f.data(Bytes().u32(uint32_t(parts.library_version))),
                                top,
                                f.data(parts.metadata),
                                f.data(parts.time_samplings),
                                f.data(parts.indexed_metadata)};
  for (size_t i = 0; i < parts.extra_root_children; ++i) refs.push_back(DATA);
  f.root(f.group(refs));
}

// An object group holding only a compound and no children.
inline uint64_t leaf_object(File& f, uint64_t compound) {
  return f.group({compound, f.data(object_headers({}))});
}

}  // namespace fixture

// Fuzz target of the tagged value stream reader (cmake/Flamelux.cmake,
// flamelux_fuzz). Any bytes are walked twice: as a flat run of values, which
// are copied through the writer (the copy, read and written again, gives the
// same bytes), and as the node readers walk it, objects member by member and
// arrays element by element, some members left unread for the reader to skip.
// Every step stays inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "qse/qse.h"
#include "support/fuzz_check.h"

namespace {

void inside(qse::Reader& r, int64_t offset) {
  FUZZ_CHECK(offset >= 0 && offset <= int64_t(r.data.size()));
}

bool copy_value(qse::Writer& w, const qse::Value& v) {
  if (std::holds_alternative<qse::Object>(v)) return qse::write_object_begin(w);
  if (std::holds_alternative<qse::Array>(v)) return qse::write_array_begin(w);
  if (std::holds_alternative<qse::End>(v)) return qse::write_end(w);
  return qse::write_value(w, v);
}

// Every value up to the first that cannot be read, written again.
std::vector<uint8_t> flat_copy(std::span<const uint8_t> bytes) {
  qse::Reader r = qse::make_reader(bytes, inside);
  qse::Writer w = qse::make_writer();
  for (;;) {
    const int64_t before = r.offset;
    const qse::Value v = qse::read_value(r);
    if (qse::is_error(v)) break;
    FUZZ_CHECK(r.offset > before);
    FUZZ_CHECK(copy_value(w, v));
  }
  const std::span<const uint8_t> out = qse::writer_bytes(w);
  std::vector<uint8_t> copy(out.begin(), out.end());
  qse::destroy_writer(w);
  return copy;
}

// Deeper than this the walk leaves values for skip_to_end and next_element
// to pass over, as a node reader does with what it does not know.
constexpr int WALK_DEPTH = 32;

void walk(qse::Reader& r, const qse::Value& v, int depth);

void walk_object(qse::Reader& r, int level, int depth) {
  for (qse::Read_Result k = qse::skip_to_end(r, level); k.ok; k = qse::skip_to_end(r, level)) {
    const auto* name = std::get_if<std::string_view>(&k.value);
    // Members whose name starts with an odd byte stay unread.
    if (depth >= WALK_DEPTH || (name && !name->empty() && (uint8_t((*name)[0]) & 1))) continue;
    if (name && name->size() == 1) {
      qse::read_and_clone_string(r);
      continue;
    }
    walk(r, qse::read_value(r), depth + 1);
  }
}

void walk_array(qse::Reader& r, int level, int depth) {
  for (qse::Read_Result e = qse::next_element(r, level); e.ok; e = qse::next_element(r, level))
    if (depth < WALK_DEPTH) walk(r, e.value, depth + 1);
}

void walk(qse::Reader& r, const qse::Value& v, int depth) {
  if (const auto* o = std::get_if<qse::Object>(&v)) walk_object(r, o->level, depth);
  if (const auto* a = std::get_if<qse::Array>(&v)) walk_array(r, a->level, depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::vector<uint8_t> once = flat_copy(bytes);
  const std::vector<uint8_t> twice = flat_copy(once);
  FUZZ_CHECK(once == twice);

  qse::Reader r = qse::make_reader(bytes, inside);
  while (r.offset < int64_t(size)) {
    const int64_t before = r.offset;
    walk(r, qse::read_value(r), 0);
    if (r.offset == before) break;  // a value that cannot be read ends the stream
  }
  return 0;
}

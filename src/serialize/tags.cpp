/*
 * Fetches the tag text with at most two positioned reads: the fixed-size header, then the byte
 * range it names. `read_tags_from_file` owns the stream and closes it whatever `read_tags`
 * returns. A missing optional means failure, an empty string means no usable tags.
 */
#include "serialize/tags.h"

#include <cstring>

#include "qio/context.h"
#include "qio/stream.h"
#include "serialize/format.h"

namespace serialize {

namespace {

constexpr u64 TAGS_OFFSET_OFFSET = 112;
constexpr u64 TAGS_LENGTH_OFFSET = 116;

std::optional<std::string> read_tags(qio::Stream* s) {
  u8 header[HEADER_SIZE] = {};
  const uint64_t got = qio::stream_read_at(s, header, HEADER_SIZE, 0);
  if (got < sizeof MAGIC || std::memcmp(header, MAGIC, sizeof MAGIC) != 0) return std::nullopt;
  // A short file has no room for a tag block: the zeros read as none.
  const u32 offset = load<u32>(header, TAGS_OFFSET_OFFSET);
  const u32 length = load<u32>(header, TAGS_LENGTH_OFFSET);
  if (length == 0 || length > TAGS_MAX_LENGTH) return std::string();
  const std::optional<uint64_t> size = qio::stream_size(s);
  // Checked before the string is allocated. An unknown size also reads as no tags, since the range
  // cannot be checked; a short read after this point is a failure instead.
  if (!size || !span_fits(offset, length, 1, *size)) return std::string();
  std::string text(length, '\0');
  if (qio::stream_read_at(s, text.data(), length, offset) != length) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> read_tags_from_file(qio::Context* fs, std::string_view path) {
  qio::Mount* m = nullptr;
  std::string_view rest;
  if (!qio::resolve(fs, path, &m, &rest)) return std::nullopt;
  qio::Stream* s = qio::stream_open_file_on(fs, m, rest, {qio::Stream_Flag::READ});
  if (!s) return std::nullopt;
  std::optional<std::string> r = read_tags(s);
  qio::stream_close(s);
  return r;
}

}  // namespace serialize

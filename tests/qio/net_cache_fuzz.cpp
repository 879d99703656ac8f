// Fuzz target of the network cache's index (cmake/Flamelux.cmake,
// flamelux_fuzz): any bytes as the ".metadata" and as the ".urls" table of
// "home://net-cache.zip", and as a Cache-Control header. A table that loads
// is written again and loads back the same; every entry's freshness and
// date can be asked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio/net_cache.h"
#include "qio/stream.h"
#include "support/fuzz_check.h"

namespace {

struct Files {
  qio::Context ctx;
  qio::Mount* mem = nullptr;
  Files() { mem = qio::mount(&ctx, "m", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {}); }
};

Files& files() {
  static Files f;
  return f;
}

void put(std::string_view name, const void* bytes, size_t size) {
  qio::Stream* s = qio::stream_open_file_on(&files().ctx, files().mem, name,
                                            {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
  FUZZ_CHECK(s != nullptr);
  FUZZ_CHECK(qio::stream_truncate(s, 0));
  FUZZ_CHECK(size == 0 || qio::stream_write_all(s, bytes, size));
  FUZZ_CHECK(qio::stream_close(s));
}

template <typename Table, typename Read>
bool read(std::string_view name, Read r, Table* out) {
  qio::Stream* s = qio::stream_open_file_on(&files().ctx, files().mem, name, {qio::Stream_Flag::READ});
  FUZZ_CHECK(s != nullptr);
  const bool ok = r(s, out);
  qio::stream_close(s);
  return ok;
}

bool same(const qio::Net_Cache_Urls& a, const qio::Net_Cache_Urls& b) { return a == b; }
bool same(const qio::Net_Cache_Entries& a, const qio::Net_Cache_Entries& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, e] : a) {
    const auto it = b.find(key);
    if (it == b.end() || it->second.time != e.time || it->second.max_age != e.max_age ||
        it->second.flags.bits != e.flags.bits)
      return false;
  }
  return true;
}

template <typename Table, typename Read, typename Write>
void round_trip(const uint8_t* data, size_t size, Read r, Write w) {
  put("table", data, size);
  Table table;
  if (!read("table", r, &table)) return;
  qio::Stream* s = qio::stream_open_file_on(&files().ctx, files().mem, "copy",
                                            {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
  FUZZ_CHECK(s != nullptr && qio::stream_truncate(s, 0));
  FUZZ_CHECK(w(s, table));
  FUZZ_CHECK(qio::stream_close(s));
  Table again;
  FUZZ_CHECK(read("copy", r, &again));
  FUZZ_CHECK(same(again, table));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  round_trip<qio::Net_Cache_Entries>(data, size, qio::net_cache_read_metadata, qio::net_cache_write_metadata);
  round_trip<qio::Net_Cache_Urls>(data, size, qio::net_cache_read_urls, qio::net_cache_write_urls);

  qio::Net_Cache_Entries entries;
  put("table", data, size);
  if (read("table", qio::net_cache_read_metadata, &entries))
    for (const auto& [key, e] : entries) {
      qio::net_cache_fresh(e, qio::net_cache_now());
      qio::net_cache_http_date(e.time);
      qio::net_cache_entry_name(key);
    }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qio::Net_Cache_Entry e = qio::parse_cache_control(int64_t(size), text);
  FUZZ_CHECK(!(e.flags.bits & ~uint32_t(7)));
  qio::net_cache_parse_integer(text);
  // The scratch the streams' calls took, given back after each input as
  // the program's frame gives it back: inputs run one after another on one
  // thread that nothing else resets.
  temp_reset();
  return 0;
}

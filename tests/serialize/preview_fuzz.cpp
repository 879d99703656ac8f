// Fuzz target of what the home screen reads of a project file without
// loading it (cmake/Flamelux.cmake, flamelux_fuzz): any bytes as a file
// whose preview record, JPEG and tag block are read, and whose tags the
// home screen's cache splits. What comes back lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio/stream.h"
#include "qts/runtime.h"
#include "qui/home_screen/meta_cache/meta_cache.h"
#include "serialize/tags.h"
#include "serialize/thumbnail_preview.h"
#include "support/fuzz_check.h"

namespace {

constexpr std::string_view PATH = "m://p.flare";

struct Files {
  qio::Context ctx;
  qio::Mount* mem = nullptr;
  Files() { mem = qio::mount(&ctx, "m", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {}); }
};

Files& files() {
  static Files f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Files& f = files();
  qio::Stream* s = qio::stream_open_file_on(&f.ctx, f.mem, "p.flare", {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
  FUZZ_CHECK(s != nullptr && qio::stream_truncate(s, 0));
  FUZZ_CHECK(size == 0 || qio::stream_write_all(s, data, size));
  FUZZ_CHECK(qio::stream_close(s));

  serialize::Thumbnail_Preview_Result p = serialize::thumbnail_preview_read_from_file(&f.ctx, PATH);
  FUZZ_CHECK(p.preview.jpeg.size() <= size);
  if (p.error != serialize::Reader_Error::None) FUZZ_CHECK(p.preview.jpeg.empty());
  serialize::thumbnail_preview_destroy(&p.preview);

  const std::optional<std::string> tags = serialize::read_tags_from_file(&f.ctx, PATH);
  FUZZ_CHECK(!tags || tags->size() <= size);

  meta_cache::Meta_Cache cache;
  cache.qio_ctx = &f.ctx;
  FUZZ_CHECK(!meta_cache::get_item(&cache, PATH).found);
  meta_cache::update(&cache);
  const meta_cache::Get_Result got = meta_cache::get_item(&cache, PATH);
  FUZZ_CHECK(got.found);
  size_t total = 0;
  for (const std::string& t : *got.tags) total += t.size() + 1;
  FUZZ_CHECK(got.tags->empty() || (tags && total == tags->size() + 1));
  meta_cache::delete_cache(&cache);
  temp_reset();
  return 0;
}

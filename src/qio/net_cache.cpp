/*
 * Remembers, for each cached URL, when its answer was stored, how long it stays fresh and which
 * Cache-Control flags it carried. Two maps share one 128-bit key made from the URL: one holds the
 * entries, the other the URL itself, so that two URLs with the same key can be told apart.
 * net_cache_read mounts the zip archive and fills both maps, net_cache_fini writes them back and
 * unmounts. In between, a lookup hits only when a claim has recorded the URL and an update has
 * stored its entry, all under the cache's mutex.
 */
#include "qio/net_cache.h"

#include <time.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "qio/context.h"
#include "qio/mount_zip.h"
#include "qio/stream.h"
#include "qts/utf8.h"

namespace qio {

// When set, it replaces the system clock for net_cache_now, and so also the time stamped on parsed
// entries.
int64_t (*g_net_cache_clock)() = nullptr;

namespace {

constexpr uint32_t URL_LIMIT = 1u << 20;  // longer ".urls" lengths mean a damaged table

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
// Little-endian like the 32-bit helpers: the low word comes first.
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

void put_key(uint8_t* p, const Net_Cache_Key& k) {
  for (int i = 0; i < 4; ++i) put32(p + 4 * i, k.lanes[size_t(i)]);
}
Net_Cache_Key get_key(const uint8_t* p) {
  Net_Cache_Key k;
  for (int i = 0; i < 4; ++i) k.lanes[size_t(i)] = get32(p + 4 * i);
  return k;
}

// Version and count; false unless the version is ours.
bool read_header(Stream* s, uint32_t* count) {
  uint8_t head[8];
  if (!stream_read(s, head, sizeof head) || get32(head) != NET_CACHE_VERSION) return false;
  *count = get32(head + 4);
  return true;
}

bool write_header(Stream* s, uint64_t count) {
  uint8_t head[8];
  put32(head, NET_CACHE_VERSION);
  put32(head + 4, uint32_t(count));
  return stream_write(s, head, sizeof head);
}

// Stops at the first byte sequence that is not valid UTF-8, so malformed text is kept as it is.
std::string_view trim_leading_space(std::string_view piece) {
  while (!piece.empty()) {
    qts::Decoded_Rune d = qts::decode_utf8(piece);
    if (qts::is_invalid(d) || !qts::is_unicode_white_space(d.rune)) break;
    piece.remove_prefix(d.width);
  }
  return piece;
}

// Writes one table into the archive under `name`, replacing the old copy;
// a table that cannot be written whole leaves no entry behind.
template <typename Write>
void store_table(Context* ctx, Mount* m, std::string_view name, Write write) {
  Stream* s = stream_open_file_on(ctx, m, name, {Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_FAILURE});
  if (!s) return;
  write(s);
  stream_close(s);
}

}  // namespace

int64_t net_cache_now() {
  if (g_net_cache_clock) return g_net_cache_clock();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec);
}

// Deals the bytes round four independent lanes, each starting at 5381 and taking h * 33 + byte
// modulo 2^32. For "abcde", lane 0 takes 'a' and 'e': 5381 * 33 + 97 = 177670, then 177670 * 33 +
// 101 = 5863211. Different URLs can share a key, so callers compare the URL too. Keys are stored
// in the tables, so a changed formula would no longer find old records.
Net_Cache_Key net_cache_key(std::string_view url) {
  Net_Cache_Key k;
  k.lanes.fill(5381);
  for (size_t i = 0; i < url.size(); ++i) k.lanes[i % 4] = k.lanes[i % 4] * 33u + uint8_t(url[i]);
  return k;
}

// Prints the key as one hexadecimal number with lane 3 highest and no leading zeros. Lanes {5, 1,
// 0, 0} give "100000005": lanes 3 and 2 are skipped, lane 1 prints "1", and lane 0 is padded to
// eight digits. Without that padding different keys could share a name. An all-zero key gives "0".
std::string net_cache_entry_name(const Net_Cache_Key& key) {
  std::string out;
  for (int lane = 3; lane >= 0; --lane) {
    uint32_t v = key.lanes[size_t(lane)];
    if (out.empty()) {
      if (v != 0 || lane == 0) out = fmt::format("{:x}", v);
    } else {
      out += fmt::format("{:08x}", v);
    }
  }
  return out;
}

// Takes an optional sign, decimal digits and underscores, which are skipped: "1_000" is 1000. A
// lone sign or any other character gives no value.
std::optional<int64_t> net_cache_parse_integer(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.size() > 1 && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char c : text) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return std::nullopt;
    int64_t digit = c - '0';
    // The test runs before multiplying, so nothing overflows; too large a number stays at MAX
    // through all further digits. Negating MAX also fits.
    value = value > (MAX - digit) / 10 ? MAX : value * 10 + digit;
  }
  return negative ? -value : value;
}

// A missing, malformed or negative header counts as age 0, so it can never lengthen a lifetime.
int64_t net_cache_age(const http::Map& headers) {
  auto it = headers.find("age");
  if (it == headers.end()) return 0;
  std::optional<int64_t> age = net_cache_parse_integer(it->second);
  return age && *age > 0 ? *age : 0;
}

// Spends the age already passed elsewhere from max-age, because the entry's time is set to now:
// max-age=300 with age 40 leaves 260 seconds. Unknown directives are ignored, and of several
// readable max-age values the last wins.
Net_Cache_Entry parse_cache_control(int64_t age, std::string_view value) {
  Net_Cache_Entry e;
  e.time = net_cache_now();
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view piece = trim_leading_space(value.substr(0, comma));
    value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // Without '=' the argument is the whole piece, so a bare "max-age" fails to parse as a number
    // and leaves the lifetime untouched.
    std::string_view argument = eq == std::string_view::npos ? piece : piece.substr(eq + 1);
    if (name == "no-store") {
      e.flags.add(Cache_Control_Flag::NO_STORE);
    } else if (name == "no-cache") {
      e.flags.add(Cache_Control_Flag::NO_CACHE);
    } else if (name == "must-revalidate") {
      e.flags.add(Cache_Control_Flag::MUST_REVALIDATE);
    } else if (name == "max-age") {
      if (std::optional<int64_t> v = net_cache_parse_integer(argument)) {
        // Lifetimes beyond the 32-bit field keep the longest it can hold.
        int64_t left = *v > age ? *v - age : 0;
        e.max_age = uint32_t(std::min<int64_t>(left, std::numeric_limits<uint32_t>::max()));
      }
    }
  }
  return e;
}

Net_Cache_Entry net_cache_entry_of(const http::Event_Response& answer) {
  auto cc = answer.headers.find("cache-control");
  return parse_cache_control(net_cache_age(answer.headers), cc == answer.headers.end() ? "" : cc->second);
}

// The end is exclusive: time 100 with max_age 60 is fresh at 159 and stale at 160. The flags are
// not looked at here.
bool net_cache_fresh(const Net_Cache_Entry& e, int64_t now) {
  // A damaged table can hold any time; an end beyond the range is never reached.
  int64_t end = 0;
  if (__builtin_add_overflow(e.time, int64_t(e.max_age), &end)) return true;
  return now < end;
}

// Day and month names come from fixed tables, so the locale has no say. Time 0 gives "Thu, 01 Jan
// 1970 00:00:00 GMT".
std::string net_cache_http_date(int64_t time) {
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = time_t(time);
  tm u{};
  gmtime_r(&t, &u);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", DAYS[u.tm_wday], u.tm_mday, MONTHS[u.tm_mon],
                     u.tm_year + 1900, u.tm_hour, u.tm_min, u.tm_sec);
}

// ------------------------------------------------------------ tables

bool net_cache_read_metadata(Stream* s, Net_Cache_Entries* out) {
  uint32_t count = 0;
  if (!read_header(s, &count)) return false;
  // Filled locally and moved out only after the last record, so a table cut short leaves *out as
  // it was.
  Net_Cache_Entries entries;
  uint8_t r[NET_CACHE_RECORD_SIZE];
  for (uint32_t i = 0; i < count; ++i) {
    if (!stream_read(s, r, sizeof r)) return false;
    Net_Cache_Entry e;
    // Record layout, shared with net_cache_write_metadata: key in bytes 0-15, time in 16-23,
    // max_age in 24-27, flags in 28-31. Both sides must change together.
    e.time = int64_t(get64(r + 16));
    e.max_age = get32(r + 24);
    e.flags = Cache_Control_Flags::from_bits(get32(r + 28));
    entries.insert_or_assign(get_key(r), e);
  }
  *out = std::move(entries);
  return true;
}

bool net_cache_write_metadata(Stream* s, const Net_Cache_Entries& entries) {
  if (!write_header(s, entries.size())) return false;
  uint8_t r[NET_CACHE_RECORD_SIZE];
  for (const auto& [key, e] : entries) {
    put_key(r, key);
    put64(r + 16, uint64_t(e.time));
    put32(r + 24, e.max_age);
    put32(r + 28, e.flags.bits);
    if (!stream_write(s, r, sizeof r)) return false;
  }
  return true;
}

bool net_cache_read_urls(Stream* s, Net_Cache_Urls* out) {
  uint32_t count = 0;
  if (!read_header(s, &count)) return false;
  // A length is believed only as far as the table's own bytes reach: a
  // damaged one never makes the reader allocate what the file cannot hold.
  const std::optional<uint64_t> size = stream_size(s);
  // The 8 bytes are the header. In a 38-byte table left starts at 30; the 20-byte record head
  // brings it to 10, so a URL of 10 bytes passes and one of 11 is refused.
  uint64_t left = size && *size > 8 ? *size - 8 : 0;
  Net_Cache_Urls urls;
  uint8_t r[20];
  for (uint32_t i = 0; i < count; ++i) {
    if (!stream_read(s, r, sizeof r)) return false;
    uint32_t length = get32(r + 16);
    if (length > URL_LIMIT) return false;
    if (size) {
      // Clamped because left is unsigned and would wrap to a huge allowance if it went below zero.
      left -= std::min<uint64_t>(left, sizeof r);
      if (length > left) return false;
      left -= length;
    }
    std::string url(length, '\0');
    if (length != 0 && !stream_read(s, url.data(), length)) return false;
    urls.insert_or_assign(get_key(r), std::move(url));
  }
  *out = std::move(urls);
  return true;
}

// Each record is the 16-byte key and a 4-byte length, followed by the URL's bytes without a
// terminator.
bool net_cache_write_urls(Stream* s, const Net_Cache_Urls& urls) {
  if (!write_header(s, urls.size())) return false;
  uint8_t r[20];
  for (const auto& [key, url] : urls) {
    put_key(r, key);
    put32(r + 16, uint32_t(url.size()));
    if (!stream_write(s, r, sizeof r) || (!url.empty() && !stream_write(s, url.data(), url.size()))) return false;
  }
  return true;
}

// ------------------------------------------------------------ life

void net_cache_read(Net_Cache* cache, Context* ctx) {
  const Mount_Flags flags{Mount_Flag::READ, Mount_Flag::WRITE};
  Mount_Request request{{File_Flag::READ, File_Flag::WRITE}, std::string("home://net-cache.zip")};
  Mount* m = mount(ctx, "net-cache", flags, &zip_kind, request);
  if (!m) {
    // Creation is asked for only after opening an existing archive has failed.
    request.flags.add(File_Flag::CREATE);
    m = mount(ctx, "net-cache", flags, &zip_kind, request);
  }
  if (!m) return;
  // Set before the tables are read: even if they are missing or damaged, the mount stays usable
  // and net_cache_fini writes new ones.
  cache->mount = m;

  Net_Cache_Entries entries;
  Net_Cache_Urls urls;
  bool loaded = false;
  if (Stream* s = stream_open_file_on(ctx, m, NET_CACHE_METADATA, {Stream_Flag::READ})) {
    try {
      loaded = net_cache_read_metadata(s, &entries);
    } catch (const std::bad_alloc&) {
      loaded = false;
    }
    stream_close(s);
  }
  if (!loaded) return;
  if (Stream* s = stream_open_file_on(ctx, m, NET_CACHE_URLS, {Stream_Flag::READ})) {
    try {
      // The entries are kept without their URLs, but a lookup needs both, so they stay hidden
      // until their URL is claimed again.
      if (!net_cache_read_urls(s, &urls)) urls.clear();
    } catch (const std::bad_alloc&) {
      urls.clear();
    }
    stream_close(s);
  }
  // All reading is done by now, so the mutex is held just for the two moves.
  cache->mutex.lock();
  cache->entries = std::move(entries);
  cache->urls = std::move(urls);
  cache->mutex.unlock();
}

// The tables must be stored before the maps are emptied and the archive is unmounted. Without a
// mount the maps are simply dropped.
void net_cache_fini(Net_Cache* cache, Context* ctx) {
  if (Mount* m = cache->mount) {
    // The tables are written under the mutex so that no update slips between
    // them; nothing else waits on it at this point.
    cache->mutex.lock();
    store_table(ctx, m, NET_CACHE_METADATA, [&](Stream* s) { net_cache_write_metadata(s, cache->entries); });
    store_table(ctx, m, NET_CACHE_URLS, [&](Stream* s) { net_cache_write_urls(s, cache->urls); });
    cache->mutex.unlock();
  }
  cache->mutex.lock();
  cache->entries = {};
  cache->urls = {};
  cache->mutex.unlock();
  if (Mount* m = cache->mount) {
    ctx->mount_mutex.lock();
    unmount_unlocked(ctx, m);
    ctx->mount_mutex.unlock();
    // Cleared so that a second call neither writes to the mount nor unmounts it again.
    cache->mount = nullptr;
  }
}

// A key shared by another URL counts as a miss. The entry is returned as a copy, valid after the
// mutex is released, and may be stale: freshness is the caller's check.
std::optional<Net_Cache_Entry> net_cache_lookup(Net_Cache* cache, const Net_Cache_Key& key, std::string_view url) {
  std::optional<Net_Cache_Entry> out;
  cache->mutex.lock();
  auto e = cache->entries.find(key);
  auto u = cache->urls.find(key);
  if (e != cache->entries.end() && u != cache->urls.end() && u->second == url) out = e->second;
  cache->mutex.unlock();
  return out;
}

// The first URL to take a key keeps it. Claiming it again with the same URL succeeds; a different
// URL with that key gets false and must not use the entry.
bool net_cache_claim(Net_Cache* cache, const Net_Cache_Key& key, std::string_view url) {
  cache->mutex.lock();
  bool ok = false;
  // The mutex is locked by hand, so an exception leaving this function would keep it locked.
  try {
    auto [it, added] = cache->urls.try_emplace(key, url);
    ok = added || it->second == url;
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  cache->mutex.unlock();
  return ok;
}

// Replaces any earlier entry but leaves the URL map alone, so the key must also be claimed before
// a lookup can find it.
void net_cache_update(Net_Cache* cache, const Net_Cache_Key& key, const Net_Cache_Entry& entry) {
  cache->mutex.lock();
  try {
    cache->entries.insert_or_assign(key, entry);
  } catch (const std::bad_alloc&) {
    // The body stays unreachable until it is fetched again.
  }
  cache->mutex.unlock();
}

}  // namespace qio

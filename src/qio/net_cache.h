#pragma once
// The network cache: bodies fetched by the "net" mount, kept in the zip
// archive "home://net-cache.zip" (mounted as "net-cache") across runs, with
// their Cache-Control freshness.
//
// The archive holds:
//   - one entry per body, named by the URL's key in lower-case hexadecimal
//     without leading zeros ("%x" of the 128-bit number), the bytes as
//     received;
//   - ".metadata", little-endian and packed: u32 version (1), u32 count n,
//     then n records of 32 bytes: key (16 bytes, lane 0 first, each lane
//     little-endian), i64 time, u32 max_age, u32 flags;
//   - ".urls", little-endian and packed: u32 version (1), u32 count n, then n
//     records: key (16 bytes, as above), u32 length, the URL's bytes.
//
// Keys are four djb2 lanes and collide easily, so the cache also keeps the URL
// of each key: an entry serves only the URL it was stored for, and a body whose
// key another URL holds is delivered but not stored. A cache written without
// ".urls" serves nothing and is filled again as URLs are fetched.
//
// Both tables are read when the "net" mount is made and written when it is
// unmounted; in between they live in memory under `mutex`.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/http.h"
#include "qio/mount.h"
#include "qts/bit_set.h"
#include "qts/sync.h"

namespace qio {

struct Context;
struct Stream;

// Four 32-bit lanes; the number is lane 0 + lane 1 * 2^32 + lane 2 * 2^64 +
// lane 3 * 2^96.
struct Net_Cache_Key {
  std::array<uint32_t, 4> lanes{};
  bool operator==(const Net_Cache_Key&) const = default;
};

struct Net_Cache_Key_Hash {
  size_t operator()(const Net_Cache_Key& k) const {
    return (uint64_t(k.lanes[1]) << 32 | k.lanes[0]) ^ ((uint64_t(k.lanes[3]) << 32 | k.lanes[2]) * 0x9E3779B97F4A7C15ull);
  }
};

enum class Cache_Control_Flag : uint8_t { NO_STORE = 0, NO_CACHE = 1, MUST_REVALIDATE = 2 };
using Cache_Control_Flags = Bit_Set<Cache_Control_Flag, uint32_t>;

struct Net_Cache_Entry {
  int64_t time = 0;      // Unix seconds at which the answer's headers were read
  uint32_t max_age = 0;  // seconds after `time` during which the body is fresh
  Cache_Control_Flags flags;
};
static_assert(sizeof(Net_Cache_Entry) == 16);

using Net_Cache_Entries = std::unordered_map<Net_Cache_Key, Net_Cache_Entry, Net_Cache_Key_Hash>;
using Net_Cache_Urls = std::unordered_map<Net_Cache_Key, std::string, Net_Cache_Key_Hash>;

struct Net_Cache {
  qts::Mutex mutex;  // guards `entries` and `urls`
  Net_Cache_Entries entries;
  Net_Cache_Urls urls;   // the URL each key's body was stored for
  Mount* mount = nullptr;  // the "net-cache" zip mount; null without an archive
};

inline constexpr uint32_t NET_CACHE_VERSION = 1;
inline constexpr uint64_t NET_CACHE_RECORD_SIZE = 32;
inline constexpr std::string_view NET_CACHE_METADATA = ".metadata";
inline constexpr std::string_view NET_CACHE_URLS = ".urls";

// The wall clock of freshness decisions, in Unix seconds; null reads
// CLOCK_REALTIME. Tests set it.
extern int64_t (*g_net_cache_clock)();
int64_t net_cache_now();

Net_Cache_Key net_cache_key(std::string_view url);
// The key's entry name in the archive.
std::string net_cache_entry_name(const Net_Cache_Key& key);

// The "age" header as seconds; 0 when missing, invalid, zero or negative.
int64_t net_cache_age(const http::Map& headers);
// Decimal integer: an optional sign when the text is longer than one
// character, then digits, underscores skipped. Saturates instead of
// overflowing.
std::optional<int64_t> net_cache_parse_integer(std::string_view text);
// The entry of an answer read now: max-age less `age` (at least 0, at most
// 4294967295) and the flags of no-store, no-cache and must-revalidate.
Net_Cache_Entry parse_cache_control(int64_t age, std::string_view value);
// `parse_cache_control` of an answer's "age" and "cache-control" headers.
Net_Cache_Entry net_cache_entry_of(const http::Event_Response& answer);
// Whether the entry is still fresh at `now`.
bool net_cache_fresh(const Net_Cache_Entry& e, int64_t now);
// An HTTP date (IMF-fixdate, always GMT) of Unix seconds.
std::string net_cache_http_date(int64_t time);

// Mounts the archive (making an empty one when there is none) and loads both
// tables. Without an archive the cache stays empty and stores nothing.
void net_cache_read(Net_Cache* cache, Context* ctx);
// Writes both tables into the archive (each replaces its old copy; a table
// that cannot be written whole is removed), forgets the entries and unmounts
// the archive.
void net_cache_fini(Net_Cache* cache, Context* ctx);

// The entry stored for exactly this URL.
std::optional<Net_Cache_Entry> net_cache_lookup(Net_Cache* cache, const Net_Cache_Key& key, std::string_view url);
// Claims the key for the URL before its body is stored; false when another
// URL holds the key.
bool net_cache_claim(Net_Cache* cache, const Net_Cache_Key& key, std::string_view url);
void net_cache_update(Net_Cache* cache, const Net_Cache_Key& key, const Net_Cache_Entry& entry);

// The two tables as streams hold them. The readers fill `out` only when the
// whole table is there and of version 1; a later record of a key replaces an
// earlier one. The writers stop at the first failed write (the stream's
// `good` flag tells).
bool net_cache_read_metadata(Stream* s, Net_Cache_Entries* out);
bool net_cache_write_metadata(Stream* s, const Net_Cache_Entries& entries);
bool net_cache_read_urls(Stream* s, Net_Cache_Urls* out);
bool net_cache_write_urls(Stream* s, const Net_Cache_Urls& urls);

}  // namespace qio

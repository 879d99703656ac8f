#pragma once
// The "net" kind: web resources as read-only files. The mount-relative path
// is the request URL (host, path and query, no scheme) and is always fetched
// over HTTPS, whichever label ("net", "http", "https") named it.
//
// `open` never waits: it serves a fresh cached body, or starts a plain GET, or
// a conditional one (If-Modified-Since) when the cached entry asks for it.
// Users then call `ready` until it answers true, and only then `read_at` and
// `stat`, which wait for the answer of a plain GET and store a 200 body in the
// cache on first use.
#include <cstdint>
#include <string>

#include "http/http.h"
#include "qio/mount.h"
#include "qio/net_cache.h"

namespace qio {

struct Stream;

struct Net_Fs {
  http::Context client;
  Net_Cache cache;
};

struct Net_File {
  http::Future* request = nullptr;       // the plain GET of `url`
  http::Future* revalidation = nullptr;  // the conditional GET of `url`
  Stream* stream = nullptr;              // the body in the cache archive
  std::string url;
  Net_Cache_Key key;
};

extern const Mount_Operations net_kind;

inline Net_Fs* net_of(Mount* m) { return static_cast<Net_Fs*>(mount_private(m)->instance); }

}  // namespace qio

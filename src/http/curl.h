#pragma once
// The client's binding to libcurl: the process-wide initialisation count and
// one synchronous transfer. Internal to the package.
#include <atomic>
#include <cstdint>

#include <curl/curl.h>

#include "http/http.h"

namespace http {

// libcurl's result codes, under the library's own CURLE_ names.
using Curl_Code = CURLcode;

Error error_for(Curl_Code code);

// Takes a count of the library's global initialisation; false when the
// library failed to initialise (no count is taken then).
bool library_acquire();
// Gives back a count taken by `library_acquire`; the last one out cleans up.
void library_release();

// Runs the request on a fresh handle on this thread. `progress` receives the
// download percentage; a set `abort` stops the transfer (or never starts it).
Response perform(const Request& r, const std::string& user_agent, std::atomic<int64_t>* progress,
                 const std::atomic<bool>* abort);

}  // namespace http

#pragma once

// What the fabric library's libcurl clients share: the rule for libcurl's
// global state, the time-outs every handle gets, and the certificate
// authority file tests give the handles.
//
// libcurl's global state is shared by the power, managed-switch and fabric
// tracker threads. When libcurl reports CURL_VERSION_THREADSAFE each
// client pairs its own init with its own cleanup; otherwise the state is
// set up once for the library (first use) and never torn down while it is
// loaded, since an unsafe init or cleanup would race the other threads.

#include <curl/curl.h>

namespace zur::fabprobe::qvn {

// curl_global_init(CURL_GLOBAL_ALL), or its once-per-library form.
CURLcode curl_global_acquire();
// The matching curl_global_cleanup (nothing in the once-per-library form).
void curl_global_release();
// True when acquire and release pair up (libcurl is thread-safe there).
bool curl_global_paired();

// Sets the connect and transfer time-outs, no signals (several threads),
// and the test CA file when one is set. Verification stays on.
CURLcode curl_apply_defaults(CURL* handle);

// Test seams, not settings. An empty or null path restores libcurl's own
// trust store; zero or negative milliseconds restore 10 s / 30 s.
void curl_set_ca_file_for_tests(const char* path);
void curl_set_timeouts_for_tests(long connect_ms, long transfer_ms);

inline constexpr long kDefaultConnectTimeoutMs = 10'000;
inline constexpr long kDefaultTransferTimeoutMs = 30'000;

} // namespace zur::fabprobe::qvn

#include "fabprobe/qvn/fabprobe_qvn_curl.h"

#include <atomic>
#include <mutex>
#include <string>

namespace zur::fabprobe::qvn {

namespace {

std::mutex g_seam_mutex;
std::string g_ca_file;
std::atomic<long> g_connect_ms{kDefaultConnectTimeoutMs};
std::atomic<long> g_transfer_ms{kDefaultTransferTimeoutMs};

std::once_flag g_once;
CURLcode g_once_result = CURLE_OK;

} // namespace

bool curl_global_paired()
{
    static const bool paired = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE) != 0;
    return paired;
}

CURLcode curl_global_acquire()
{
    if (curl_global_paired()) return curl_global_init(CURL_GLOBAL_ALL);
    std::call_once(g_once, [] { g_once_result = curl_global_init(CURL_GLOBAL_ALL); });
    return g_once_result;
}

void curl_global_release()
{
    if (curl_global_paired()) curl_global_cleanup();
}

CURLcode curl_apply_defaults(CURL* handle)
{
    CURLcode rc = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, g_connect_ms.load());
    if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, g_transfer_ms.load());
    if (rc != CURLE_OK) return rc;
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    if (!g_ca_file.empty()) rc = curl_easy_setopt(handle, CURLOPT_CAINFO, g_ca_file.c_str());
    return rc;
}

void curl_set_ca_file_for_tests(const char* path)
{
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    g_ca_file = path ? path : "";
}

void curl_set_timeouts_for_tests(long connect_ms, long transfer_ms)
{
    g_connect_ms = connect_ms > 0 ? connect_ms : kDefaultConnectTimeoutMs;
    g_transfer_ms = transfer_ms > 0 ? transfer_ms : kDefaultTransferTimeoutMs;
}

} // namespace zur::fabprobe::qvn

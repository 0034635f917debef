#include "fabprobe/qvn/fabprobe_qvn_communicator.h"

#include <cstdlib>
#include <cstring>

#include "common/zur_url_display.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/qvn/fabprobe_qvn_curl.h"

namespace {

constexpr const char* kTag = "[ExportAPI][QVN_DATA]";

bool ReadSetting(const char* name, std::string& out)
{
    const char* value = getenv(name);
    if (!value) return false;
    out = value;
    return true;
}

} // namespace

QVNCommunicator::QVNCommunicator(const std::string& url_text) : url(url_text)
{
    has_token = ReadSetting("QVN_API_TOKEN", token);
    has_username = ReadSetting("QVN_API_USERNAME", username);
    has_password = ReadSetting("QVN_API_PASSWORD", password);
    local = isLocalAccess(url);
    debug = fabprobe::HostBool("QVN_API_DEBUG", false);
    response.data = static_cast<char*>(calloc(1, 1));
    if (debug)
        fabprobe::Print("%s [DEBUG] Created a QVN communicator url: %s\n", kTag,
                        zur_url_display_form(url).c_str());
}

QVNCommunicator::~QVNCommunicator()
{
    curlDestroy();
}

bool QVNCommunicator::isLocalAccess(const std::string& text)
{
    static const std::string kLoopbackName = "localhost";
    static const std::string kLoopbackAddress = "127.0.0.1";
    static const std::string kAnyAddress = "0.0.0.0";
    std::string host = text;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) host.erase(0, scheme + 3);
    const size_t end = host.find_first_of(":/?#");
    if (end != std::string::npos) host.erase(end);
    return host == kLoopbackName || host == kLoopbackAddress || host == kAnyAddress;
}

size_t QVNCommunicator::curl_callback(char* data, size_t size, size_t count, void* buffer)
{
    Buffer* out = static_cast<Buffer*>(buffer);
    const size_t bytes = size * count;
    char* grown = static_cast<char*>(realloc(out->data, out->length + bytes + 1));
    if (!grown) {
        fabprobe::Print("%s [Error] Not enough memory, failed to realloc", kTag);
        return 0;
    }
    out->data = grown;
    memcpy(out->data + out->length, data, bytes);
    out->length += bytes;
    out->data[out->length] = '\0';
    return bytes;
}

int QVNCommunicator::fail(const char* label, int code)
{
    fabprobe::Print("%s [Error] Failed to set %s opt with %d", kTag, label, code);
    curlDestroy();
    return 1;
}

int QVNCommunicator::curlInitialize()
{
    if (!response.data) {
        response.data = static_cast<char*>(calloc(1, 1));
        response.length = 0;
        if (!response.data) return fail("WRITEFUNCTION", CURLE_OUT_OF_MEMORY);
    }
    if (!global_acquired) {
        zur::fabprobe::qvn::curl_global_acquire();
        global_acquired = true;
    }
    handle = curl_easy_init();
    if (!handle) {
        fabprobe::Print("%s [Error] Failed to easy_init..", kTag);
        return 1;
    }
    CURLcode rc = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, curl_callback);
    if (rc != CURLE_OK) return fail("WRITEFUNCTION", rc);
    rc = curl_easy_setopt(handle, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    if (rc != CURLE_OK) return fail("USERAGENT", rc);
    rc = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (rc != CURLE_OK) return fail("CURLOPT_URL", rc);
    // A silent server must not hold the polling thread (and its join).
    rc = zur::fabprobe::qvn::curl_apply_defaults(handle);
    if (rc != CURLE_OK) return fail("TIMEOUT", rc);

    const std::string shown = zur_url_display_form(url);
    if (local) {
        headers = curl_slist_append(headers, "X-Remote-User: rcjlfbvji");
        if (debug) fabprobe::Print("%s [DEBUG] Configured URL=%s to use local auth", kTag, shown.c_str());
    } else if (has_token && !token.empty()) {
        headers = curl_slist_append(headers, ("Authorization: Basic " + token).c_str());
        if (debug) fabprobe::Print("%s [DEBUG] Configured URL=%s to use token auth", kTag, shown.c_str());
    } else if (has_username && has_password && !username.empty() && !password.empty()) {
        rc = curl_easy_setopt(handle, CURLOPT_USERNAME, username.c_str());
        if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
        if (rc != CURLE_OK) return fail("CURLOPT_USERNAME", rc);
        if (debug) fabprobe::Print("%s [DEBUG] Configured URL=%s to use user/pass auth", kTag, shown.c_str());
    } else {
        return fail("USERNAME_PASSWORD / TOKEN", 1);
    }
    if (headers && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) != CURLE_OK)
        return fail("CURLOPT_HTTPHEADER", 1);
    return 0;
}

int QVNCommunicator::initialize()
{
    if (initialized) return 0;
    if (curlInitialize() != 0) {
        fabprobe::Print("%s [Error] Failed to initialize curl", kTag);
        return 1;
    }
    initialized = true;
    return 0;
}

const char* QVNCommunicator::getData()
{
    if (!initialized || !handle || !response.data) return nullptr;
    response.length = 0;
    response.data[0] = '\0';
    CURLcode rc = curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
    if (rc != CURLE_OK) {
        fabprobe::Print("%s [Error] Failed to set %s opt with %d", kTag, "CURLOPT_WRITEDATA", rc);
        return nullptr;
    }
    rc = curl_easy_perform(handle);
    if (rc != CURLE_OK) {
        fabprobe::Print("%s [Error] Failed to send get request %s", kTag, curl_easy_strerror(rc));
        return nullptr;
    }
    long code = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
        fabprobe::Print("%s Failed to get QVN data request http code, assuming failure..", kTag);
        return nullptr;
    }
    if (code != 200 && code != 202) {
        fabprobe::Print("%s [Error] QVN data request received code %ld", kTag, code);
        return nullptr;
    }
    return response.data;
}

void QVNCommunicator::curlDestroy()
{
    initialized = false;
    if (headers) {
        curl_slist_free_all(headers);
        headers = nullptr;
    }
    free(response.data);
    response.data = nullptr;
    response.length = 0;
    if (handle) {
        curl_easy_cleanup(handle);
        handle = nullptr;
    }
    if (global_acquired) {
        zur::fabprobe::qvn::curl_global_release();
        global_acquired = false;
    }
}

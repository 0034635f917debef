#pragma once

// One REST client of the fabric manager bound to one URL for its life: one
// libcurl handle, one way of authenticating, one GET per getData. Used by
// the power data manager's polling thread only; takes no lock.

#include <curl/curl.h>

#include <cstddef>
#include <string>

class QVNCommunicator {
public:
    explicit QVNCommunicator(const std::string& url);
    ~QVNCommunicator();
    QVNCommunicator(const QVNCommunicator&) = delete;
    QVNCommunicator& operator=(const QVNCommunicator&) = delete;

    // 0 when ready (at once when already so), 1 on failure.
    int initialize();
    int curlInitialize();
    // The body of one GET, owned by the communicator until the next call
    // or curlDestroy; null on failure or before initialize.
    const char* getData();
    // Releases handle, headers and buffer; safe to repeat.
    void curlDestroy();

    // True when the text names this machine by its host: exactly the
    // loopback name, "127.0.0.1" or "0.0.0.0" (a scheme, port, path or
    // query around it allowed). A host that merely contains one is remote.
    static bool isLocalAccess(const std::string& text);
    static size_t curl_callback(char* data, size_t size, size_t count, void* buffer);

    const std::string& getUrl() const { return url; }
    bool isLocal() const { return local; }

private:
    struct Buffer {
        char* data = nullptr;
        size_t length = 0;
    };

    int fail(const char* label, int code);

    bool initialized = false;
    std::string url;
    std::string token;
    std::string username;
    std::string password;
    bool has_token = false;
    bool has_username = false;
    bool has_password = false;
    bool local = false;
    bool debug = false;
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    Buffer response;
    bool global_acquired = false;
};

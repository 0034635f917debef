#pragma once

// The fabric manager's stand-in: a scripted HTTP or HTTPS server on a
// loopback address. Tests add routes (method, path, optionally the whole
// query) with a scripted answer or a handler; every request is recorded.
// Answers may be chunked (chunk by chunk, with pauses between them), may
// stall before they start, or may never come (the connection stays open
// until the server stops). A request no route matches gets 404.
//
// Threads: one server thread runs every connection; handlers run on it and
// must not block. `post` sends requests from a thread of the fake's own
// (the managed-switch endpoint's results to the callback URL). The
// destructor stops both and joins them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zur::test {

struct FakeRequest {
    std::string method;                                       // "GET", "POST", ...
    std::string target;                                       // path and query as sent
    std::string path;                                         // before '?'
    std::string query;                                        // after '?', empty without one
    std::vector<std::pair<std::string, std::string>> headers; // names as sent
    std::string body;

    // The first header of that name (case-insensitive), else nullopt.
    std::optional<std::string> header(const std::string& name) const;
};

struct FakeReply {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent as "Transfer-Encoding: chunked", one chunk per element (body is
    // then ignored), with `chunk_pause` between chunks.
    std::vector<std::string> chunks;
    std::chrono::milliseconds chunk_pause{0};
    // Wait before the first byte of the answer.
    std::chrono::milliseconds stall{0};
    // Read the request, record it, and never answer.
    bool never_answer = false;

    static FakeReply Text(unsigned status, std::string body, std::string content_type = "text/plain");
    static FakeReply Json(unsigned status, std::string body);
    // Records the request and never answers.
    static FakeReply Silent();
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

// A result of FakeFabricManager::post.
struct FakePostResult {
    std::string url;
    std::string body;
    int status = 0; // 0: no answer (connection failed)
    std::string error;
};

class FakeFabricManager {
public:
    struct Options {
        std::string address = "127.0.0.1";
        uint16_t port = 0; // 0: any free port
        // HTTPS when both are set (PEM files).
        std::string cert_file;
        std::string key_file;
    };

    explicit FakeFabricManager(Options options);
    FakeFabricManager() : FakeFabricManager(Options{}) {}
    ~FakeFabricManager();
    FakeFabricManager(const FakeFabricManager&) = delete;
    FakeFabricManager& operator=(const FakeFabricManager&) = delete;

    uint16_t port() const;
    bool tls() const;
    // "http://127.0.0.1:P" or "https://...".
    std::string base_url() const;
    // "127.0.0.1:P".
    std::string authority() const;

    // A route with a query matches only that exact query text and wins over
    // routes without one, which match any query; among equals the later
    // route wins.
    void route(const std::string& method, const std::string& path, FakeReply reply,
               std::optional<std::string> query = std::nullopt);
    void route(const std::string& method, const std::string& path, FakeHandler handler,
               std::optional<std::string> query = std::nullopt);

    std::vector<FakeRequest> requests() const;
    size_t request_count() const;
    void clear_requests();
    // Waits until at least `count` requests were recorded; false at timeout.
    bool wait_for_requests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Queues a POST of `body` (content type "application/json") to `url`
    // (http only), sent by the fake's posting thread in queue order.
    void post(std::string url, std::string body,
              std::vector<std::pair<std::string, std::string>> headers = {});
    std::vector<FakePostResult> posts() const;
    bool wait_for_posts(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A throwaway certificate authority and a server certificate for
// 127.0.0.1, 127.0.0.2 and "localhost", made with the openssl program in a
// fresh folder (removed by the destructor). `other_ca_file` is a second CA
// that did not sign the server certificate.
class TestCertificates {
public:
    TestCertificates(); // throws std::runtime_error when openssl fails
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& ca_file() const { return ca_file_; }
    const std::string& other_ca_file() const { return other_ca_file_; }
    const std::string& cert_file() const { return cert_file_; }
    const std::string& key_file() const { return key_file_; }

    FakeFabricManager::Options server_options(const std::string& address = "127.0.0.1") const;

private:
    std::string dir_, ca_file_, other_ca_file_, cert_file_, key_file_;
};

} // namespace zur::test

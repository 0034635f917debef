/*
 * Lets a test play the HTTP side of the exporter without a network. Factory() makes clients that
 * share one recorder; each client gathers settings in its own request, and Post passes that to
 * Answer, which stores a copy, waits if pages are held, then runs the script and returns its text
 * or throws. One mutex guards the shared state, so a test thread can change the script, release
 * pages or wait for requests meanwhile. The recorder must be owned by a shared_ptr before
 * Factory() is called.
 */
#pragma once

// An HTTP client for the page-forwarding exporter's tests: it records every
// request with the settings it was given and answers through a script. Data
// page requests can be held until the test releases them. Shared by all
// clients of one factory; any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "exporters/pagora/zur_pagora_http_client.h"
#include "http/http_error.h"

namespace zur::test {

// A value of -1 means that the client's setter was never called, which differs from an explicit 0.
struct RecordedRequest {
    std::string url;
    std::string body;
    std::string content_type;
    std::string socket;
    int64_t connect_timeout = -1;
    int64_t timeout = -1;
    int64_t buffer_size = -1;
    std::vector<std::pair<std::string, std::string>> headers; // in the order set
};

struct ScriptedAnswer {
    enum Kind { kText, kBadRequest, kFailure } kind = kText;
    std::string text;
};

class RequestRecorder : public std::enable_shared_from_this<RequestRecorder> {
public:
    using Script = std::function<ScriptedAnswer(const RecordedRequest&)>;

    void SetScript(Script script)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(script);
    }
    // While held, page requests wait inside Post.
    void HoldPages(bool hold)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = hold;
        cv_.notify_all();
    }

    std::vector<RecordedRequest> Requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<RecordedRequest> Matching(const std::string& fragment) const
    {
        std::vector<RecordedRequest> out;
        for (auto& r : Requests())
            if (r.url.find(fragment) != std::string::npos) out.push_back(r);
        return out;
    }
    // Waits (bounded) until `pred` holds over the requests; pages waiting
    // while held count as made.
    bool WaitFor(const std::function<bool(const std::vector<RecordedRequest>&)>& pred,
                 std::chrono::seconds bound = std::chrono::seconds(20)) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // pred runs with the mutex held, so it must read only the list it is given: calling
        // Requests() or Matching() from it would lock the mutex twice. On timeout the result is
        // pred's last value.
        return cv_.wait_for(lock, bound, [&] { return pred(requests_); });
    }
    bool WaitCount(const std::string& fragment, size_t count) const
    {
        return WaitFor([&](const std::vector<RecordedRequest>& all) {
            size_t n = 0;
            for (auto& r : all)
                n += r.url.find(fragment) != std::string::npos;
            return n >= count;
        });
    }

    zur::exporter::PagoraClientFactory Factory();

    std::string Answer(const RecordedRequest& request)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Stored before the hold, so a test can wait for a page that is still blocked. The wait
        // gives up the mutex, so schema requests go on meanwhile.
        requests_.push_back(request);
        cv_.notify_all();
        if (request.url.find("/data/") != std::string::npos) cv_.wait(lock, [&] { return !hold_; });
        // The script runs under the mutex, one call at a time, and must not call back into the
        // recorder. Without a script the answer is an empty text.
        const ScriptedAnswer answer = script_ ? script_(request) : ScriptedAnswer{};
        lock.unlock();
        if (answer.kind == ScriptedAnswer::kBadRequest) throw yrn::http::ErrorBadRequest(answer.text);
        if (answer.kind == ScriptedAnswer::kFailure) throw std::runtime_error(answer.text);
        return answer.text;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<RecordedRequest> requests_;
    Script script_;
    bool hold_ = false;
};

class RecordingClient final : public zur::exporter::PagoraHttpClient {
public:
    explicit RecordingClient(std::shared_ptr<RequestRecorder> recorder) : recorder_(std::move(recorder)) {}
    void WithUnixSocket(const std::string& path) override { request_.socket = path; }
    void WithConnectTimeout(int64_t seconds) override { request_.connect_timeout = seconds; }
    void WithTimeout(int64_t seconds) override { request_.timeout = seconds; }
    void WithBufferSize(uint32_t size) override { request_.buffer_size = size; }
    void SetHeader(const std::string& name, const std::string& value) override
    {
        request_.headers.emplace_back(name, value);
    }
    std::string Post(const std::string& url, std::string_view body, const std::string& content_type) override
    {
        request_.url = url;
        // Copied by length because a page body is binary and may contain zero bytes.
        request_.body.assign(body.data(), body.size());
        request_.content_type = content_type;
        return recorder_->Answer(request_);
    }

private:
    std::shared_ptr<RequestRecorder> recorder_;
    // Kept between posts, so headers and settings of a reused client appear again in its later
    // requests.
    RecordedRequest request_;
};

// Defined after RecordingClient because make_unique needs the complete type. The captured
// shared_ptr keeps the recorder alive as long as the factory exists.
inline zur::exporter::PagoraClientFactory RequestRecorder::Factory()
{
    auto self = shared_from_this();
    return [self] { return std::make_unique<RecordingClient>(self); };
}

} // namespace zur::test

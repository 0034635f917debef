#pragma once

// Recording stand-ins for the collector-context services a plug-in runner
// calls (feed, readiness, schema, aggregator link). Linked into the runner
// tests in place of the collector context. Any thread may call them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "context/zur_context.h"

namespace zur::test {

struct FedPage {
    std::string source_tag;
    std::string thread_name; // of the feeding thread
    uint64_t page_size = 0;
    uint64_t filled_bytes = 0;
    uint16_t flags = 0;
    std::vector<uint8_t> bytes; // the whole page up to filled_bytes
};

class RunnerContextFake {
public:
    static RunnerContextFake& Get();

    void Reset();
    // Waits until `done` holds for the fed pages, up to the deadline.
    bool WaitFor(const std::function<bool(const std::vector<FedPage>&)>& done,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10));
    std::vector<FedPage> Pages();
    std::vector<FedPage> PagesOf(const std::string& tag);

    // Settings, read by the fakes on every call.
    bool ready = true;
    bool standalone = true;
    bool connected = false;
    bool feed_result = true;
    int send_schema_result = 0;
    bool register_result = true;
    int schema_writes = 0;
    int schema_sends = 0;
    std::vector<std::string> registered;

    void RecordFeed(FedPage page);
    std::mutex mutex;

private:
    std::condition_variable changed_;
    std::vector<FedPage> pages_;
};

// A context pointer the fakes accept; never dereferenced.
inline zur_context_t* FakeContext()
{
    static int anchor;
    return reinterpret_cast<zur_context_t*>(&anchor);
}

} // namespace zur::test

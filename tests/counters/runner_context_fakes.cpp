/*
 * Implements the context functions a runner calls by reading presets from, and recording calls in,
 * one process-wide RunnerContextFake. A fed page is copied together with the name of the feeding
 * thread, and WaitFor lets a test sleep until the copies meet a condition. One mutex guards both
 * the presets and the records, because runner threads call in while the test thread looks on.
 * Tests call Reset first, since the object outlives each of them.
 */
#include "runner_context_fakes.h"

#include <pthread.h>

#include <cstring>

#include "context/zur_context_services.h"

namespace zur::test {

RunnerContextFake& RunnerContextFake::Get()
{
    static RunnerContextFake fake;
    return fake;
}

void RunnerContextFake::Reset()
{
    // Does not wake waiters, so it belongs before a runner starts and not during a WaitFor.
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
    standalone = true;
    connected = false;
    feed_result = true;
    send_schema_result = 0;
    register_result = true;
    schema_writes = 0;
    schema_sends = 0;
    registered.clear();
    pages_.clear();
}

void RunnerContextFake::RecordFeed(FedPage page)
{
    {
        // The inner scope releases the mutex before the notification, so a woken waiter can take
        // it at once.
        std::lock_guard<std::mutex> lock(mutex);
        pages_.push_back(std::move(page));
    }
    changed_.notify_all();
}

bool RunnerContextFake::WaitFor(const std::function<bool(const std::vector<FedPage>&)>& done,
                                std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested first and again after each wake-up, so pages fed before the call
    // count too. It runs with the mutex held and must not call Pages or PagesOf, which would lock
    // it again.
    return changed_.wait_for(lock, deadline, [&] { return done(pages_); });
}

std::vector<FedPage> RunnerContextFake::Pages()
{
    std::lock_guard<std::mutex> lock(mutex);
    return pages_;
}

std::vector<FedPage> RunnerContextFake::PagesOf(const std::string& tag)
{
    std::vector<FedPage> result;
    // Pages returns a copy, which the loop keeps alive, so moving entries out of it leaves the
    // recorded pages alone.
    for (FedPage& page : Pages())
        if (page.source_tag == tag) result.push_back(std::move(page));
    return result;
}

} // namespace zur::test

using zur::test::RunnerContextFake;

bool zur_context_feed_consumers_impl(zur_context_t*, zur_data_page_t* page, zur_type_system_t*)
{
    RunnerContextFake& fake = RunnerContextFake::Get();
    zur::test::FedPage fed;
    fed.source_tag = page->source_tag;
    // Linux limits a thread name to 15 characters plus the terminator, so 16 bytes hold it whole.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    fed.thread_name = name;
    fed.page_size = page->page_size;
    fed.filled_bytes = page->filled_bytes;
    fed.flags = page->flags;
    const auto* bytes = reinterpret_cast<const uint8_t*>(page);
    // The smaller of the two sizes bounds the copy, so a filled_bytes larger than the page cannot
    // make it read past the end.
    fed.bytes.assign(bytes, bytes + std::min<uint64_t>(page->filled_bytes, page->page_size));
    bool result;
    {
        // The lock ends with this scope because RecordFeed below takes the same mutex, which is
        // not recursive.
        std::lock_guard<std::mutex> lock(fake.mutex);
        result = fake.feed_result;
    }
    // A refused page leaves no record.
    if (result) fake.RecordFeed(std::move(fed));
    return result;
}

bool zur_context_ready_to_feed_consumers(zur_context_t*)
{
    RunnerContextFake& fake = RunnerContextFake::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    return fake.ready;
}

bool zur_context_write_schema(zur_context_t*, zur_type_system_t*)
{
    RunnerContextFake& fake = RunnerContextFake::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    ++fake.schema_writes;
    return true;
}

int zur_context_send_data_schema(zur_context_t*, zur_type_system_t*)
{
    RunnerContextFake& fake = RunnerContextFake::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    ++fake.schema_sends;
    return fake.send_schema_result;
}

bool zur_context_register_data_pages(zur_context_t*, zur_page_manager_t*, const char* name)
{
    RunnerContextFake& fake = RunnerContextFake::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    // Recorded whatever the result will be, so a test can tell a refused registration from one
    // that was not attempted. A null name is kept as an empty string.
    fake.registered.push_back(name ? name : "");
    return fake.register_result;
}

bool zur_context_is_standalone(zur_context_t*)
{
    RunnerContextFake& fake = RunnerContextFake::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    return fake.standalone;
}

bool zur_context_is_connected_to_yrn(zur_context_t*)
{
    RunnerContextFake& fake = RunnerContextFake::Get();
    std::lock_guard<std::mutex> lock(fake.mutex);
    return fake.connected;
}

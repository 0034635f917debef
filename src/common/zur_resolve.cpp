/*
 * Resolves a host name on a detached thread while the caller waits on a condition variable up to a
 * deadline. The two sides share a ResolveState through shared_ptr, so either may finish first. A
 * slot in g_outstanding is taken before the thread starts and given back by the thread at its end,
 * or by the caller when no thread could be started. A lookup that outlasts the deadline can be
 * parked in the caller's held pointer, which the next call checks before starting anything new.
 */
#include "common/zur_resolve.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <link.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace zur::util {
namespace {

using Endpoint = boost::asio::ip::tcp::endpoint;

// A slot stays taken until the resolver call returns, not until its caller gives up. Eight hanging
// lookups therefore make new ones fail at once until one of them ends.
std::atomic<int> g_outstanding{0};
std::atomic<ResolveLookupFn> g_lookup_override{nullptr};
std::atomic<int> g_pin_override{kModulePinUnset};

// One message kind logged at most once every 10 s of system timestamp.
class RateLimit {
public:
    // Zero means nothing was logged yet, so the first call may pass. After a message at 50,000,000
    // us, one at 55,000,000 is dropped and one at 60,000,000 passes. The now >= last test lets a
    // message through when the clock was set back, instead of staying silent until it catches up.
    // Of threads that read the same last value, the exchange lets one win.
    bool allow()
    {
        constexpr uint64_t kWindowUsec = 10000000;
        const uint64_t now = zur_take_timestamp();
        uint64_t last = last_.load(std::memory_order_relaxed);
        if (last != 0 && now >= last && now - last < kWindowUsec) return false;
        return last_.compare_exchange_strong(last, now);
    }

private:
    std::atomic<uint64_t> last_{0};
};

// One limiter per message, so that a frequent failure of one kind does not hide another.
RateLimit g_refused_limit;
RateLimit g_outstanding_limit;
RateLimit g_spawn_reason_limit;
RateLimit g_spawn_limit;
RateLimit g_resolve_limit;
RateLimit g_empty_limit;

ModulePinState compute_pin_state()
{
    Dl_info info;
    struct link_map* map = nullptr;
    // The function's own address identifies the module this code was linked into, which may be the
    // program or a shared library.
    if (dladdr1(reinterpret_cast<void*>(&compute_pin_state), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        !map) {
        zur_log_warning(
            "[socket timeout] cannot identify the module containing the resolver (dladdr1 failed); "
            "detached lookups disabled in this module");
        return kModulePinFailed;
    }
    // The dynamic linker gives the main program an empty name. It cannot be unloaded, so there is
    // nothing to pin.
    if (!map->l_name || !*map->l_name) return kModulePinMain;
    // Reopening with RTLD_NODELETE leaves the never-unload mark on the object.
    void* handle = dlopen(map->l_name, RTLD_NOLOAD | RTLD_NODELETE | RTLD_LAZY);
    if (!handle) {
        const char* reason = dlerror();
        zur_log_warning(
            "[socket timeout] cannot pin module '%s' (%s); detached lookups disabled in this module",
            map->l_name, reason ? reason : "unknown error");
        return kModulePinFailed;
    }
    // Gives back only the reference taken by dlopen; the never-unload mark remains.
    dlclose(handle);
    return kModulePinPinned;
}

// The strings and the state are taken by value because the thread may outlive the caller and
// everything the caller owns.
void lookup(std::string host, std::string service, ResolveLookupFn fn, std::shared_ptr<ResolveState> state)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Asking for stream sockets alone keeps the resolver from listing the same address once per
    // socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* results = nullptr;
    int code = fn(host.c_str(), service.c_str(), &hints, &results);
    std::vector<Endpoint> endpoints;
    if (code == 0) {
        try {
            for (const struct addrinfo* ai = results; ai; ai = ai->ai_next) {
                if (!ai->ai_addr) continue;
                // The length is checked before the cast, and entries of other address families are
                // skipped.
                if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
                    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr);
                    endpoints.emplace_back(boost::asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)),
                                           ntohs(sin->sin_port));
                } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(struct sockaddr_in6)) {
                    const auto* sin6 = reinterpret_cast<const struct sockaddr_in6*>(ai->ai_addr);
                    boost::asio::ip::address_v6::bytes_type bytes;
                    memcpy(bytes.data(), &sin6->sin6_addr, bytes.size());
                    // The scope id is kept because a link-local IPv6 address cannot be connected
                    // to without its interface.
                    endpoints.emplace_back(boost::asio::ip::address_v6(bytes, sin6->sin6_scope_id),
                                           ntohs(sin6->sin6_port));
                }
            }
        } catch (...) {
            // An exception leaving a thread function would end the process. A partly filled list
            // is dropped and reported as an error instead.
            code = -10;
            endpoints.clear();
        }
        if (results) freeaddrinfo(results);
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->error = code;
        state->endpoints = std::move(endpoints);
        state->done = true;
        state->cv.notify_all();
    }
    // Runs after the result is published, so a woken caller may briefly still see this lookup
    // counted.
    g_outstanding.fetch_sub(1);
}

} // namespace

ModulePinState resolve_module_pin_state()
{
    const int override_state = g_pin_override.load();
    if (override_state != kModulePinUnset) return static_cast<ModulePinState>(override_state);
    // Computed on the first call that finds no override; the language makes concurrent first
    // callers wait for that one result.
    static const ModulePinState computed = compute_pin_state();
    return computed;
}

bool resolve_with_timeout(const std::string& host, const std::string& service,
                          std::shared_ptr<ResolveState>* held, std::vector<Endpoint>* endpoints,
                          int timeout_sec)
{
    if (held && *held) {
        // The local copy keeps the state and its mutex alive after *held is reset. host and
        // service are not compared with the held lookup, so a held pointer should serve one name
        // only.
        std::shared_ptr<ResolveState> previous = *held;
        std::unique_lock<std::mutex> lock(previous->mutex);
        // Still running: returns at once without waiting, and timeout_sec plays no part.
        if (!previous->done) return false;
        if (previous->error == 0 && !previous->endpoints.empty()) {
            if (endpoints) *endpoints = std::move(previous->endpoints);
            lock.unlock();
            held->reset();
            return true;
        }
        // The held lookup ended without usable endpoints, so it is dropped and the same call goes
        // on to start a new one.
        lock.unlock();
        held->reset();
    }

    if (resolve_module_pin_state() == kModulePinFailed) {
        if (g_refused_limit.allow())
            zur_log_error("[socket timeout] resolve of '%s' refused: containing module is not pinned",
                          host.c_str());
        return false;
    }

    auto state = std::make_shared<ResolveState>();
    // Adding first and checking afterwards reserves the slot in one atomic step, so racing callers
    // cannot share the last one. A caller that sees 7 gets the eighth slot; one that sees 8 gives
    // its own back.
    const int before = g_outstanding.fetch_add(1);
    if (before >= kMaxOutstandingLookups) {
        g_outstanding.fetch_sub(1);
        if (g_outstanding_limit.allow())
            zur_log_warning(
                "[socket timeout] %d lookups already outstanding in this module; resolve of '%s' fails "
                "fast",
                before, host.c_str());
        return false;
    }

    ResolveLookupFn fn = g_lookup_override.load();
    if (!fn) fn = &getaddrinfo;
    try {
        std::thread(lookup, host, service, fn, state).detach();
    } catch (const std::exception& e) {
        // The lookup never ran, so its decrement will not happen and the slot must be returned
        // here.
        g_outstanding.fetch_sub(1);
        if (g_spawn_reason_limit.allow())
            zur_log_error("[socket timeout] cannot spawn a resolver thread for '%s': %s", host.c_str(),
                          e.what());
        return false;
    } catch (...) {
        g_outstanding.fetch_sub(1);
        if (g_spawn_limit.allow())
            zur_log_error("[socket timeout] cannot spawn a resolver thread for '%s'", host.c_str());
        return false;
    }

    // A zero or negative time-out makes the deadline now; the result is still tested once before
    // giving up.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeout_sec > 0 ? timeout_sec : 0);
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->cv.wait_until(lock, deadline, [&] { return state->done; })) {
        // Unlocked first, as the mutex lives inside the state being handed over. Without a held
        // pointer the thread is left as last owner and the late result is discarded.
        lock.unlock();
        if (held) *held = std::move(state);
        return false;
    }
    if (state->error != 0) {
        if (g_resolve_limit.allow())
            zur_log_error("[socket timeout] cannot resolve '%s': %s", host.c_str(),
                          gai_strerror(state->error));
        return false;
    }
    if (state->endpoints.empty()) {
        if (g_empty_limit.allow())
            zur_log_error("[socket timeout] resolve of '%s' returned no usable TCP endpoints", host.c_str());
        return false;
    }
    if (endpoints) *endpoints = std::move(state->endpoints);
    return true;
}

void set_resolve_lookup_override_for_test(ResolveLookupFn fn)
{
    g_lookup_override.store(fn);
}

void set_module_pin_override_for_test(ModulePinState state)
{
    g_pin_override.store(state);
}

int resolve_outstanding_lookups_for_test()
{
    return g_outstanding.load();
}

} // namespace zur::util

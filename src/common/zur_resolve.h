#pragma once

// Host-name resolution with a time-out. getaddrinfo cannot be cancelled, so
// each lookup runs on a detached thread and the caller waits with a
// deadline; on time-out the caller may hold the lookup and collect its
// result on a later call. The module holding this code is pinned in memory
// so that it cannot be unloaded under a running lookup; where pinning fails,
// lookups are refused. At most 8 lookups run at once per module.
//
// Threads: any thread may call resolve_with_timeout. A held lookup belongs
// to one caller; do not share one held pointer between threads.

#include <netdb.h>
#include <stdint.h>

#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zur::util {

// Shared between one lookup thread and its caller; freed by whichever side
// lets go last.
struct ResolveState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int32_t error = 0; // the resolver's code; -10 when the endpoints could not be stored
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
};

enum ModulePinState : int {
    kModulePinUnset = 0,  // as an override: none
    kModulePinPinned = 1, // a shared library now marked never to be unloaded
    kModulePinMain = 2,   // the program itself
    kModulePinFailed = 3, // lookups refused
};

using ResolveLookupFn = int (*)(const char* host, const char* service, const struct addrinfo* hints,
                                struct addrinfo** results);

constexpr int kMaxOutstandingLookups = 8;

// True when endpoints were delivered into `endpoints` (its content
// replaced); false otherwise, with the list unchanged. `held` may be null;
// when given, a lookup that outlives the time-out is stored there and
// collected by a later call (which starts nothing while it still runs).
bool resolve_with_timeout(const std::string& host, const std::string& service,
                          std::shared_ptr<ResolveState>* held,
                          std::vector<boost::asio::ip::tcp::endpoint>* endpoints, int timeout_sec);

// The override when one is set, else the state computed once per module.
ModulePinState resolve_module_pin_state();

// Test hooks, stored atomically and used by lookups started afterwards.
// The replacement's results are released with freeaddrinfo.
void set_resolve_lookup_override_for_test(ResolveLookupFn fn);
void set_module_pin_override_for_test(ModulePinState state);
int resolve_outstanding_lookups_for_test();

} // namespace zur::util

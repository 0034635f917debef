// The catalog of a context's named services, and the HTTP and
// configuration services registered in it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/captured_log.h"
#include "context/zur_config_manager.h"
#include "context/zur_core_services.h"

namespace {

using zur::test::CapturedLog;

// Exercises the catalog that maps names to service pointers, first with a plain int as the
// service, then with the configuration and HTTP services, which have register and unregister
// functions of their own. Return values, lookups and exact counts of log lines are checked
// together, because a return value alone does not tell what happened: registering the HTTP service
// gives true even when its API could not start. Only a lookup afterwards shows whether the service
// is there.
TEST(CoreServices, NamesAreRegisteredOnceAndLookedUpWithoutLogging)
{
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    zur_core_services_t* catalog = zur_create_core_services();
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(zur_core_services_discover(catalog, "never"), nullptr);
    // The capture level is debug, so a debug line from the failed lookup would show up here.
    EXPECT_TRUE(CapturedLog::snapshot().empty());
    int service = 0;
    EXPECT_TRUE(zur_core_services_register_service(catalog, &service, "s"));
    EXPECT_FALSE(zur_core_services_register_service(catalog, &service, "s"));
    EXPECT_EQ(CapturedLog::count("[zur core services] service 's' is already registered"), 1u);
    EXPECT_EQ(zur_core_services_discover(catalog, "s"), &service);
    EXPECT_TRUE(zur_core_services_unregister_service(catalog, "s"));
    EXPECT_EQ(zur_core_services_discover(catalog, "s"), nullptr);
    // Removing a name that is already gone still gives true, whereas the second call to the
    // configuration or HTTP unregister function gives false.
    EXPECT_TRUE(zur_core_services_unregister_service(catalog, "s"));

    ASSERT_TRUE(zur_core_services_register_config_service(catalog));
    auto* config = static_cast<zur_config_manager_t*>(zur_core_services_discover(catalog, "config"));
    ASSERT_NE(config, nullptr);
    // The lookup returns an untyped pointer, so storing a value shows that it really is a working
    // manager.
    EXPECT_TRUE(zur_config_manager_add_string(config, "k", "v"));
    EXPECT_FALSE(zur_core_services_register_config_service(catalog));
    EXPECT_TRUE(zur_core_services_unregister_config_service(catalog));
    EXPECT_FALSE(zur_core_services_unregister_config_service(catalog));
    EXPECT_EQ(CapturedLog::count("[zur config service] cannot find service: 'config'"), 1u);
    zur_destroy_core_services(catalog);
    zur_set_log_func(nullptr, 0);
}

TEST(CoreServices, TheHttpServiceIsOneAndAnApiThatCannotStartLeavesNone)
{
    CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    zur_core_services_t* catalog = zur_create_core_services();
    // A port that is taken: the collector runs without the API.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves port 0, so the kernel picks a free port. getsockname reads back
    // which one, and the listening socket keeps it occupied.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t taken = ntohs(address.sin_port);
    EXPECT_TRUE(zur_core_services_register_http_service(catalog, "127.0.0.1", taken));
    EXPECT_EQ(zur_core_services_discover(catalog, "http"), nullptr);
    close(fd);

    // Free ports (another test may take one meanwhile: try a few).
    auto free_port = [&] {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        // The lambda shares this address, which still holds the last port found; 0 asks the kernel
        // for a new one.
        address.sin_port = 0;
        bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        length = sizeof(address);
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        close(probe);
        return ntohs(address.sin_port);
    };
    void* api = nullptr;
    for (int attempt = 0; attempt < 5 && !api; ++attempt) {
        // True is returned with or without a started API, so the loop goes by the lookup.
        ASSERT_TRUE(zur_core_services_register_http_service(catalog, "127.0.0.1", free_port()));
        api = zur_core_services_discover(catalog, "http");
    }
    ASSERT_NE(api, nullptr);
    // true only when the second API could not start at all: try again.
    bool second = true;
    for (int attempt = 0; attempt < 5 && second; ++attempt)
        second = zur_core_services_register_http_service(catalog, "127.0.0.1", free_port());
    EXPECT_FALSE(second);
    // Attempts that could not start leave no such line, and the loop ends at the first refusal,
    // hence exactly one.
    EXPECT_EQ(CapturedLog::count("[zur core services] service 'http' is already registered"), 1u);
    EXPECT_EQ(zur_core_services_discover(catalog, "http"), api);
    EXPECT_TRUE(zur_core_services_unregister_http_service(catalog));
    EXPECT_FALSE(zur_core_services_unregister_http_service(catalog));
    EXPECT_EQ(CapturedLog::count("[zur core services] cannot find service: http"), 1u);
    zur_destroy_core_services(catalog);
    zur_set_log_func(nullptr, 0);
}

} // namespace

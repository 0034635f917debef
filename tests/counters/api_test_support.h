#pragma once

// Shared pieces of the provider data API tests: a scoped environment, a
// provider that declares one event type, and a fixture that resets the
// recording fakes and the process-wide state between tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "counters/api_consumer_fakes.h"
#include "counters/zur_api.h"
#include "data/page_test_support.h"

namespace zur::test {

// Sets or unsets variables and restores them on destruction.
class ScopedEnv {
public:
    ~ScopedEnv()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value)
    {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        save(name);
        unsetenv(name.c_str());
    }

private:
    void save(const std::string& name)
    {
        if (saved_.count(name)) return;
        const char* value = getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/zur_api_test_XXXXXX";
        const char* dir = mkdtemp(pattern);
        path_ = dir ? dir : "/tmp";
    }
    ~TempDir()
    {
        std::error_code ec;
        if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

#pragma pack(push, 1)
struct SampleEvent {
    uint32_t id;
    uint64_t value;
    uint8_t flag;
    uint8_t pad[3];
};
#pragma pack(pop)
static_assert(sizeof(SampleEvent) == 16, "sample event is 16 packed bytes");

// The type index lands in *provider->data when that is set.
inline bool DeclareSampleEvent(zur_api_context_t* context, zur_api_provider_t* provider)
{
    static const zur_api_event_field_info_t fields[] = {
        {"id", "", "uint32_t", 0, 1},
        {"value", "", "uint64_t", 0, 1},
        {"flag", "", "uint8_t", 0, 1},
        {"pad", "", "uint8_t", 0, 3},
    };
    uint8_t index = 0xff;
    if (zur_api_add_event_type(context, "sample_event", fields, 4, &index) != 0) return false;
    if (provider && provider->data) *static_cast<uint8_t*>(provider->data) = index;
    return true;
}

inline zur_api_provider_t SampleProvider()
{
    zur_api_provider_t provider{};
    provider.provider_version = 1;
    provider.name = "sample_provider";
    provider.description = "test provider";
    provider.initialize = &DeclareSampleEvent;
    return provider;
}

// Every setting the API reads, cleared for the test's duration.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"ZUR_API_LOG_LEVEL",
                                 "ZUR_API_WRITE_TIME_INTERVAL",
                                 "ZUR_API_ENABLE_EXPORT_MANAGER",
                                 "ZUR_API_DATA_SIZE_LIMIT",
                                 "ZUR_API_DISABLE_PAGE_FORMAT_CHECK",
                                 "ZUR_ENABLE_MONOTONIC_TIMESTAMPS",
                                 "ENABLE_MONOTONIC_TIMESTAMPS",
                                 "PROMETHEUS_ENDPOINT",
                                 "ZUR_PROMETHEUS_ENDPOINT",
                                 "PROMETHEUS_CSET_DIR",
                                 "PROMETHEUS_FSET_DIR",
                                 "PROMETHEUS_XCSET_DIR",
                                 "PROMETHEUS_SHADOW_DIR",
                                 "FLUENT_BIT_EXPORT_ENABLE",
                                 "ZUR_FLUENT_BIT_EXPORT_ENABLE",
                                 "FLUENT_BIT_CONFIG_DIR",
                                 "ZUR_DT_WITH_SENDER",
                                 "DT_WITH_SENDER",
                                 "ZUR_API_IDLE_DT_RECEIVER_MODE",
                                 "ZUR_DT_DST_LID",
                                 "ZUR_DT_DST_QPN",
                                 "ZUR_DT_DST_QKEY",
                                 "ZUR_DT_XMIT_MODE",
                                 "ZUR_METADATA_FILE",
                                 "ZUR_QVN_ADDR",
                                 "ZUR_QVN_TOKEN",
                                 "ZUR_METADATA_FROM_URL_ENABLE",
                                 "ZUR_EXPORTER_MANAGER_PROCESS_DATA_RECEIVED_VIA_DT"})
            env_.unset(name);
        env_.set("ZUR_API_SKIP_LOGGER_INIT", "1");
        ResetFakes();
        zur_api_reset_page_format_check_cache();
        provider_ = SampleProvider();
        params_ = zur_api_params_create();
    }
    void TearDown() override
    {
        zur_api_params_delete(params_);
        zur_api_reset_page_format_check_cache();
    }

    ScopedEnv env_;
    zur_api_provider_t provider_{};
    zur_api_params_t* params_ = nullptr;
};

} // namespace zur::test

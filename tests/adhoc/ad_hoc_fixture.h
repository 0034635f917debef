/*
 * Builds a throwaway installation for each test and takes it down again. SetUp makes the folders,
 * two empty INI files and a catalog with the config service; a test may then add providers and
 * options before MakeContext creates the context from them. TearDown destroys the context before
 * the catalog and also resets process-wide state, such as environment variables, the schedule
 * clock and the log function, which the next test would otherwise inherit.
 */
#pragma once

// A temporary ad-hoc installation: data, configs and default-root folders,
// the local and the remote configuration file, a provider folder under a
// temporary ZUR_ROOT and a core services catalog with the configuration
// manager. Removed at tear-down.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "adhoc/zur_ad_hoc_context.h"
#include "adhoc/zur_ad_hoc_runner_files.h"
#include "common/captured_log.h"
#include "common/zur_dict.h"
#include "context/zur_core_services.h"

namespace zur::test {

// Checks about every 5 ms until the limit. The check after the loop counts a condition that came
// true during the final sleep; with a limit of zero it is the one check made.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent folders and replaces the old content, so tests can write deep paths in
// one call. A failed open or write is not reported.
inline void WriteFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool HasLog(const std::string& fragment)
{
    return !CapturedLog::matching(fragment).empty();
}

// A fresh folder "<prefix>_XXXXXX" under the test's temporary directory;
// empty when it cannot be made.
inline std::string MakeTempRoot(const std::string& prefix)
{
    std::string base = ::testing::TempDir();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards: prefix adhoc
    // under /tmp/ becomes /tmp/adhoc_ plus six characters.
    std::string pattern = base + "/" + prefix + "_XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

class AdHocFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        root_ = MakeTempRoot("adhoc");
        // Stops here on failure, since an empty root_ would turn the paths below into /data and
        // /configs at the top of the file system.
        ASSERT_FALSE(root_.empty());
        data_dir_ = root_ + "/data";
        configs_dir_ = root_ + "/configs";
        local_file_ = root_ + "/local.ini";
        remote_file_ = root_ + "/remote.ini";
        std::filesystem::create_directories(data_dir_);
        std::filesystem::create_directories(configs_dir_);
        std::filesystem::create_directories(root_ + "/install/lib/providers");
        WriteFile(local_file_, "");
        WriteFile(remote_file_, "");
        setenv("ZUR_ROOT", (root_ + "/install").c_str(), 1);
        zur::ad_hoc_runner::SetDefaultDataRootBase(root_ + "/default_root");
        catalog_ = zur_create_core_services();
        ASSERT_TRUE(zur_core_services_register_config_service(catalog_));
        options_ = zur_dict_create();
    }

    // Runs even after SetUp has stopped at an ASSERT, so the catalog may still be null here.
    void TearDown() override
    {
        // The HTTP API and its handlers go before the context they use.
        if (catalog_ && zur_core_services_discover(catalog_, "http"))
            zur_core_services_unregister_http_service(catalog_);
        // The context was created from the catalog, so it goes first; the catalog follows once its
        // services are unregistered.
        zur_ad_hoc_runner_context_destroy(context_);
        context_ = nullptr;
        if (catalog_) {
            zur_core_services_unregister_config_service(catalog_);
            zur_destroy_core_services(catalog_);
        }
        zur_dict_delete(options_);
        zur::ad_hoc_runner::SetScheduleClock(nullptr);
        unsetenv("ZUR_ROOT");
        unsetenv("ZUR_AD_HOC_DATA_ROOT_DIRS");
        std::error_code error;
        std::filesystem::remove_all(root_, error);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    // A provider library the runner's pattern finds (never loaded unless a
    // test runs a collection to its start).
    void AddProvider(const std::string& file) { WriteFile(root_ + "/install/lib/providers/" + file, ""); }

    void Option(const std::string& key, const std::string& value)
    {
        zur_dict_add(options_, key.c_str(), value.c_str());
    }

    // The context over the fixture's folders; options set before win.
    zur::ad_hoc_runner::Context& MakeContext(bool retention = false)
    {
        // Only keys still absent are filled in, so a test can point one path elsewhere and keep
        // the other defaults.
        auto set_default = [this](const char* key, const std::string& value) {
            if (!zur_dict_get(options_, key)) Option(key, value);
        };
        set_default("ad-hoc-runner-data-dir", data_dir_);
        set_default("ad-hoc-runner-configs-dir", configs_dir_);
        set_default("ad-hoc-runner-file", local_file_);
        set_default("ad-hoc-runner-remote-config-file", remote_file_);
        set_default("ad-hoc-runner-with-retention", retention ? "true" : "false");
        context_ = zur_ad_hoc_runner_context_create(catalog_, options_);
        EXPECT_NE(context_, nullptr);
        return *zur::ad_hoc_runner::FromHandle(context_);
    }

    // Usable only after MakeContext; until then context_ is null.
    zur::ad_hoc_runner::Context& context() { return *zur::ad_hoc_runner::FromHandle(context_); }

    std::string root_, data_dir_, configs_dir_, local_file_, remote_file_;
    zur_core_services_t* catalog_ = nullptr;
    zur_custom_options* options_ = nullptr;
    zur_ad_hoc_runner_context_t* context_ = nullptr;
};

} // namespace zur::test

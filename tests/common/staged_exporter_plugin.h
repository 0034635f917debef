#pragma once

// A staged exporter plug-in opened as the manager opens it (local symbols)
// with the test's logger handed over, so its lines reach CapturedLog.
// Closed when the object goes; one test thread uses it.

#include <dlfcn.h>

#include <map>
#include <string>

#include "common/zur_dict.h"
#include "common/zur_log.h"
#include "exporters/zur_exporter_api.h"

namespace zur::test {

class StagedExporterPlugin {
public:
    explicit StagedExporterPlugin(const std::string& path)
    {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            error_ = dlerror();
            return;
        }
        auto get_api = reinterpret_cast<zur_exporter_get_api_t>(dlsym(handle_, ZUR_EXPORTER_GET_API_SYMBOL));
        auto reg = reinterpret_cast<bool (*)(zur_logger_ctx_t*)>(
            dlsym(handle_, ZUR_EXPORTER_REGISTER_LOGGER_SYMBOL));
        if (!get_api || !reg) {
            error_ = "entry points missing in " + path;
            return;
        }
        api_ = get_api();
        ctx_ = zur_get_logger_ctx();
        if (!reg(ctx_)) error_ = "logger refused by " + path;
    }
    ~StagedExporterPlugin()
    {
        if (handle_) dlclose(handle_);
        if (ctx_) zur_destroy_logger_ctx(ctx_);
    }
    StagedExporterPlugin(const StagedExporterPlugin&) = delete;
    StagedExporterPlugin& operator=(const StagedExporterPlugin&) = delete;

    // Empty when the plug-in is open with its table and logger.
    const std::string& error() const { return error_; }
    void* handle() const { return handle_; }
    const zur_exporter_api_t* api() const { return api_; }

    zur_exporter_handle_t Create(const std::map<std::string, std::string>& options) const
    {
        zur_custom_options* dict = zur_dict_create();
        for (const auto& [k, v] : options)
            zur_dict_add(dict, k.c_str(), v.c_str());
        zur_exporter_handle_t h = api_->create(dict);
        zur_dict_delete(dict);
        return h;
    }

private:
    void* handle_ = nullptr;
    const zur_exporter_api_t* api_ = nullptr;
    zur_logger_ctx_t* ctx_ = nullptr;
    std::string error_;
};

} // namespace zur::test

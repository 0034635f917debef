// The NIC clock interface: POST "/clock/crosstimestamp" reads a host and an
// adapter timestamp taken together, through the maker's device SDK loaded
// by path at start-up.

#include "context/zur_clock_api.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "common/zur_json.h"
#include "common/zur_json_parser.h"
#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "device/zur_peltra_api.h"
#include "http/http_error.h"
#include "http/http_request_handler_interface.h"
#include "http/router.h"
#include "http/zur_http_api.h"

namespace zur::clock_api {

namespace {

constexpr const char* kDefaultPeltraPath = "/opt/brisca/peltra/lib/x86_64-linux-gnu/libpeltra_common.so";
constexpr int kSdkLogLevel = 60;
// Must stay equal to the host_counter_cycles entry of TimeSources: get_cross_timestamp compares
// the requested source with it to decide how to read the words of the primary timestamp.
constexpr int32_t kHostCounterCycles = 0x10000;

// Maps the clock names a request may use to the numbers passed to the SDK. The same table serves
// both clocks of a request. The local static is built on the first call, which C++ makes
// thread-safe.
const std::map<std::string, int32_t>& TimeSources()
{
    static const std::map<std::string, int32_t> sources = {
        {"nic_free_running", 1},          {"nic_real_time", 2},        {"nic_dpa_timer", 256},
        {"host_counter_cycles", 0x10000}, {"host_real_time", 0x20000}, {"host_monotonic", 0x40000},
        {"host_monotonic_raw", 0x80000},
    };
    return sources;
}

} // namespace

// The SDK's entry points. Written only by initialisation, before the
// endpoint serves; read by requests afterwards.
class PeltraApi {
public:
    ~PeltraApi() { Close(); }

    // Drops whatever library an earlier call loaded, then loads the one at path, or the default
    // one when path is empty. After false the object is empty: no handle, null entry points, and
    // available() is false.
    bool Init(const std::string& path);
    // All or nothing: either every entry point below is bound and the handle kept, or all are null
    // and the library is closed again. It neither closes an earlier handle nor sets available_;
    // Init does both around it.
    bool loadSymbols(const std::string& path);
    // Test this before calling through an entry point, since the pointers are null while it is
    // false.
    bool available() const { return available_; }

    peltra_error_get_name_fn error_get_name = nullptr;
    peltra_devinfo_create_list_fn devinfo_create_list = nullptr;
    peltra_devinfo_destroy_list_fn devinfo_destroy_list = nullptr;
    peltra_dev_open_fn dev_open = nullptr;
    peltra_dev_close_fn dev_close = nullptr;
    peltra_devinfo_get_ibdev_name_fn devinfo_get_ibdev_name = nullptr;
    peltra_clock_create_fn clock_create = nullptr;
    peltra_clock_destroy_fn clock_destroy = nullptr;
    peltra_clock_get_crosstimestamp_fn clock_get_crosstimestamp = nullptr;
    peltra_log_backend_create_with_file_sdk_fn log_backend_create_with_file_sdk = nullptr;
    peltra_log_backend_set_sdk_level_fn log_backend_set_sdk_level = nullptr;

    // Works without a loaded library and with codes the SDK has no name for; both give a fixed
    // text, so callers can pass the result straight to a %s format.
    const char* ErrorName(int code) const
    {
        const char* name = error_get_name ? error_get_name(code) : nullptr;
        return name ? name : "unknown error";
    }

private:
    // Called whenever the library is closed. An address kept past dlclose may point to code that
    // is no longer mapped, whereas a null pointer can be tested, as ErrorName does.
    void ForgetEntries()
    {
        error_get_name = nullptr;
        devinfo_create_list = nullptr;
        devinfo_destroy_list = nullptr;
        dev_open = nullptr;
        dev_close = nullptr;
        devinfo_get_ibdev_name = nullptr;
        clock_create = nullptr;
        clock_destroy = nullptr;
        clock_get_crosstimestamp = nullptr;
        log_backend_create_with_file_sdk = nullptr;
        log_backend_set_sdk_level = nullptr;
    }

    // A second initialisation (another context in the process) starts over.
    void Close()
    {
        available_ = false;
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
        ForgetEntries();
    }

    // Owned, and closed in Close. It is set after all symbols are bound, so a failed load leaves
    // nothing here to close a second time.
    void* handle_ = nullptr;
    bool available_ = false;
};

namespace {

// The one instance for the process, built on first use and shared by every context. Its destructor
// closes the library at process exit.
PeltraApi& Api()
{
    static PeltraApi api;
    return api;
}

} // namespace

bool PeltraApi::Init(const std::string& given)
{
    Close();
    const std::string path = given.empty() ? kDefaultPeltraPath : given;
    struct stat status {};
    // Looking at the path first gives the log a plain reason. It also means the option must name a
    // real file: a bare library name that dlopen could find on its search path fails here unless
    // the file is in the current directory.
    if (stat(path.c_str(), &status) != 0) {
        const std::string reason = errno ? std::string(" (") + strerror(errno) + ")" : std::string();
        zur_log_warning("[clock API] PELTRA lib path does not exist or cannot be accessed at: %s%s",
                        path.c_str(), reason.c_str());
        return false;
    }
    if (!loadSymbols(path)) return false;
    available_ = true;
    return true;
}

bool PeltraApi::loadSymbols(const std::string& path)
{
    // RTLD_NOW resolves the library's undefined functions during the load, so a missing dependency
    // shows up here at start-up and not in the middle of a request.
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (!handle) {
        const char* reason = dlerror();
        zur_log_warning("[clock API] Failed to open PELTRA lib '%s': %s", path.c_str(), reason ? reason : "");
        return false;
    }
    bool ok = true;
    // Looks up one symbol and stores it in the given field, taking the function type from the
    // field itself. After the first miss the remaining calls do nothing, so the log names that
    // symbol alone.
    auto bind = [&](auto& entry, const char* name) {
        if (!ok) return;
        void* symbol = dlsym(handle, name);
        if (!symbol) {
            zur_log_warning("[clock API] Failed to load symbol %s", name);
            ok = false;
            return;
        }
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(symbol);
    };
    bind(error_get_name, "peltra_error_get_name");
    bind(devinfo_create_list, "peltra_devinfo_create_list");
    bind(devinfo_destroy_list, "peltra_devinfo_destroy_list");
    bind(dev_open, "peltra_dev_open");
    bind(dev_close, "peltra_dev_close");
    bind(devinfo_get_ibdev_name, "peltra_devinfo_get_ibdev_name");
    bind(clock_create, "peltra_clock_create");
    bind(clock_destroy, "peltra_clock_destroy");
    bind(clock_get_crosstimestamp, "peltra_clock_get_crosstimestamp");
    bind(log_backend_create_with_file_sdk, "peltra_log_backend_create_with_file_sdk");
    bind(log_backend_set_sdk_level, "peltra_log_backend_set_sdk_level");
    // Fields bound before the miss already hold addresses inside the library being closed. If
    // peltra_dev_close is absent, for example, the four entries before it are set and must be
    // cleared again.
    if (!ok) {
        dlclose(handle);
        ForgetEntries();
        return false;
    }
    handle_ = handle;
    zur_log_debug("[clock API] PELTRA API symbols loaded successfully");
    return true;
}

// For refusals found before the SDK is called. Error selects the HTTP error class, and the throw
// leaves the request handler, which releases its lock on the way out.
template <typename Error> [[noreturn]] void log_debug_and_throw(const std::string& message)
{
    zur_log_debug("[clock API] %s", message.c_str());
    throw Error(message);
}

// For SDK calls that failed. The SDK's name for the code goes into both the log and the exception
// text, as in "message: name". Throwing also unwinds get_cross_timestamp, whose guard then frees
// what had been acquired.
template <typename Error>
[[noreturn]] void log_warning_and_throw_peltra_error(const std::string& message, int code)
{
    const char* name = Api().ErrorName(code);
    zur_log_warning("[clock API] %s: %s", message.c_str(), name);
    throw Error(message + ": " + name);
}

std::string BuildJsonResponse(const std::string& message, const std::string& device,
                              const std::string& primary_name, int64_t primary_seconds,
                              int64_t primary_nanoseconds, const std::string& nic_name, int64_t nic_seconds,
                              int64_t nic_nanoseconds, uint64_t error_margin)
{
    try {
        zur::json::Document root = zur::json::Document::object();
        root["message"] = message;
        root["device"] = device;
        zur::json::Document primary = zur::json::Document::object();
        primary["type"] = primary_name;
        // Numbers are stored as doubles, which hold whole numbers exactly up to 2^53. Keeping
        // seconds and nanoseconds apart leaves both far below that, where one joined nanosecond
        // value for the present time would exceed it.
        primary["seconds"] = static_cast<double>(primary_seconds);
        primary["nanoseconds"] = static_cast<double>(primary_nanoseconds);
        root["primary_clock"] = std::move(primary);
        zur::json::Document nic = zur::json::Document::object();
        nic["type"] = nic_name;
        nic["seconds"] = static_cast<double>(nic_seconds);
        nic["nanoseconds"] = static_cast<double>(nic_nanoseconds);
        root["nic_clock"] = std::move(nic);
        root["error_margin_ns"] = static_cast<double>(error_margin);
        zur::json::WriteOptions options;
        options.pretty = false;
        return zur::json::Serialize(root, options);
    } catch (const std::exception&) {
        return "{\"error\": \"Failed to serialize JSON response\", \"message\": \"" + message + "\"}";
    }
}

// The matching entry of `*list` (which the caller destroys when set), or
// null.
peltra_devinfo_t find_device_by_ibdev_name(const std::string& name, peltra_devinfo_t** list)
{
    PeltraApi& api = Api();
    uint32_t count = 0;
    *list = nullptr;
    const int status = api.devinfo_create_list(list, &count);
    if (status != 0) {
        zur_log_warning("[clock API] Failed to create device list: %s", api.ErrorName(status));
        *list = nullptr;
        return nullptr;
    }
    if (!*list) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        char buffer[PELTRA_IBDEV_NAME_BUFFER_SIZE] = {};
        // A device whose name cannot be read is passed over, so it does not hide a match later in
        // the list.
        if (api.devinfo_get_ibdev_name((*list)[i], buffer, sizeof(buffer)) != 0) continue;
        // Ensures a terminator even if the name filled the whole buffer, because the comparison
        // below reads it as a C string.
        buffer[sizeof(buffer) - 1] = '\0';
        // The entry belongs to the list, so the caller must keep the list until it has finished
        // with the entry.
        if (name == buffer) return (*list)[i];
    }
    return nullptr;
}

std::string get_cross_timestamp(const std::string& device_name, int32_t primary_source, int32_t nic_source,
                                const std::string& primary_name, const std::string& nic_name)
{
    PeltraApi& api = Api();
    peltra_devinfo_t* list = nullptr;
    peltra_dev_t device = nullptr;
    peltra_clock_t clock = nullptr;
    // Releases in reverse order whatever was acquired, on every way out.
    struct Release {
        // References, not copies: the guard is made while all three are still null and has to see
        // what is acquired later. It is declared after them, so it runs before they go out of
        // scope.
        PeltraApi& api;
        peltra_devinfo_t*& list;
        peltra_dev_t& device;
        peltra_clock_t& clock;
        ~Release()
        {
            // The clock was made from the device and the device from a list entry, hence this
            // order. Failures are just logged, since throwing from a destructor during unwinding
            // would end the program.
            if (clock)
                zur_log_debug("[clock API] clock cleanup: %s", api.ErrorName(api.clock_destroy(clock)));
            if (device) zur_log_debug("[clock API] dev cleanup: %s", api.ErrorName(api.dev_close(device)));
            if (list)
                zur_log_debug("[clock API] dev_list cleanup: %s",
                              api.ErrorName(api.devinfo_destroy_list(list)));
        }
    } release{api, list, device, clock};

    peltra_devinfo_t info = find_device_by_ibdev_name(device_name, &list);
    if (!info) throw yrn::http::ErrorNotFound("Device not found: " + device_name);

    int status = api.dev_open(info, &device);
    if (status != 0 || !device) {
        // After a failed open the output value means nothing, so it is cleared to keep the guard
        // from closing it. A null device with status 0 takes the same error path.
        device = status != 0 ? nullptr : device;
        log_warning_and_throw_peltra_error<yrn::http::ErrorInternalFailure>(
            "Failed to open PELTRA device '" + device_name + "'", status);
    }
    zur_log_debug("[clock API] Successfully opened PELTRA device: %s", device_name.c_str());

    status = api.clock_create(device, &clock);
    if (status != 0 || !clock) {
        // Same rule as for the device: a clock left behind by a failed create must not reach
        // clock_destroy. The device is open by now, and the guard closes it when the throw below
        // unwinds.
        clock = status != 0 ? nullptr : clock;
        log_warning_and_throw_peltra_error<yrn::http::ErrorInternalFailure>(
            "Failed to create PELTRA clock for device '" + device_name + "'", status);
    }
    zur_log_debug("[clock API] Successfully created PELTRA clock for device: %s", device_name.c_str());

    peltra_timestamp_t primary{};
    peltra_timestamp_t nic{};
    uint64_t margin = 0;
    status = api.clock_get_crosstimestamp(clock, primary_source, nic_source, &primary, &nic, &margin);
    if (status != 0)
        log_warning_and_throw_peltra_error<yrn::http::ErrorInternalFailure>(
            "Failed to get cross-timestamp for device '" + device_name + "'", status);

    // The cycle counter has no seconds: its first word is the count.
    const int64_t primary_seconds = primary_source == kHostCounterCycles ? 0 : primary.words[0];
    // With words 12 and 345, host_real_time gives 12 seconds and 345 nanoseconds. With
    // host_counter_cycles the result is 0 seconds and 12 here, so the nanoseconds member then
    // carries a raw count.
    const int64_t primary_nanoseconds =
        primary_source == kHostCounterCycles ? primary.words[0] : primary.words[1];
    zur_log_debug("[clock API] Successfully retrieved cross-timestamp for device %s: primary=%ld.%09ld, "
                  "nic=%ld.%09ld, error_margin=%lu ns",
                  device_name.c_str(), static_cast<long>(primary_seconds),
                  static_cast<long>(primary_nanoseconds), static_cast<long>(nic.words[0]),
                  static_cast<long>(nic.words[1]), static_cast<unsigned long>(margin));
    return BuildJsonResponse("Cross-timestamp retrieved successfully", device_name, primary_name,
                             primary_seconds, primary_nanoseconds, nic_name, nic.words[0], nic.words[1],
                             margin);
}

class PostCrossTimestampHandler : public yrn::http::HTTPRequestHandlerInterface {
public:
    PostCrossTimestampHandler()
        : HTTPRequestHandlerInterface("/clock/crosstimestamp", boost::beast::http::verb::post)
    {
    }

    std::string Description() const override
    {
        return "Retrieves the cross-timestamp for a given device and 2 clock types";
    }

    yrn::http::RouteHandler Handler() override
    {
        // The returned function keeps a pointer to this object and uses its mutex, so the handler
        // object must outlive every route that holds the function.
        return [this](const yrn::http::RouterRequest& request, std::ostream& body,
                      yrn::http::Parameters& headers) {
            // One reading at a time: at most one list, device and clock.
            std::lock_guard<std::mutex> lock(mutex_);
            headers.push_back({"Content-Type", "application/json"});
            using yrn::http::ErrorBadRequest;
            // Everything that can be refused without the device is checked first. Both clock names
            // are resolved before get_cross_timestamp runs, so a malformed request opens no
            // device.
            if (!Api().available())
                log_debug_and_throw<yrn::http::ErrorInternalFailure>("PELTRA API not initialized");
            if (request.body.empty()) log_debug_and_throw<ErrorBadRequest>("Request body cannot be empty");
            auto parsed = zur::json::TryParse(request.body);
            if (!parsed) log_debug_and_throw<ErrorBadRequest>("Invalid JSON in request body");
            if (!parsed->is_object())
                log_debug_and_throw<ErrorBadRequest>("Invalid JSON object in request body");
            // This iterator points into the parsed document, which stays alive until the reading
            // below has finished.
            auto device = parsed->find("ibdev_name");
            if (device == parsed->end() || !device->is_string())
                log_debug_and_throw<ErrorBadRequest>("Missing required field: ibdev_name");
            // Read in this order, so a request with two bad clocks is told about primary_clock.
            const auto [primary_name, primary_source] = ReadClock(*parsed, "primary_clock");
            const auto [nic_name, nic_source] = ReadClock(*parsed, "nic_clock");
            body << get_cross_timestamp(device->get<std::string>(), primary_source, nic_source, primary_name,
                                        nic_name);
        };
    }

private:
    // Resolves one clock member to its name, which the answer repeats, and its SDK number. A
    // member that is missing, not a string or not in the table ends the request as a bad request.
    static std::pair<std::string, int32_t> ReadClock(const zur::json::Document& object,
                                                     const std::string& member)
    {
        using yrn::http::ErrorBadRequest;
        auto it = object.find(member);
        if (it == object.end()) log_debug_and_throw<ErrorBadRequest>("Missing required field: " + member);
        if (!it->is_string()) log_debug_and_throw<ErrorBadRequest>(member + " must be a string");
        const std::string name = it->get<std::string>();
        // The match is exact, including case: nic_real_time gives 2, while NIC_REAL_TIME is
        // refused.
        auto source = TimeSources().find(name);
        if (source == TimeSources().end())
            log_debug_and_throw<ErrorBadRequest>("Unknown " + member + " string value: " + name);
        return {name, source->second};
    }
};

namespace {

// Sends the SDK's own log to standard output. Failures are logged and otherwise ignored, because
// readings do not depend on it. The level is set on the backend, so the backend has to be created
// first.
void InitSdkLogging()
{
    PeltraApi& api = Api();
    if (!api.available()) {
        zur_log_debug("[clock API] PELTRA API not available, skipping SDK logging initialization");
        return;
    }
    peltra_log_backend_t backend = nullptr;
    int status = api.log_backend_create_with_file_sdk(stdout, &backend);
    if (status != 0) {
        zur_log_warning("[clock API] Failed to create PELTRA log backend: %s", api.ErrorName(status));
        return;
    }
    status = api.log_backend_set_sdk_level(backend, kSdkLogLevel);
    if (status != 0) {
        zur_log_warning("[clock API] Failed to set PELTRA SDK log level: %s", api.ErrorName(status));
        return;
    }
    zur_log_debug("[clock API] PELTRA SDK logging to stdout initialized successfully");
}

} // namespace

} // namespace zur::clock_api

// A true result means that the endpoint is registered, not that the SDK is usable. When the
// library cannot be loaded this goes on with a warning, and the handler then answers requests with
// an internal failure.
ZUR_EXTERN_C bool zur_clock_api_initialize(zur_core_services_t* catalog, const zur_options_t* options)
{
    using namespace zur::clock_api;
    if (!catalog) {
        zur_log_debug("[clock API] services are not set");
        return false;
    }
    try {
        // The default is an empty string, which Init turns into the built-in path; the log line
        // below shows that case as a placeholder.
        const std::string path = zur::plugin::get_configuration_option<std::string>(
            options ? options->custom_options : nullptr, "clock-api-peltra-lib", std::string(), "ZUR_");
        zur_log_debug("[clock API] PELTRA lib path: '%s'", path.empty() ? "<using default>" : path.c_str());
        if (!Api().Init(path)) zur_log_warning("[clock API] failed to initialize PELTRA API");
        // Has to follow Init, since it calls through the entry points loaded there. Any level
        // other than debug leaves SDK logging untouched.
        if (zur_log_level == ZUR_LOG_LEVEL_DEBUG) InitSdkLogging();

        void* http = zur_core_services_discover(catalog, "http");
        if (!http) {
            zur_log_debug("[clock API] http service is not set. Skipping clock API registration");
            return false;
        }
        // Not deleted on failure: past its first checks the service may own it.
        if (!zur_http_api_register_owned_handler(http, new PostCrossTimestampHandler())) {
            zur_log_warning("[clock API] failed to register clock_api %s request handler", "cross-timestamp");
            zur_log_warning("[clock API] failed to register clock_api cross-timestamp request handler");
            return false;
        }
        // Exceptions end here and become false, because the function has C linkage and its callers
        // may be C code that cannot handle them.
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[clock API] %s", e.what());
        return false;
    }
}

// POST "/clock/crosstimestamp" over loopback with curl, against the fake
// device SDK (tests/fakes/fake_peltra.cpp) loaded by its path option.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/captured_log.h"
#include "common/free_port.h"
#include "common/run_command.h"
#include "common/zur_dict.h"
#include "context/zur_clock_api.h"
#include "context/zur_core_services.h"

namespace {

using zur::test::CapturedLog;

// Drives the registered endpoint from outside: the fixture puts an HTTP service on a free loopback
// port, a test registers the clock API on it, posts a body and compares body, status and content
// type as one string. The fake SDK runs inside the test process, so environment variables set
// between requests steer its next answers. It also writes its calls to a file, which the tests
// compare with the expected order of acquiring and releasing. Captured log messages are the third
// thing checked.
const std::string kFakes = std::string(ZUR_TEST_BUILD_DIR) + "/tests/fakes/";

using zur::test::FreeLoopbackPort;

// SetUp stops short of registering the clock API, so a test can still change the environment or
// choose the library before it calls Initialize. The environment, the log function and the call
// log outlive a single test, which is why TearDown resets them.
class ClockApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        // The process id keeps test processes that run side by side from writing to one call log.
        call_log_ = ::testing::TempDir() + "/peltra_calls_" + std::to_string(getpid());
        std::filesystem::remove(call_log_);
        setenv("FAKE_PELTRA_CALL_LOG", call_log_.c_str(), 1);
        // Entries are separated by semicolons, and the name after '#' is the one a request gives
        // as ibdev_name.
        setenv("FAKE_PELTRA_DEVICES", "0000:08:00.0#mlx5_0|;0000:09:00.0#mlx5_1|", 1);
        // The first two numbers come back as the primary clock's seconds and nanoseconds, the next
        // two as the NIC clock's, the last as error_margin_ns. For host_counter_cycles the first
        // number is reported as nanoseconds instead, with zero seconds.
        setenv("FAKE_PELTRA_CROSSTIMESTAMP", "1700000000,123456789,42,987654321,250", 1);
        catalog_ = zur_create_core_services();
        // A port found free can be taken before the service binds it. Registration that returns
        // true but leaves no service to discover therefore leads to another port, up to five
        // times; a false return ends the setup at once.
        for (int attempt = 0; attempt < 5 && !zur_core_services_discover(catalog_, "http"); ++attempt) {
            port_ = FreeLoopbackPort();
            ASSERT_TRUE(zur_core_services_register_http_service(catalog_, "127.0.0.1", port_));
        }
        ASSERT_NE(zur_core_services_discover(catalog_, "http"), nullptr);
        options_.custom_options = zur_dict_create();
    }
    void TearDown() override
    {
        // Undone from the outside in: the service stops before its catalog is destroyed, and the
        // options dictionary given to the clock API goes last.
        zur_core_services_unregister_http_service(catalog_);
        zur_destroy_core_services(catalog_);
        zur_dict_delete(options_.custom_options);
        // Includes variables that only single tests set. The failure test ends with
        // FAKE_PELTRA_FAIL_LIST still set, and an assertion can end it while others are, so
        // clearing them here keeps them out of the next test.
        for (const char* name :
             {"FAKE_PELTRA_CALL_LOG", "FAKE_PELTRA_DEVICES", "FAKE_PELTRA_CROSSTIMESTAMP",
              "FAKE_PELTRA_FAIL_CLOCK", "FAKE_PELTRA_FAIL_LIST", "FAKE_PELTRA_FAIL_LOG_BACKEND"})
            unsetenv(name);
        std::filesystem::remove(call_log_);
        zur_set_log_func(nullptr, 0);
    }
    // True means that the route was registered, not that the library was loaded: with an unusable
    // library the result is still true and requests are answered with 500.
    bool Initialize(const std::string& library)
    {
        zur_dict_add(options_.custom_options, "clock-api-peltra-lib", library.c_str());
        return zur_clock_api_initialize(catalog_, &options_);
    }
    // Body, then a line with the status and the content type.
    std::string Post(const std::string& body)
    {
        // The body goes into a single-quoted shell word, so it must contain no single quote, nor
        // start with '@', which curl would take for a file name. The ten second limit turns a hung
        // request into a failed comparison.
        return zur::test::RunCommand(
            "curl -s -m 10 -w '\\n%{http_code} %{content_type}' -X POST --data-binary '" + body +
            "' 'http://127.0.0.1:" + std::to_string(port_) + "/clock/crosstimestamp'");
    }
    // Gives the exact text Post returns for a refused request. The message is inserted without
    // JSON escaping, so it must hold no quotes or backslashes. The newline after the closing brace
    // comes from curl's output format, not from the body.
    static std::string Error(int status, const std::string& reason, const std::string& message)
    {
        return "{\n    \"error\": \"" + reason + "\",\n    \"message\": \"" + message + "\"\n}\n" +
               std::to_string(status) + " application/json";
    }
    // Reads the file anew each time. A missing file gives an empty string, so a test can remove
    // the log and then see only the calls made since.
    std::string Calls()
    {
        std::ifstream in(call_log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string call_log_;
    zur_core_services_t* catalog_ = nullptr;
    uint16_t port_ = 0;
    zur_options_t options_{};
};

// One registration serves every case, valid and refused alike.
TEST_F(ClockApiTest, RequestsAreAnsweredFromTheDeviceClock)
{
    ASSERT_TRUE(Initialize(kFakes + "libfake_peltra.so"));
    EXPECT_EQ(CapturedLog::count("[clock API] PELTRA API symbols loaded successfully"), 1u);
    // At debug level the SDK logs to standard output at level 60.
    EXPECT_EQ(CapturedLog::count("[clock API] PELTRA SDK logging to stdout initialized successfully"), 1u);
    // SDK logging is set up during registration; no device list is created until a request
    // arrives.
    EXPECT_EQ(Calls(), "log_backend_create\nlog_backend_level 60\n");

    const std::string bad = "Bad Request";
    struct Case {
        std::string body;
        std::string answer;
    } cases[] = {
        {R"({"ibdev_name":"mlx5_1","primary_clock":"host_real_time","nic_clock":"nic_real_time"})",
         R"({"message":"Cross-timestamp retrieved successfully","device":"mlx5_1",)"
         R"("primary_clock":{"type":"host_real_time","seconds":1700000000,"nanoseconds":123456789},)"
         R"("nic_clock":{"type":"nic_real_time","seconds":42,"nanoseconds":987654321},"error_margin_ns":250})"
         "\n200 application/json"},
        // The cycle counter has no seconds.
        {R"({"ibdev_name":"mlx5_0","primary_clock":"host_counter_cycles","nic_clock":"nic_free_running"})",
         R"({"message":"Cross-timestamp retrieved successfully","device":"mlx5_0",)"
         R"("primary_clock":{"type":"host_counter_cycles","seconds":0,"nanoseconds":1700000000},)"
         R"("nic_clock":{"type":"nic_free_running","seconds":42,"nanoseconds":987654321},"error_margin_ns":250})"
         "\n200 application/json"},
        {"", Error(400, bad, "Request body cannot be empty")},
        {"{nope", Error(400, bad, "Invalid JSON in request body")},
        {"[1]", Error(400, bad, "Invalid JSON object in request body")},
        {R"({"ibdev_name":5,"primary_clock":"host_real_time","nic_clock":"nic_real_time"})",
         Error(400, bad, "Missing required field: ibdev_name")},
        {R"({"ibdev_name":"mlx5_0","nic_clock":"nic_real_time"})",
         Error(400, bad, "Missing required field: primary_clock")},
        {R"({"ibdev_name":"mlx5_0","primary_clock":7,"nic_clock":"nic_real_time"})",
         Error(400, bad, "primary_clock must be a string")},
        {R"({"ibdev_name":"mlx5_0","primary_clock":"host_sundial","nic_clock":"nic_real_time"})",
         Error(400, bad, "Unknown primary_clock string value: host_sundial")},
        {R"({"ibdev_name":"mlx5_0","primary_clock":"host_real_time"})",
         Error(400, bad, "Missing required field: nic_clock")},
        {R"({"ibdev_name":"mlx5_0","primary_clock":"host_real_time","nic_clock":"nic_sundial"})",
         Error(400, bad, "Unknown nic_clock string value: nic_sundial")},
        // Both wrong: only the primary one is reported.
        {R"({"ibdev_name":"mlx5_0","primary_clock":"x","nic_clock":3})",
         Error(400, bad, "Unknown primary_clock string value: x")},
    };
    // The call log is read only after the whole loop, so it also proves that the ten refused
    // bodies never reached the device. The two numbers on a crosstimestamp line change with the
    // requested pair of clocks.
    for (const auto& c : cases)
        EXPECT_EQ(Post(c.body), c.answer) << c.body;
    // Two readings, each releasing clock, device and list in reverse order.
    EXPECT_EQ(Calls(), "log_backend_create\nlog_backend_level 60\n"
                       "create_list\ndev_open mlx5_1\nclock_create mlx5_1\ncrosstimestamp 131072 2\n"
                       "clock_destroy mlx5_1\ndev_close mlx5_1\ndestroy_list\n"
                       "create_list\ndev_open mlx5_0\nclock_create mlx5_0\ncrosstimestamp 65536 1\n"
                       "clock_destroy mlx5_0\ndev_close mlx5_0\ndestroy_list\n");
    // The message sent to the client is also logged, once per refused request.
    EXPECT_EQ(CapturedLog::count("[clock API] Unknown primary_clock string value: x"), 1u);
}

// Lets the reading fail one step later each time: look-up, open, clock, timestamp. After each
// failure the call log must show releases for exactly the steps that had succeeded.
TEST_F(ClockApiTest, FailedDeviceCallsAnswerWithTheErrorNameAndReleaseWhatWasAcquired)
{
    // The leading '!' makes opening mlx5_1 fail, while the device stays in the list. The third
    // entry has no '#' and so no name.
    setenv("FAKE_PELTRA_DEVICES", "0000:08:00.0#mlx5_0|;!0000:09:00.0#mlx5_1|;0000:0a:00.0|", 1);
    ASSERT_TRUE(Initialize(kFakes + "libfake_peltra.so"));
    // Drops the two log backend lines written by registration, so that the comparisons below start
    // at create_list.
    std::filesystem::remove(call_log_);
    const std::string internal = "Internal Server Error";
    const std::string request =
        R"({"ibdev_name":"%s","primary_clock":"host_monotonic","nic_clock":"nic_dpa_timer"})";
    auto body = [&](const std::string& device) {
        // replace returns a reference to the local string, but the lambda's deduced return type is
        // a plain string, so the caller gets a copy. A reference return type would dangle.
        std::string text = request;
        return text.replace(text.find("%s"), 2, device);
    };

    // Not listed (the nameless device is skipped): 404, the list released.
    EXPECT_EQ(Post(body("mlx5_9")), Error(404, "Not Found", "Device not found: mlx5_9"));
    EXPECT_EQ(Calls(), "create_list\ndestroy_list\n");
    std::filesystem::remove(call_log_);

    EXPECT_EQ(Post(body("mlx5_1")),
              Error(500, internal, "Failed to open PELTRA device 'mlx5_1': PELTRA_ERR_FAKE"));
    // The open that failed gets no dev_close; only the list is released.
    EXPECT_EQ(Calls(), "create_list\ndev_open mlx5_1\ndestroy_list\n");
    std::filesystem::remove(call_log_);

    setenv("FAKE_PELTRA_FAIL_CLOCK", "1", 1);
    EXPECT_EQ(Post(body("mlx5_0")),
              Error(500, internal, "Failed to create PELTRA clock for device 'mlx5_0': PELTRA_ERR_NO_CLOCK"));
    // No clock_destroy, as no clock was created, but the opened device is closed before the list
    // goes.
    EXPECT_EQ(Calls(), "create_list\ndev_open mlx5_0\nclock_create mlx5_0\ndev_close mlx5_0\ndestroy_list\n");
    EXPECT_EQ(CapturedLog::count(
                  "[clock API] Failed to create PELTRA clock for device 'mlx5_0': PELTRA_ERR_NO_CLOCK"),
              1u);
    unsetenv("FAKE_PELTRA_FAIL_CLOCK");
    std::filesystem::remove(call_log_);

    // Without a configured reading the fake's timestamp call fails. By then list, device and clock
    // are all held, so all three releases are expected.
    unsetenv("FAKE_PELTRA_CROSSTIMESTAMP");
    EXPECT_EQ(
        Post(body("mlx5_0")),
        Error(500, internal, "Failed to get cross-timestamp for device 'mlx5_0': PELTRA_ERR_NO_READING"));
    EXPECT_EQ(Calls(), "create_list\ndev_open mlx5_0\nclock_create mlx5_0\ncrosstimestamp 262144 256\n"
                       "clock_destroy mlx5_0\ndev_close mlx5_0\ndestroy_list\n");

    // A list that cannot be created counts as a missing device.
    setenv("FAKE_PELTRA_FAIL_LIST", "1", 1);
    EXPECT_EQ(Post(body("mlx5_0")), Error(404, "Not Found", "Device not found: mlx5_0"));
    // The client only sees a 404; the real cause is found in the log alone.
    EXPECT_EQ(CapturedLog::count("[clock API] Failed to create device list: PELTRA_ERR_FAKE"), 1u);
}

// Registers again and again on the same catalog, each time with a library that cannot be used for
// a different reason.
TEST_F(ClockApiTest, WithoutTheLibraryTheEndpointAnswers500)
{
    struct Case {
        std::string library;
        std::string warning;
    } cases[] = {
        {::testing::TempDir() + "/no_such_peltra.so",
         "[clock API] PELTRA lib path does not exist or cannot be accessed at: " + ::testing::TempDir() +
             "/no_such_peltra.so (No such file or directory)"},
        {kFakes + "libfake_peltra_no_sdk_level.so",
         "[clock API] Failed to load symbol peltra_log_backend_set_sdk_level"},
        // Empty: the default path, absent on this machine.
        {"", "[clock API] PELTRA lib path does not exist or cannot be accessed at: "
             "/opt/brisca/peltra/lib/x86_64-linux-gnu/libpeltra_common.so (No such file or directory)"},
    };
    for (const auto& c : cases) {
        // The counts below are exact, so messages from the previous case must go first.
        CapturedLog::clear();
        // A new dictionary keeps the previous case's library path from lingering under the same
        // key.
        zur_dict_delete(options_.custom_options);
        options_.custom_options = zur_dict_create();
        if (!c.library.empty())
            zur_dict_add(options_.custom_options, "clock-api-peltra-lib", c.library.c_str());
        // Still registered; every object on the route reads the one
        // process-wide instance.
        EXPECT_TRUE(zur_clock_api_initialize(catalog_, &options_)) << c.library;
        EXPECT_EQ(CapturedLog::count(c.warning), 1u) << c.library;
        EXPECT_EQ(CapturedLog::count("[clock API] failed to initialize PELTRA API"), 1u);
        EXPECT_EQ(
            CapturedLog::count("[clock API] PELTRA API not available, skipping SDK logging initialization"),
            1u);
        EXPECT_EQ(
            Post(R"({"ibdev_name":"mlx5_0","primary_clock":"host_real_time","nic_clock":"nic_real_time"})"),
            Error(500, "Internal Server Error", "PELTRA API not initialized"));
    }
    // The library that lacked an entry point was closed again.
    EXPECT_EQ(zur::test::RunCommand("grep -c libfake_peltra_no_sdk_level /proc/" + std::to_string(getpid()) +
                                    "/maps || true"),
              "0\n");
}

TEST_F(ClockApiTest, NothingIsRegisteredWithoutACatalogOrAnHttpService)
{
    EXPECT_FALSE(zur_clock_api_initialize(nullptr, &options_));
    EXPECT_EQ(CapturedLog::count("[clock API] services are not set"), 1u);
    // A separate catalog is needed because the fixture's own already has an HTTP service. TearDown
    // does not know this one, so the test destroys it itself.
    zur_core_services_t* empty = zur_create_core_services();
    EXPECT_FALSE(zur_clock_api_initialize(empty, &options_));
    EXPECT_EQ(CapturedLog::count("[clock API] http service is not set. Skipping clock API registration"), 1u);
    zur_destroy_core_services(empty);
}

} // namespace

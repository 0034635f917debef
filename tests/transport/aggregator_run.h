#pragma once

// Runs the fake aggregator (tests/fakes/aggregator) against a port while the
// test's loop turns; gives its standard output.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "common/run_command.h"
#include "transport/loop_pump.h"

namespace zur::test {

inline std::string AggregatorPath()
{
    return std::string(ZUR_TEST_BUILD_DIR) + "/tests/fakes/aggregator";
}

inline std::string RunAggregator(LoopPump& pump, uint16_t port, const std::vector<std::string>& steps,
                                 const std::string& out_dir, const std::function<void()>& each_turn = {},
                                 const std::string& environment = "")
{
    // `environment` ("NAME=value ...") overrides what the fake would inherit.
    // UCX logs to stdout by default; its lines must not mix with the fake's.
    std::string command = environment + " FAKE_AGGREGATOR_OUT=" + out_dir +
                          " UCX_LOG_FILE=stderr UCX_NET_DEVICES=lo UCX_WARN_UNUSED_ENV_VARS=n " +
                          AggregatorPath() + " " + std::to_string(port);
    for (const std::string& step : steps)
        command += " '" + step + "'";
    auto run = std::async(std::launch::async, [command] { return zur::test::RunCommand(command); });
    pump.RunUntil(
        [&] {
            if (each_turn) each_turn();
            return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        std::chrono::seconds(40));
    return run.get();
}

// The fake in service-record mode ("aggregator sr <address-file> <step>..."),
// running on its own while the test drives the collector. Join with
// `output()`; the destructor joins too.
class ServiceRecordAggregator {
public:
    ServiceRecordAggregator(const std::string& address_file, const std::vector<std::string>& steps)
        : address_file_(address_file)
    {
        std::string command =
            "UCX_TLS=tcp UCX_NET_DEVICES=lo UCX_LOG_FILE=stderr UCX_WARN_UNUSED_ENV_VARS=n " +
            AggregatorPath() + " sr " + address_file;
        for (const std::string& step : steps)
            command += " '" + step + "'";
        run_ = std::async(std::launch::async, [command] { return zur::test::RunCommand(command); });
    }
    ~ServiceRecordAggregator()
    {
        if (run_.valid()) run_.wait();
    }

    // The worker address once the fake has published it; empty when it
    // ended or did not publish in time.
    std::vector<uint8_t> address(LoopPump& pump)
    {
        std::vector<uint8_t> bytes;
        pump.RunUntil(
            [&] {
                std::ifstream in(address_file_, std::ios::binary);
                if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
                return !bytes.empty() || run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            std::chrono::seconds(20));
        return bytes;
    }

    bool finished() const { return run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // Turns the loop until the fake ends, then gives its standard output.
    std::string output(LoopPump& pump)
    {
        pump.RunUntil([&] { return finished(); }, std::chrono::seconds(40));
        return run_.get();
    }

private:
    std::string address_file_;
    std::future<std::string> run_;
};

} // namespace zur::test

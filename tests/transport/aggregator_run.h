#pragma once

// Runs the fake aggregator (tests/fakes/aggregator) against a port while the
// test's loop turns; gives its standard output.

#include <cstdio>
#include <future>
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

} // namespace zur::test

#pragma once

// A Python fixture script run as a child process: it prints its port on
// the first line of stdout and appends one JSON line per event to a record
// file that it is given with "--record". The child is killed and the
// record folder removed when the object goes.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/zur_child_process.h"

namespace zur::test {

class PythonFixtureProcess {
public:
    PythonFixtureProcess(const std::string& script, const std::vector<std::string>& extra)
    {
        char dir[] = "/tmp/py_fixture_XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        dir_ = dir;
        record_ = dir_ + "/records.jsonl";
        zur::common::ChildSetup setup;
        setup.argv = {"/usr/bin/python3", script, "--record", record_};
        setup.argv.insert(setup.argv.end(), extra.begin(), extra.end());
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        setup.stdout_fd = out[1];
        process_.start(setup);
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        if (!in || fscanf(in, "%hu", &port_) != 1) port_ = 0;
        if (in) fclose(in);
    }

    ~PythonFixtureProcess()
    {
        process_.kill();
        process_.wait();
        std::remove(record_.c_str());
        rmdir(dir_.c_str());
    }

    PythonFixtureProcess(const PythonFixtureProcess&) = delete;
    PythonFixtureProcess& operator=(const PythonFixtureProcess&) = delete;

    // 0 when the script did not start.
    uint16_t port() const { return port_; }

    std::vector<nlohmann::json> Records() const
    {
        std::vector<nlohmann::json> records;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) records.push_back(nlohmann::json::parse(line));
        return records;
    }

    // The records once there are at least `count`, or what there is when
    // the time-out passes.
    std::vector<nlohmann::json>
    WaitRecords(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto records = Records();
            if (records.size() >= count || std::chrono::steady_clock::now() >= deadline) return records;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    std::string dir_;
    std::string record_;
    zur::common::ChildProcess process_;
    uint16_t port_ = 0;
};

} // namespace zur::test

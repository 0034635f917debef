#pragma once

// Runs the Python bulk-API fixture as a child process and reads what it
// recorded. The child is killed (by its pid) when the object goes.

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zur::test {

class ElkBulkFixture {
public:
    explicit ElkBulkFixture(std::vector<std::string> extra = {})
    {
        char dir[] = "/tmp/elk_fixture_XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        dir_ = dir;
        record_ = dir_ + "/records.jsonl";
        std::vector<std::string> words = {
            "/usr/bin/python3", ZUR_TEST_SOURCE_DIR "/tests/tarnel/elk_bulk_fixture.py", "--record", record_};
        words.insert(words.end(), extra.begin(), extra.end());
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        if (!in || fscanf(in, "%hu", &port_) != 1) port_ = 0;
        if (in) fclose(in);
        if (port_ == 0) throw std::runtime_error("bulk fixture did not start");
    }

    ~ElkBulkFixture()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(record_.c_str());
        rmdir(dir_.c_str());
    }

    uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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
    std::vector<nlohmann::json> WaitRecords(size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10))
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
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

} // namespace zur::test

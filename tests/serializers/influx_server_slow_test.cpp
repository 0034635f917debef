// The lines of the InfluxDB serializer written to a real InfluxDB 1.6 server
// on loopback and read back with queries. The server runs from a throw-away
// folder on free ports and is stopped at the end. Without the server the
// test fails: it must run wherever the tests run.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../data/data_file_test_support.h"
#include "serializer_fixture.h"
#include "serializers/zur_influx_serializer.h"

namespace {

using zur::data::InfluxSerializer;
using zur::test::TempDir;

// An absolute path, because execl in Start does not search PATH; the access check there tests this
// same path.
constexpr const char* kInfluxd = "/usr/bin/influxd";

// A port that was free a moment ago (the server may still lose a race for
// it; the caller retries).
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The zeroed address leaves sin_port at 0, so bind lets the kernel choose an unused port and
    // getsockname reads back which one. If either call fails, 0 is returned.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Runs curl with fixed arguments; returns its output (body, then the status).
std::string Curl(const std::vector<std::string>& arguments)
{
    // The -w format puts a newline and the status code after the body, which is what Status and
    // Query split on. The ten-second limit keeps one unanswered request from blocking the polling
    // loop in Start.
    std::string command = "/usr/bin/curl -s -m 10 -w '\\n%{http_code}'";
    for (const std::string& a : arguments) {
        command += " '";
        // Each argument is single-quoted for the shell that popen starts. A quote inside it closes
        // the string, adds an escaped quote and opens the string again, so it's becomes 'it'\''s'.
        // The query with hca_name = 'brx5_10' depends on this.
        for (char c : a)
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

// Text after the last newline. Without a newline rfind gives npos, and npos + 1 wraps to 0, so the
// whole reply comes back; the empty reply of a failed popen gives an empty status, which equals no
// expected code.
std::string Status(const std::string& reply)
{
    return reply.substr(reply.rfind('\n') + 1);
}

// Owns one influxd child and the folder it works in. pid_ is positive only while there is a child
// that has not been reaped; Start sets it, and whoever reaps the child puts it back to -1.
class InfluxServer {
public:
    // Starts the server; false (with the reason in `error`) when it did not
    // answer within the deadline on any of a few port pairs.
    bool Start(std::string& error)
    {
        // Tested before forking, so a missing program is reported by name instead of as four
        // children that each exit with 127.
        if (access(kInfluxd, X_OK) != 0) {
            error =
                std::string(kInfluxd) + " is missing (scripts/install-deps.sh installs the influxdb package)";
            return false;
        }
        for (int attempt = 0; attempt < 4; ++attempt) {
            // Each attempt takes two new ports and rewrites the configuration, so a port lost to
            // another process is not tried again on purpose.
            port_ = FreePort();
            const int rpc = FreePort();
            const std::string config = dir_.path() + "/influxdb.conf";
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before the child can read it.
            std::ofstream(config) << "reporting-disabled = true\n"
                                  << "bind-address = \"127.0.0.1:" << rpc << "\"\n"
                                  << "[meta]\n  dir = \"" << dir_.path() << "/meta\"\n"
                                  << "[data]\n  dir = \"" << dir_.path() << "/data\"\n  wal-dir = \""
                                  << dir_.path() << "/wal\"\n  query-log-enabled = false\n"
                                  << "[monitor]\n  store-enabled = false\n"
                                  << "[continuous_queries]\n  enabled = false\n"
                                  << "[http]\n  bind-address = \"127.0.0.1:" << port_
                                  << "\"\n  log-enabled = false\n";
            const std::string log = dir_.path() + "/influxd.log";
            pid_ = fork();
            if (pid_ == 0) {
                // Append mode keeps the output of earlier attempts, so the error text built from
                // this log covers all of them. The dup2 below sends stderr to the same file.
                FILE* out = freopen(log.c_str(), "a", stdout);
                (void)out;
                dup2(STDOUT_FILENO, STDERR_FILENO);
                execl(kInfluxd, kInfluxd, "run", "-config", config.c_str(), static_cast<char*>(nullptr));
                // Reached only when execl fails. _exit, unlike exit, does not run the exit
                // handlers or flush the stream buffers that the child copied from the test
                // process.
                _exit(127);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline) {
                int status = 0;
                // With WNOHANG the result is 0 while the child runs and its pid once it has ended.
                // That call also reaps it, so pid_ must be cleared: the system may give the number
                // to another process, which Stop would then signal.
                if (waitpid(pid_, &status, WNOHANG) == pid_) { // exited: a lost port race, or worse
                    pid_ = -1;
                    break;
                }
                if (Status(Curl({"http://127.0.0.1:" + std::to_string(port_) + "/ping"})) == "204")
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polling interval, not a wait
            }
            // Does nothing if the child has already exited; after the 30-second deadline it ends a
            // server that runs but does not answer, before the next attempt overwrites pid_.
            Stop();
            std::ifstream in(log);
            error = "influxd did not answer: " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        return false;
    }
    void Stop()
    {
        // Makes repeated calls harmless and covers a failed fork. The test matters because kill
        // with -1 would signal every process the user may signal, and with 0 the whole process
        // group.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        // The server gets ten seconds to shut down after SIGTERM. SIGKILL cannot be ignored, so
        // the waitpid after it may block.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }
    // A failed ASSERT returns from the test early, and this still stops the server. The body runs
    // before dir_ is destroyed, so the child has ended by then.
    ~InfluxServer() { Stop(); }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string& folder() const { return dir_.path(); }

    // The series of a query as JSON (results[0].series).
    nlohmann::json Query(const std::string& text)
    {
        // -G moves the encoded pairs into the URL, so spaces and quotes in the query survive.
        // epoch=ms makes times integers that compare directly with 1700000000123.
        const std::string reply = Curl({"-G", Url("/query"), "--data-urlencode", "db=t", "--data-urlencode",
                                        "epoch=ms", "--data-urlencode", "q=" + text});
        // The status line is cut off first. Parsing without exceptions yields a discarded value on
        // bad text, which becomes null here; a query that matches nothing yields an empty array.
        // Both have size 0, so the callers' size checks fail cleanly.
        const auto parsed = nlohmann::json::parse(reply.substr(0, reply.rfind('\n')), nullptr, false);
        if (parsed.is_discarded() || !parsed.contains("results")) return nlohmann::json();
        return parsed["results"][0].value("series", nlohmann::json::array());
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Column name to value of the one point of a series.
std::map<std::string, nlohmann::json> Point(const nlohmann::json& series)
{
    std::map<std::string, nlohmann::json> point;
    const auto& columns = series["columns"];
    const auto& values = series["values"][0];
    // SELECT * returns a column for each field of the measurement, null where the point has none.
    // Dropping nulls lets count() == 0 mean that the field was not stored.
    for (size_t i = 0; i < columns.size(); ++i)
        if (!values[i].is_null()) point[columns[i]] = values[i];
    return point;
}

TEST(InfluxServerTest, LinesAreStoredWithEveryStorableField)
{
    InfluxServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    ASSERT_EQ(Status(Curl({"-XPOST", server.Url("/query"), "--data-urlencode", "q=CREATE DATABASE t"})),
              "200");

    zur::test::SerializerFixture fixture;
    auto page = fixture.Page(1);
    InfluxSerializer serializer;
    std::vector<std::string> lines = serializer.SerializeDataPage(
        {{"host", "a b"}, {"dc", "x,y"}, {"note", "x\ny"}}, page->page(), fixture.types);
    ASSERT_EQ(lines.size(), 9u);
    // Texts with backslashes arrive unchanged.
    zur_counter_info_t text = {};
    text.data_type = ZUR_DATA_TYPE_STRING;
    // The literal holds four characters: x, two backslashes and y. The query at the end must
    // return exactly these.
    const std::string two = "x\\\\y";
    lines.push_back(
        "texts two=" +
        serializer.SerializeCounterValue(reinterpret_cast<const uint8_t*>(two.data()), &text, two.size()) +
        " 1700000000123");
    const std::string body = server.folder() + "/lines.txt";
    {
        // The block closes the stream, so the file is complete before curl reads it. --data-binary
        // is needed because plain --data would strip the newlines that separate the lines.
        std::ofstream out(body);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    // 204: every line was accepted (a refused line gives 400 "partial write").
    const std::string reply =
        Curl({"-XPOST", server.Url("/write?db=t&precision=ms"), "--data-binary", "@" + body});
    ASSERT_EQ(Status(reply), "204") << reply;

    const auto node = server.Query("SELECT * FROM node_counters");
    ASSERT_EQ(node.size(), 1u) << node.dump();
    const auto point = Point(node[0]);
    EXPECT_EQ(point.at("time"), 1700000000123);
    EXPECT_EQ(point.at("brx5_1:3:x"), 3);
    EXPECT_EQ(point.at("load"), 1.5);
    EXPECT_EQ(point.at("label"), "a\"b\\");
    EXPECT_EQ(point.at("flags"), "0x000000000000002a");
    EXPECT_EQ(point.at("dc"), "x,y");
    EXPECT_EQ(point.at("host"), "a b");
    EXPECT_EQ(point.count("huge"), 0u);
    EXPECT_EQ(point.count("note"), 0u);

    const auto events = server.Query("SELECT * FROM port_event");
    ASSERT_EQ(events.size(), 1u) << events.dump();
    const auto event = Point(events[0]);
    EXPECT_EQ(event.at("in bytes"), 9);
    EXPECT_EQ(event.at("rates.2"), 3);
    EXPECT_EQ(event.at("link.lanes.1.err"), 5);
    EXPECT_EQ(event.at("link.lanes.0.ok"), true);
    EXPECT_EQ(event.at("name"), "ab");
    EXPECT_EQ(event.at("total"), 7);
    EXPECT_EQ(event.count("big"), 0u);
    EXPECT_EQ(event.count("ratio"), 0u);

    const auto ports = server.Query("SELECT port_rcv_data FROM hca_port_counters WHERE hca_name = 'brx5_10'");
    ASSERT_EQ(ports.size(), 1u) << ports.dump();
    EXPECT_EQ(Point(ports[0]).at("port_rcv_data"), 1000);

    const auto texts = server.Query("SELECT two FROM texts");
    ASSERT_EQ(texts.size(), 1u) << texts.dump();
    EXPECT_EQ(Point(texts[0]).at("two"), two);

    // The forms the serializer avoids are refused whole by this server.
    const std::string refused = server.folder() + "/refused.txt";
    // The suffix i marks a signed 64-bit integer, whose largest value is 9223372036854775807, so b
    // does not fit although a is valid.
    std::ofstream(refused) << "bad a=1i,b=18446744073709551615i 1\n";
    EXPECT_EQ(
        Status(Curl({"-XPOST", server.Url("/write?db=t&precision=ms"), "--data-binary", "@" + refused})),
        "400");
    server.Stop();
}

} // namespace

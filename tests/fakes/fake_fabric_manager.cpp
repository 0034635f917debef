#include "fake_fabric_manager.h"

#include <ostream> // before Beast: its string_view header needs it
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <strings.h>
#include <thread>

extern char** environ;

namespace zur::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> FakeRequest::header(const std::string& name) const
{
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

FakeReply FakeReply::Text(unsigned status, std::string body, std::string content_type)
{
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", std::move(content_type));
    return reply;
}

FakeReply FakeReply::Json(unsigned status, std::string body)
{
    return Text(status, std::move(body), "application/json");
}

FakeReply FakeReply::Silent()
{
    FakeReply reply;
    reply.never_answer = true;
    return reply;
}

namespace {

struct Route {
    std::string method;
    std::string path;
    std::optional<std::string> query;
    FakeHandler handler;
};

std::string ReplyHead(const FakeReply& reply, bool keep_alive)
{
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
    head += std::string(http::obsolete_reason(static_cast<http::status>(reply.status)));
    head += "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (reply.chunks.empty())
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    else
        head += "Transfer-Encoding: chunked\r\n";
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

std::string Chunk(const std::string& data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

} // namespace

struct FakeFabricManager::Impl {
    Options options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    uint16_t port = 0;
    std::unique_ptr<asio::ssl::context> ssl;
    std::thread server;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Route> routes;
    std::vector<FakeRequest> recorded;

    struct Post {
        std::string url, body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    std::deque<Post> queue;
    std::vector<FakePostResult> results;
    bool stopping = false;
    std::thread poster;

    FakeHandler Find(const FakeRequest& request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const Route* any_query = nullptr;
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if (it->method != request.method || it->path != request.path) continue;
            if (it->query && *it->query == request.query) return it->handler;
            if (!it->query && !any_query) any_query = &*it;
        }
        return any_query ? any_query->handler : nullptr;
    }

    void Record(FakeRequest request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(std::move(request));
        changed.notify_all();
    }

    template <class Stream> asio::awaitable<void> Serve(Stream& stream)
    {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            auto [ec, n] =
                co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (ec) co_return;
            auto& req = parser.get();
            FakeRequest request;
            request.method = std::string(req.method_string());
            request.target = std::string(req.target());
            const auto q = request.target.find('?');
            request.path = request.target.substr(0, q);
            if (q != std::string::npos) request.query = request.target.substr(q + 1);
            for (const auto& field : req)
                request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            request.body = req.body();
            const bool keep_alive = req.keep_alive();
            FakeHandler handler = Find(request);
            FakeReply reply = handler ? handler(request) : FakeReply::Text(404, "no route\n");
            Record(std::move(request));

            asio::steady_timer timer(co_await asio::this_coro::executor);
            if (reply.never_answer) {
                timer.expires_at(asio::steady_timer::time_point::max());
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            if (reply.stall.count() > 0) {
                timer.expires_after(reply.stall);
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            std::string out = ReplyHead(reply, keep_alive);
            if (reply.chunks.empty()) {
                out += reply.body;
                auto [wec, w] = co_await asio::async_write(stream, asio::buffer(out),
                                                           asio::as_tuple(asio::use_awaitable));
                (void)w;
                if (wec) co_return;
            } else {
                for (size_t i = 0; i < reply.chunks.size(); ++i) {
                    if (reply.chunks[i].empty()) continue; // an empty chunk would end the body
                    out += Chunk(reply.chunks[i]);
                    auto [wec, w] = co_await asio::async_write(stream, asio::buffer(out),
                                                               asio::as_tuple(asio::use_awaitable));
                    (void)w;
                    if (wec) co_return;
                    out.clear();
                    if (reply.chunk_pause.count() > 0) {
                        timer.expires_after(reply.chunk_pause);
                        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
                    }
                }
                out += "0\r\n\r\n";
                auto [wec, w] = co_await asio::async_write(stream, asio::buffer(out),
                                                           asio::as_tuple(asio::use_awaitable));
                (void)w;
                if (wec) co_return;
            }
            if (!keep_alive) {
                beast::error_code ignored;
                beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
        }
    }

    asio::awaitable<void> Connection(tcp::socket socket)
    {
        if (!ssl) {
            co_await Serve(socket);
            co_return;
        }
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *ssl);
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                    asio::as_tuple(asio::use_awaitable));
        if (ec) co_return; // an untrusting client hangs up here
        co_await Serve(stream);
    }

    asio::awaitable<void> Accept()
    {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(io, Connection(std::move(socket)), asio::detached);
        }
    }

    void PostLoop()
    {
        for (;;) {
            Post job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            FakePostResult result{job.url, job.body, 0, {}};
            try {
                auto url = boost::urls::parse_uri(job.url);
                if (!url) throw std::runtime_error("bad URL");
                asio::io_context client_io;
                beast::tcp_stream stream(client_io);
                tcp::resolver resolver(client_io);
                const std::string port = url->has_port() ? std::string(url->port()) : "80";
                stream.expires_after(std::chrono::seconds(10));
                stream.connect(resolver.resolve(std::string(url->host()), port));
                std::string target = std::string(url->encoded_target());
                if (target.empty()) target = "/";
                http::request<http::string_body> req{http::verb::post, target, 11};
                req.set(http::field::host, std::string(url->encoded_host_and_port()));
                req.set(http::field::content_type, "application/json");
                for (const auto& [name, value] : job.headers)
                    req.set(name, value);
                req.body() = job.body;
                req.prepare_payload();
                http::write(stream, req);
                beast::flat_buffer buffer;
                http::response<http::string_body> res;
                http::read(stream, buffer, res);
                result.status = static_cast<int>(res.result_int());
                beast::error_code ignored;
                stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            } catch (const std::exception& e) {
                result.error = e.what();
            }
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(std::move(result));
            changed.notify_all();
        }
    }
};

FakeFabricManager::FakeFabricManager(Options options) : impl_(std::make_unique<Impl>())
{
    impl_->options = std::move(options);
    if (!impl_->options.cert_file.empty() && !impl_->options.key_file.empty()) {
        impl_->ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        impl_->ssl->use_certificate_chain_file(impl_->options.cert_file);
        impl_->ssl->use_private_key_file(impl_->options.key_file, asio::ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::make_address(impl_->options.address), impl_->options.port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Read once here: the acceptor belongs to the server thread from now on.
    impl_->port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
    impl_->server = std::thread([this] { impl_->io.run(); });
    impl_->poster = std::thread([this] { impl_->PostLoop(); });
}

FakeFabricManager::~FakeFabricManager()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
        impl_->changed.notify_all();
    }
    impl_->poster.join();
    impl_->io.stop();
    impl_->server.join();
}

uint16_t FakeFabricManager::port() const
{
    return impl_->port;
}

bool FakeFabricManager::tls() const
{
    return impl_->ssl != nullptr;
}

std::string FakeFabricManager::authority() const
{
    return impl_->options.address + ":" + std::to_string(port());
}

std::string FakeFabricManager::base_url() const
{
    return std::string(tls() ? "https://" : "http://") + authority();
}

void FakeFabricManager::route(const std::string& method, const std::string& path, FakeReply reply,
                              std::optional<std::string> query)
{
    route(
        method, path, [reply](const FakeRequest&) { return reply; }, std::move(query));
}

void FakeFabricManager::route(const std::string& method, const std::string& path, FakeHandler handler,
                              std::optional<std::string> query)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes.push_back(Route{method, path, std::move(query), std::move(handler)});
}

std::vector<FakeRequest> FakeFabricManager::requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded;
}

size_t FakeFabricManager::request_count() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded.size();
}

void FakeFabricManager::clear_requests()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorded.clear();
}

bool FakeFabricManager::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

void FakeFabricManager::post(std::string url, std::string body,
                             std::vector<std::pair<std::string, std::string>> headers)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queue.push_back(Impl::Post{std::move(url), std::move(body), std::move(headers)});
    impl_->changed.notify_all();
}

std::vector<FakePostResult> FakeFabricManager::posts() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->results;
}

bool FakeFabricManager::wait_for_posts(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->results.size() >= count; });
}

namespace {

void RunOpenssl(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run openssl (scripts/install-deps.sh installs it)");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl " + args[1] + " failed");
}

void MakeCa(const std::string& dir, const std::string& name)
{
    RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "2",
                "-subj", "/CN=Telvane test " + name, "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

} // namespace

TestCertificates::TestCertificates()
{
    char templ[] = "/tmp/zur_fm_certs_XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    ca_file_ = dir_ + "/ca.pem";
    other_ca_file_ = dir_ + "/other_ca.pem";
    cert_file_ = dir_ + "/server.pem";
    key_file_ = dir_ + "/server.key";
    try {
        MakeCa(dir_, "ca");
        MakeCa(dir_, "other_ca");
        {
            std::ofstream ext(dir_ + "/server.ext");
            ext << "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n"
                   "basicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n";
        }
        RunOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    key_file_, "-out", dir_ + "/server.csr", "-subj", "/CN=localhost"});
        RunOpenssl({"x509", "-req", "-in", dir_ + "/server.csr", "-CA", ca_file_, "-CAkey", dir_ + "/ca.key",
                    "-CAcreateserial", "-out", cert_file_, "-days", "2", "-extfile", dir_ + "/server.ext"});
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        throw;
    }
}

TestCertificates::~TestCertificates()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

FakeFabricManager::Options TestCertificates::server_options(const std::string& address) const
{
    FakeFabricManager::Options options;
    options.address = address;
    options.cert_file = cert_file_;
    options.key_file = key_file_;
    return options;
}

} // namespace zur::test

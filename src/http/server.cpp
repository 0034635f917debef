/*
 * Turns one address string into a running HTTP endpoint. The constructor only splits the address
 * into parts and opens nothing; start() checks the parts, builds a TCP or unix-domain listener on
 * the caller's io_context and runs it, and stop() closes that listener. start() and getEndpoint()
 * both repeat the validity check, so an address that could not be parsed yields false or an empty
 * string there. The session manager belongs to the listener and is kept here as well for callers
 * to query.
 */
#include "http/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/zur_log.h"

namespace yrn::http {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using uxd = net::local::stream_protocol;

} // namespace

Server::UrlView::UrlView(const std::string& text) : address(text)
{
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        zur_log_error("[http] Wrong server address: %s. Expected unix:///my_sock or http(s)://host:port. ",
                      text.c_str());
        return;
    }
    const auto& url = *parsed;
    if (url.has_scheme()) scheme = std::string(url.scheme());
    if (url.has_authority()) host = std::string(url.encoded_host());
    if (url.has_port()) {
        const int value = std::stoi(std::string(url.port()));
        // A number outside the accepted range, such as 70000, leaves port at 0, which valid()
        // reports as a missing port for http and https.
        if (value >= 1 && value <= 65534) port = static_cast<std::uint16_t>(value);
    }
    if (!url.encoded_path().empty()) path = std::string(url.encoded_path());
}

bool Server::UrlView::valid() const
{
    if (scheme == "unix") {
        if (!path.empty()) return true;
        zur_log_error("[http] No path for unix scheme in address '%s'", address.c_str());
        return false;
    }
    if (scheme == "http" || scheme == "https") {
        if (host.empty()) {
            zur_log_error("[http] No host for http/https scheme in address '%s'", address.c_str());
            return false;
        }
        if (port == 0) {
            zur_log_error("[http] No port for http/https scheme in address '%s'", address.c_str());
            return false;
        }
        return true;
    }
    zur_log_error("[http] Unsupported scheme '%s' in address '%s'", scheme.c_str(), address.c_str());
    return false;
}

Server::Server(net::io_context& io_context, const std::string& address, const char* cert_file,
               const char* key_file, const char* dh_file)
    : io_context_(io_context), url_view_(address)
{
    // The scheme is compared first because valid() logs each time it fails; other schemes get
    // their check, and its log line, from start().
    if (url_view_.scheme == "https" && url_view_.valid())
        load_server_certificate(tls_, cert_file, key_file, dh_file);
}

Server::~Server() = default;

void Server::load_server_certificate(TlsContext&, const char*, const char*, const char*)
{
    zur_log_info("HTTP server is requested to load SSL certificates, while no SSL/TLS support is enabled");
}

std::shared_ptr<SessionManager> Server::session_manager() const
{
    return session_manager_;
}

bool Server::remove_stale_socket() const
{
    // Only a socket left by an earlier run is ours to remove; any other file
    // at the path is someone else's.
    struct stat info {};
    // lstat() does not follow links, so a symbolic link at the path is judged as a link and
    // refused, even if it points to a socket. When lstat() fails, for example because nothing is
    // there, there is nothing to remove and start() goes on.
    if (::lstat(url_view_.path.c_str(), &info) != 0) return true;
    if (!S_ISSOCK(info.st_mode)) {
        zur_log_error("[http] refusing to start on '%s': the path exists and is not a socket",
                      url_view_.path.c_str());
        return false;
    }
    ::unlink(url_view_.path.c_str());
    return true;
}

bool Server::start()
{
    if (!url_view_.valid()) return false;
    if (url_view_.scheme == "https") {
        // Without TLS an https listener could only refuse every connection.
        zur_log_error("[http] cannot start https endpoint '%s': this build has no TLS support",
                      url_view_.address.c_str());
        return false;
    }
    // A repeated call builds no second listener; it only calls run() on the one already kept.
    if (!listener_) {
        if (url_view_.scheme == "http") {
            zur_log_info("[http] starting server tcp %s:%u", url_view_.host.c_str(),
                         unsigned(url_view_.port));
            boost::system::error_code ec;
            net::ip::address address = net::ip::make_address_v6(url_view_.host, ec);
            if (ec) address = net::ip::make_address_v4(url_view_.host, ec);
            if (ec) {
                zur_log_info("[http] Host '%s' is not an IP address, resolving hostname...",
                             url_view_.host.c_str());
                tcp::resolver resolver(io_context_);
                const auto results = resolver.resolve(url_view_.host, std::to_string(url_view_.port));
                if (results.empty()) {
                    zur_log_error("[http] Failed to resolve hostname '%s'", url_view_.host.c_str());
                    return false;
                }
                // Only the first resolved address is used, even when the name has several.
                address = results.begin()->endpoint().address();
                zur_log_info("[http] Resolved '%s' to %s", url_view_.host.c_str(),
                             address.to_string().c_str());
            }
            auto listener =
                std::make_shared<Listener<tcp>>(io_context_, tls_, tcp::endpoint(address, url_view_.port),
                                                kSessionPlain, router, request_body_limit_, monitors_);
            // Read before the move below, which leaves the local pointer null.
            session_manager_ = listener->session_manager();
            listener_ = std::move(listener);
        } else {
            zur_log_debug("[http] starting server unix domain %s", url_view_.path.c_str());
            if (!remove_stale_socket()) return false;
            auto listener =
                std::make_shared<Listener<uxd>>(io_context_, tls_, uxd::endpoint(url_view_.path),
                                                kSessionUnix, router, kRequestBodyLimit, monitors_);
            session_manager_ = listener->session_manager();
            listener_ = std::move(listener);
        }
    }
    zur_log_debug("[http] starting command server");
    return listener_->run();
}

void Server::stop()
{
    if (!listener_) return;
    listener_->close();
    zur_log_debug("[http] server stopped");
}

void Server::joinMonitorThreads()
{
    monitors_.stop();
}

std::string Server::getEndpoint() const
{
    // An unusable address gives an empty string and one more log line from valid().
    if (!url_view_.valid()) return {};
    if (url_view_.scheme == "unix") return url_view_.path;
    return url_view_.host + ":" + std::to_string(url_view_.port);
}

} // namespace yrn::http

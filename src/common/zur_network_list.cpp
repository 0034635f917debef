/*
 * Parses a comma-separated list into binary networks once, then answers membership queries by
 * comparing leading bits. The constructor trims each entry, sets aside the caller's special words,
 * and lets ParseAddress turn the rest into bytes with a prefix length. Socket addresses are
 * reduced to raw bytes in network order, the order inet_pton also writes, so the two sides compare
 * byte by byte.
 */
#include "common/zur_network_list.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/zur_log.h"

namespace zur::common {

namespace {

std::string Trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Compares whole bytes first, then the remaining high bits: for 20 bits that is two bytes and the
// mask 0xF0 on the third. Zero bits match everything.
bool PrefixMatches(const unsigned char* a, const unsigned char* b, unsigned bits)
{
    const unsigned whole = bits / 8;
    for (unsigned i = 0; i < whole; ++i)
        if (a[i] != b[i]) return false;
    const unsigned rest = bits % 8;
    // Must return before a[whole] is read: a full-length prefix would index one byte past the
    // address.
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

} // namespace

bool NetworkList::ParseAddress(std::string_view text, bool& v6, std::array<unsigned char, 16>& bytes)
{
    // inet_pton needs a NUL-terminated text, which a string_view does not promise.
    const std::string copy(text);
    bytes.fill(0);
    if (inet_pton(AF_INET, copy.c_str(), bytes.data()) == 1) {
        v6 = false;
        return true;
    }
    if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) == 1) {
        v6 = true;
        return true;
    }
    return false;
}

NetworkList::NetworkList(const std::string& list, const char* tag, const char* setting,
                         const std::vector<std::string>& words, std::vector<std::string>* word_seen)
{
    std::size_t start = 0;
    // The "<=" lets an empty last piece, as after a trailing comma, go through the loop once;
    // start then passes the size and the loop ends.
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string entry = Trim(list.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) continue;
        // Words are compared exactly, case included, and before any address parsing.
        if (std::find(words.begin(), words.end(), entry) != words.end()) {
            if (word_seen) word_seen->push_back(entry);
            continue;
        }
        const auto slash = entry.find('/');
        Network network;
        bool ok = ParseAddress(std::string_view(entry).substr(0, slash), network.v6, network.bytes);
        if (ok) {
            const unsigned max_bits = network.v6 ? 128 : 32;
            network.prefix = max_bits;
            if (slash != std::string::npos) {
                const std::string bits = entry.substr(slash + 1);
                char* end = nullptr;
                const long value = bits.empty() ? -1 : std::strtol(bits.c_str(), &end, 10);
                // An empty prefix leaves end null and is refused, as are trailing characters and
                // values out of range, such as "/33" on an IPv4 address.
                ok = end && *end == '\0' && value >= 0 && value <= static_cast<long>(max_bits);
                if (ok) network.prefix = static_cast<unsigned>(value);
            }
        }
        if (!ok) {
            zur_log_warning("%s ignoring invalid entry '%s' of %s", tag, entry.c_str(), setting);
            continue;
        }
        networks_.push_back(network);
    }
}

// bytes must point to 16 bytes when v6 is true and to 4 otherwise.
bool NetworkList::contains(bool v6, const unsigned char* bytes) const
{
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (v6 && std::memcmp(bytes, kMapped, sizeof(kMapped)) == 0) {
        v6 = false;
        bytes += 12;
    }
    for (const auto& network : networks_)
        if (network.v6 == v6 && PrefixMatches(bytes, network.bytes.data(), network.prefix)) return true;
    return false;
}

bool NetworkList::contains(const sockaddr* address) const
{
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return contains(false, reinterpret_cast<const unsigned char*>(&in->sin_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return contains(true, reinterpret_cast<const unsigned char*>(&in6->sin6_addr));
    }
    return false;
}

} // namespace zur::common

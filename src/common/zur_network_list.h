#pragma once

// A list of IP networks matched against peer addresses. Entries are IPv4 or
// IPv6 addresses or networks written address/prefix-length, separated by
// commas; blanks around entries are ignored. An IPv4-mapped IPv6 peer is
// matched as its IPv4 address.
//
// Immutable after construction; any thread may query it.

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace zur::common {

class NetworkList {
public:
    NetworkList() = default;

    // Parses the comma-separated `list`. Entries that do not parse are
    // skipped with a warning "<tag> ignoring invalid entry '<entry>' of
    // <setting>"; `words` are entries that are not networks and are handed
    // back through `word_seen` (may be null) instead.
    NetworkList(const std::string& list, const char* tag, const char* setting,
                const std::vector<std::string>& words = {}, std::vector<std::string>* word_seen = nullptr);

    // Parses one address text (no prefix); false when it is not an address.
    static bool ParseAddress(std::string_view text, bool& v6, std::array<unsigned char, 16>& bytes);

    bool contains(bool v6, const unsigned char* bytes) const;
    // An AF_INET or AF_INET6 socket address; false for any other family.
    bool contains(const sockaddr* address) const;
    bool empty() const { return networks_.empty(); }

private:
    struct Network {
        bool v6 = false;
        std::array<unsigned char, 16> bytes{};
        unsigned prefix = 0; // bits
    };
    std::vector<Network> networks_;
};

} // namespace zur::common

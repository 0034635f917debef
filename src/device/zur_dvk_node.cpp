#include "device/zur_dvk_node.h"

#include <cctype>
#include <fstream>

namespace zur::common {

namespace {

constexpr size_t kMarkerLength = sizeof(kDvkMarker) - 1;
constexpr size_t kFixedAddressLength = 12;

bool is_address_char(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':';
}

} // namespace

bool is_dvk_node_name(const std::string& name)
{
    return name.rfind("kp", 0) == 0;
}

std::optional<std::vector<std::string>> dvk_node_fixed_addresses(const std::string& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<std::string> addresses;
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(kDvkMarker);
        if (at == std::string::npos) continue;
        addresses.push_back(line.substr(at + kMarkerLength, kFixedAddressLength));
    }
    return addresses;
}

std::optional<std::string> dvk_node_scanned_address(const std::string& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(kDvkMarker);
        if (at == std::string::npos) continue;
        size_t end = at + kMarkerLength;
        while (end < line.size() && is_address_char(line[end]))
            ++end;
        if (end > at + kMarkerLength) return line.substr(at + kMarkerLength, end - at - kMarkerLength);
    }
    return std::string();
}

} // namespace zur::common

#pragma once

// The PCI addresses that a device node of /dev/dvk names. A node read as a
// text file carries lines with the marker "domain:bus:dev.fn=" followed by
// the address of the PCI function it stands for.

#include <optional>
#include <string>
#include <vector>

namespace zur::common {

inline constexpr char kDvkMarker[] = "domain:bus:dev.fn=";

// True for node names that take part in discovery (they begin with "kp").
bool is_dvk_node_name(const std::string& name);

// Every marker line's address: the 12 characters after the marker (fewer
// when the line ends sooner). Null when the node cannot be opened.
std::optional<std::vector<std::string>> dvk_node_fixed_addresses(const std::string& path);

// The first marker line with a non-empty run of [0-9a-fA-F.:] after the
// marker gives the address. Null when the node cannot be opened; an empty
// text when no line has one.
std::optional<std::string> dvk_node_scanned_address(const std::string& path);

} // namespace zur::common

#pragma once

// An events schema of two types (port: node, rx, tx; cable: state) that the
// filtered schema loaders are tested on.

namespace zur::test {

inline constexpr char kTwoTypeSchema[] =
    R"({"zur_version": "1.5.0", "provider_name": "p", "provider_version": "1.0.0", "types": [
    {"name": "port", "size": 24, "fields": [
        {"field_name": "node", "description": "", "type_name": "uint64_t", "counting_mode": "ABSOLUTE",
         "type_size": 8, "offset": 0, "index": 1},
        {"field_name": "rx", "description": "", "type_name": "uint64_t", "counting_mode": "DELTA",
         "type_size": 8, "offset": 8, "index": 0},
        {"field_name": "tx", "description": "", "type_name": "uint64_t", "counting_mode": "DELTA",
         "type_size": 8, "offset": 16, "index": 0}]},
    {"name": "cable", "size": 1, "fields": [
        {"field_name": "state", "description": "", "type_name": "uint8_t", "counting_mode": "ABSOLUTE",
         "type_size": 1, "offset": 0}]}]})";

} // namespace zur::test

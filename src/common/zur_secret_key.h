#pragma once

// Names whose values must never reach a file or a log: the rule for the
// parameters of ad-hoc collection requests, shared with the HTTP router's
// echo of request bodies. Pure; any thread.

#include <string>

namespace zur {

// True when the name, lower-cased, contains "password", "secret" or
// "token", or when it names a secret setting (zur_setting_is_secret).
bool is_secret_parameter_key(const std::string& name);

} // namespace zur

#pragma once

// Names whose values must never reach a file or a log: the rule for the
// parameters of ad-hoc collection requests, shared with the debug lines
// that echo requests and uploads. Pure; any thread.

#include <string>

#include "common/zur_json_document.h"

namespace zur {

// What a log line shows in place of a secret value.
inline constexpr char kSecretMask[] = "****";

// True when the name, lower-cased, contains "password", "secret" or
// "token", or when it names a secret setting (zur_setting_is_secret).
bool is_secret_parameter_key(const std::string& name);

// Gives every member named as a secret, at any depth, the value "****"
// (whole, when it is an object or an array); nothing else changes.
void mask_secret_members(json::Document& value);

// The compact text of a value stored under `name`, as a log line may show
// it: "****" when the name is secret, else the value with its secret
// members masked. Without secrets it is the value's own compact text.
std::string masked_compact_text(const std::string& name, const json::Document& value);

} // namespace zur

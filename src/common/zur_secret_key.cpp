#include "common/zur_secret_key.h"

#include <algorithm>
#include <cctype>

#include "common/zur_env.h"
#include "common/zur_json_writer.h"

namespace zur {

bool is_secret_parameter_key(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"password", "secret", "token"})
        if (lower.find(word) != std::string::npos) return true;
    return zur_setting_is_secret(name.c_str());
}

void mask_secret_members(json::Document& value)
{
    if (value.is_object()) {
        for (auto& [name, member] : value.items()) {
            if (is_secret_parameter_key(name))
                member = kSecretMask;
            else
                mask_secret_members(member);
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            mask_secret_members(element);
    }
}

std::string masked_compact_text(const std::string& name, const json::Document& value)
{
    if (is_secret_parameter_key(name)) return kSecretMask;
    json::Document masked = value;
    mask_secret_members(masked);
    return json::CompactText(masked);
}

} // namespace zur

#include "common/zur_secret_key.h"

#include <algorithm>
#include <cctype>

#include "common/zur_env.h"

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

} // namespace zur

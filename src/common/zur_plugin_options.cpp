#include "common/zur_plugin_options.h"

#include <cstdlib>
#include <memory>
#include <type_traits>

#include <boost/lexical_cast.hpp>

#include "common/zur_env.h"
#include "common/zur_option_lookup.h"

namespace zur::plugin {

template <typename T> bool convert_option_text(const std::string& text, T& out)
{
    if constexpr (std::is_same_v<T, std::string>) {
        out = text;
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        try {
            out = zur::detail::string_to_bool(text);
            return true;
        } catch (const boost::bad_lexical_cast&) {
            return false;
        }
    } else {
        return boost::conversion::try_lexical_convert(text, out);
    }
}

template <typename T>
T get_configuration_option(const zur_custom_options* dict, const char* name, const T& default_value,
                           const std::string& prefix)
{
    if (!name) return default_value;
    const char* text = dict ? zur_dict_get(dict, name) : nullptr;
    if (!text) {
        std::unique_ptr<char, decltype(&std::free)> key(
            zur_option_name_to_environment_key(name, prefix.c_str()), &std::free);
        if (!key) return default_value;
        text = zur_getenv(key.get());
        if (!text) return default_value;
    }
    try {
        T value{};
        if (convert_option_text<T>(std::string(text), value)) return value;
    } catch (...) {
        // Only memory can fail here; the default is the documented answer.
    }
    return default_value;
}

#define ZUR_PLUGIN_OPTION_INSTANCE(T)                                                                        \
    template ZUR_EXPORT bool convert_option_text<T>(const std::string&, T&);                                 \
    template ZUR_EXPORT T get_configuration_option<T>(const zur_custom_options*, const char*, const T&,      \
                                                      const std::string&)

ZUR_PLUGIN_OPTION_INSTANCE(bool);
ZUR_PLUGIN_OPTION_INSTANCE(std::string);
ZUR_PLUGIN_OPTION_INSTANCE(unsigned int);
ZUR_PLUGIN_OPTION_INSTANCE(int);
ZUR_PLUGIN_OPTION_INSTANCE(float);
ZUR_PLUGIN_OPTION_INSTANCE(unsigned long);
ZUR_PLUGIN_OPTION_INSTANCE(long);

#undef ZUR_PLUGIN_OPTION_INSTANCE

} // namespace zur::plugin

namespace zur::string {

void trim(std::string& text)
{
    static constexpr char kBlanks[] = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const auto last = text.find_last_not_of(kBlanks);
    text.erase(last + 1);
    text.erase(0, first);
}

} // namespace zur::string

#include "common/zur_url_display.h"

namespace {

const char kMask[] = "****";

bool IsSchemeChar(char c, bool first)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

} // namespace

std::string zur_url_display_form(const std::string& source)
{
    const size_t colon = source.find(':');
    if (colon == std::string::npos || colon == 0) return source;
    for (size_t i = 0; i < colon; ++i)
        if (!IsSchemeChar(source[i], i == 0)) return source;

    std::string out = source.substr(0, colon + 1);
    size_t pos = colon + 1;
    if (source.compare(pos, 2, "//") == 0) {
        out += "//";
        pos += 2;
        const size_t end = source.find_first_of("/?#", pos);
        const std::string authority =
            source.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        const size_t at = authority.rfind('@');
        out += at == std::string::npos ? authority : kMask + authority.substr(at);
        pos = end == std::string::npos ? source.size() : end;
    }
    const size_t query = source.find('?', pos);
    if (query == std::string::npos) return out + source.substr(pos);
    out += source.substr(pos, query + 1 - pos);
    const size_t fragment = source.find('#', query);
    const std::string params =
        source.substr(query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
    size_t start = 0;
    while (true) {
        size_t amp = params.find('&', start);
        const std::string param =
            params.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const size_t eq = param.find('=');
        if (param.substr(0, eq) == "token" && eq != std::string::npos)
            out += "token=" + std::string(kMask);
        else
            out += param;
        if (amp == std::string::npos) break;
        out += '&';
        start = amp + 1;
    }
    if (fragment != std::string::npos) out += source.substr(fragment);
    return out;
}

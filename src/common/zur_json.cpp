#include "common/zur_json.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/zur_log.h"

namespace zur::json {

json_value_t* NewValue(Document document)
{
    return new zur_json_value{std::move(document)};
}

char* NewCString(std::string_view text) noexcept
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

char* SerializeToCString(const Document& document, const WriteOptions& options) noexcept
{
    try {
        return NewCString(Serialize(document, options));
    } catch (const std::exception& e) {
        zur_log_error("[json] Failed to serialize JSON value: %s", e.what());
    }
    return nullptr;
}

} // namespace zur::json

void json_value_free(json_value_t* value)
{
    delete value;
}

void json_free_serialized_string(char* text)
{
    std::free(text);
}

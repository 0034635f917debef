#include "common/zur_base64.h"

#include <openssl/evp.h>

namespace zur::common {

std::string base64Encode(const void* data, size_t length)
{
    // EVP_EncodeBlock takes an int count: whole groups of three bytes per
    // call keep the pieces joinable without padding in between.
    constexpr size_t kChunk = 3u << 20;
    std::string text;
    if (length == 0) return text;
    text.resize((length + 2) / 3 * 4);
    const auto* in = static_cast<const unsigned char*>(data);
    auto* out = reinterpret_cast<unsigned char*>(text.data());
    size_t written = 0;
    for (size_t done = 0; done < length;) {
        const size_t n = length - done < kChunk ? length - done : kChunk;
        written += static_cast<size_t>(EVP_EncodeBlock(out + written, in + done, static_cast<int>(n)));
        done += n;
    }
    text.resize(written);
    return text;
}

} // namespace zur::common

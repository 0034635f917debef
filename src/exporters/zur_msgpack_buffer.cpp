/*
 * Encodes values as msgpack at the end of a growable buffer. Each Pack method reserves the largest
 * size its value could take, lets msgpuck write there, then commits the end actually reached. A
 * failed allocation turns later writes into no-ops, so callers check ok() once at the end.
 */
#include "exporters/zur_msgpack_buffer.h"

#include <msgpuck.h>
#include <stdlib.h>

void zur_msgpack_sbuffer_destroy(zur_msgpack_sbuffer* buffer)
{
    if (!buffer) return;
    free(buffer->data);
    buffer->data = nullptr;
    buffer->size = buffer->alloc = 0;
}

namespace zur::exporter {

char* MsgpackPacker::Grow(size_t bytes)
{
    if (!ok_) return nullptr;
    {
        // Doubles until the free part fits: 40,000 bytes into an empty buffer go 8,192, 16,384,
        // 32,768, 65,536.
        size_t alloc = buffer_->alloc ? buffer_->alloc * 2 : 8192;
        while (alloc - buffer_->size < bytes)
            alloc *= 2;
        char* grown = static_cast<char*>(realloc(buffer_->data, alloc));
        if (!grown) {
            // realloc leaves the old block intact on failure, so the data already written is still
            // owned and freeable.
            ok_ = false;
            return nullptr;
        }
        buffer_->data = grown;
        buffer_->alloc = alloc;
    }
    return buffer_->data + buffer_->size;
}

void MsgpackPacker::PackUint(uint64_t value)
{
    if (char* at = Reserve(9)) Commit(mp_encode_uint(at, value));
}

void MsgpackPacker::PackInt(int64_t value)
{
    // mp_encode_int accepts only negative numbers.
    if (value >= 0) return PackUint(static_cast<uint64_t>(value));
    if (char* at = Reserve(9)) Commit(mp_encode_int(at, value));
}

void MsgpackPacker::PackStr(std::string_view text)
{
    const auto length = static_cast<uint32_t>(text.size());
    // Five bytes cover the longest string header.
    if (char* at = Reserve(size_t(length) + 5)) Commit(mp_encode_str(at, text.data(), length));
}

void MsgpackPacker::PackMap(uint32_t count)
{
    if (char* at = Reserve(5)) Commit(mp_encode_map(at, count));
}

void MsgpackPacker::PackArray(uint32_t count)
{
    if (char* at = Reserve(5)) Commit(mp_encode_array(at, count));
}

void MsgpackPacker::PackDouble(double value)
{
    if (char* at = Reserve(9)) Commit(mp_encode_double(at, value));
}

void MsgpackPacker::PackFloat(float value)
{
    if (char* at = Reserve(5)) Commit(mp_encode_float(at, value));
}

void MsgpackPacker::PackBool(bool value)
{
    if (char* at = Reserve(1)) Commit(mp_encode_bool(at, value));
}

void MsgpackPacker::PackNil()
{
    if (char* at = Reserve(1)) Commit(mp_encode_nil(at));
}

} // namespace zur::exporter

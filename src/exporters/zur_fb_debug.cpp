// Printing and checking Fluent Bit records while debugging.

#include "exporters/zur_fb_debug.h"

#include <ctype.h>
#include <string.h>
#include <unistd.h>

#include "common/zur_log.h"

// Shows raw export data to a person debugging. print_block_header reads fixed offsets of a
// counters block, while print_sbuf and check_msgpack_keys walk msgpack through Reader, a cursor
// that compares lengths with the bytes left before it reads a payload. Reader::Value prints or
// skips a whole value; CheckValue walks containers itself, since it must know which strings are
// map keys, and leaves the other scalars to Value. A failed read may already have moved the
// cursor, so callers stop there or try the value on a second Reader first.
void print_block_header(const void* block)
{
    if (!block) return;
    const char* bytes = static_cast<const char*>(block);
    uint32_t padding;
    long long timestamp, first;
    // Copying instead of casting means the block needs no particular alignment; the last copy ends
    // at byte 24.
    memcpy(&padding, bytes + 4, sizeof(padding));
    memcpy(&timestamp, bytes + 8, sizeof(timestamp));
    memcpy(&first, bytes + 16, sizeof(first));
    printf("data[0] (magic) = %.*s\n", 4, bytes);
    printf("data[4] (padding) = %u\n", padding);
    printf("values[8](timestamp) = %lld\n", timestamp);
    printf("values[16](first counter) = %lld\n...\n\n", first);
}

namespace {

// A bounds-checked reader of one msgpack value: the static msgpuck archive
// is not position-independent, so its decoders cannot go into the library.
class Reader {
public:
    // The bytes are held unsigned because the tag tests need it: a signed char holding 0xdc is
    // negative and would not equal 0xdc.
    Reader(const char* at, const char* end)
        : at_(reinterpret_cast<const uint8_t*>(at)), end_(reinterpret_cast<const uint8_t*>(end))
    {
    }
    const char* at() const { return reinterpret_cast<const char*>(at_); }
    bool AtEnd() const { return at_ >= end_; }
    bool IsArray() const { return !AtEnd() && ((*at_ & 0xf0) == 0x90 || *at_ == 0xdc || *at_ == 0xdd); }
    bool IsMap() const { return !AtEnd() && ((*at_ & 0xf0) == 0x80 || *at_ == 0xde || *at_ == 0xdf); }
    bool IsStr() const { return !AtEnd() && ((*at_ & 0xe0) == 0xa0 || (*at_ >= 0xd9 && *at_ <= 0xdb)); }

    // Container header: its element count (map: entries).
    bool Count(uint32_t& count)
    {
        // Reads the tag unchecked, so IsArray or IsMap must have returned true just before.
        const uint8_t b = *at_++;
        // Short containers keep the count in the low four bits: 0x93 is an array of 3.
        if ((b & 0xf0) == 0x80 || (b & 0xf0) == 0x90) {
            count = b & 0x0f;
            return true;
        }
        uint64_t n = 0;
        // Tags 0xdc and 0xde are followed by a 2-byte count, 0xdd and 0xdf by a 4-byte one.
        if (!Big((b == 0xdc || b == 0xde) ? 2 : 4, n)) return false;
        count = static_cast<uint32_t>(n);
        return true;
    }
    // Needs IsStr to have returned true. The text points into the buffer and has no terminator, so
    // it must be used together with its length.
    bool Str(const char*& text, uint32_t& length)
    {
        const uint8_t b = *at_++;
        uint64_t n = b & 0x1f;
        // A short string has its length in the tag, 0xa5 meaning 5 bytes. For 0xd9, 0xda and 0xdb
        // the length follows in 1, 2 or 4 bytes and replaces n.
        if (b >= 0xd9 && !Big(size_t(1) << (b - 0xd9), n)) return false;
        if (static_cast<uint64_t>(end_ - at_) < n) return false;
        text = reinterpret_cast<const char*>(at_);
        length = static_cast<uint32_t>(n);
        at_ += n;
        return true;
    }
    // Prints (when `file` is given) or skips one value, nested to 64 levels.
    bool Value(FILE* file, int depth = 0)
    {
        // The depth limit bounds the recursion, so deeply nested data cannot exhaust the stack.
        if (AtEnd() || depth > 64) return false;
        const uint8_t b = *at_;
        if (IsArray() || IsMap()) {
            const bool map = IsMap();
            uint32_t count = 0;
            if (!Count(count)) return false;
            Put(file, map ? "{" : "[");
            for (uint32_t i = 0; i < count; ++i) {
                if (i) Put(file, ", ");
                // A count larger than the data holds ends here, as the first missing element fails
                // at the end of the buffer.
                if (!Value(file, depth + 1)) return false;
                // A map's count is in entries, so each round reads a key and then its value.
                if (map) {
                    Put(file, ": ");
                    if (!Value(file, depth + 1)) return false;
                }
            }
            Put(file, map ? "}" : "]");
            return true;
        }
        if (IsStr()) {
            const char* text;
            uint32_t length;
            if (!Str(text, length)) return false;
            if (file) fprintf(file, "\"%.*s\"", static_cast<int>(length), text);
            return true;
        }
        // Steps over the tag, kept in b; containers and strings returned above after consuming
        // their own.
        ++at_;
        uint64_t n = 0;
        if (b <= 0x7f) return Print(file, "%llu", (unsigned long long)b);
        // Tags from 0xe0 up are small negative numbers themselves: 0xff read as int8_t is -1.
        if (b >= 0xe0) return Print(file, "%lld", (long long)(int8_t)b);
        switch (b) {
        case 0xc0: return Print(file, "null");
        case 0xc2: return Print(file, "false");
        case 0xc3: return Print(file, "true");
        case 0xcc:
        case 0xcd:
        case 0xce:
        case 0xcf: return Big(size_t(1) << (b - 0xcc), n) && Print(file, "%llu", (unsigned long long)n);
        case 0xd0:
        case 0xd1:
        case 0xd2:
        case 0xd3: {
            const size_t width = size_t(1) << (b - 0xd0);
            if (!Big(width, n)) return false;
            // Moves the sign bit to the top and back to extend it. For 0xd1 the width is 2 and the
            // shift 48, so the bytes ff fe become -2.
            const int shift = int(64 - 8 * width);
            return Print(file, "%lld", (long long)(int64_t(n << shift) >> shift));
        }
        case 0xca: {
            // Big assembles the bits in host order; memcpy then reinterprets them as a float
            // without converting the number.
            if (!Big(4, n)) return false;
            const uint32_t bits = static_cast<uint32_t>(n);
            float f;
            memcpy(&f, &bits, 4);
            return Print(file, "%g", double(f));
        }
        case 0xcb: {
            if (!Big(8, n)) return false;
            double d;
            memcpy(&d, &n, 8);
            return Print(file, "%lg", d);
        }
        case 0xc4:
        case 0xc5:
        case 0xc6:
            // The payload is skipped before printing, so a truncated one prints nothing.
            return Big(size_t(1) << (b - 0xc4), n) && Skip(n) &&
                   Print(file, "(bin of %llu bytes)", (unsigned long long)n);
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        // The extra 1 is the extension's type byte: 0xd6 has 4 data bytes, so 5 are skipped.
        case 0xd8: return Skip(1 + (size_t(1) << (b - 0xd4))) && Print(file, "(extension)");
        case 0xc7:
        case 0xc8:
        case 0xc9: return Big(size_t(1) << (b - 0xc7), n) && Skip(1 + n) && Print(file, "(extension)");
        // Of all tags 0xc1 alone gets here; msgpack leaves it unused.
        default: return false;
        }
    }

private:
    bool Big(size_t width, uint64_t& value)
    {
        // A short buffer fails before the cursor moves. Otherwise the most significant byte comes
        // first: 01 02 gives 258.
        if (static_cast<size_t>(end_ - at_) < width) return false;
        value = 0;
        for (size_t i = 0; i < width; ++i)
            value = value << 8 | *at_++;
        return true;
    }
    bool Skip(uint64_t count)
    {
        if (static_cast<uint64_t>(end_ - at_) < count) return false;
        at_ += count;
        return true;
    }
    static void Put(FILE* file, const char* text)
    {
        if (file) fputs(text, file);
    }
    template <typename... Args> static bool Print(FILE* file, const char* format, Args... args)
    {
        if (file) fprintf(file, format, args...);
        return true;
    }

    const uint8_t* at_;
    const uint8_t* end_;
};

} // namespace

void print_sbuf(FILE* file, const zur_msgpack_sbuffer* buffer)
{
    if (!file || !buffer || !buffer->data) return;
    const char* end = buffer->data + buffer->size;
    Reader reader(buffer->data, end);
    while (!reader.AtEnd()) {
        // Checked whole first, so a bad value prints nothing of itself.
        Reader check(reader.at(), end);
        uint32_t count = 0;
        // IsArray must come first, because Count does not test the tag. The trial run moves only
        // the second reader, and once it succeeds the results of the later Value calls can be
        // ignored.
        if (!reader.IsArray() || !check.Value(nullptr) || !reader.Count(count)) {
            zur_log_error("Msgpack data expected to be an array, cannot unpack data");
            return;
        }
        fputs("[Timestamp] = ", file);
        if (count > 0) reader.Value(file);
        fputs("\n[Data] = [", file);
        if (count > 1) reader.Value(file);
        fputs("]\n", file);
        // Elements past the second are skipped so that the cursor lands on the next record.
        for (uint32_t i = 2; i < count; ++i)
            reader.Value(nullptr);
    }
    fputs("\n\n", file);
}

bool is_name_corrupted(const char* name, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // isascii goes first so that a locale cannot make isalnum accept bytes above 127. An empty
        // name counts as intact.
        if (!(isascii(c) && (isalnum(c) || c == '.' || c == '_'))) return true;
    }
    return false;
}

namespace {

bool CheckValue(FILE* file, bool is_key, Reader& reader, int depth)
{
    if (reader.AtEnd() || depth > 64) return false;
    if (reader.IsArray() || reader.IsMap()) {
        const bool map = reader.IsMap();
        uint32_t count = 0;
        if (!reader.Count(count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            // The key flag is set anew for each part of an entry, so a string value inside a map
            // is not tested as a key.
            if (map && !CheckValue(file, true, reader, depth + 1)) return false;
            if (!CheckValue(file, false, reader, depth + 1)) return false;
        }
        return true;
    }
    if (reader.IsStr()) {
        const char* text;
        uint32_t length;
        if (!reader.Str(text, length)) return false;
        // A corrupted key is reported but does not make the walk fail; with a null file there is
        // neither report nor pause.
        if (is_key && file && is_name_corrupted(text, length)) {
            fprintf(file, "key=\"%.*s\" -> CORRUPTED\n", static_cast<int>(length), text);
            // Flushed before the pause, or the line could stay in the stdio buffer while the
            // process sleeps.
            fflush(file);
            sleep(30);
        }
        return true;
    }
    // The depth is passed on so that both walkers share one nesting limit.
    return reader.Value(nullptr, depth);
}

} // namespace

// is_key tells whether the outermost value, if it is a string, is tested as a key. On failure
// *data still moves, to the place where reading stopped.
bool check_msgpack_keys(FILE* file, bool is_key, const char** data, const char* end)
{
    if (!data || !*data || !end) return false;
    Reader reader(*data, end);
    const bool ok = CheckValue(file, is_key, reader, 0);
    *data = reader.at();
    return ok;
}

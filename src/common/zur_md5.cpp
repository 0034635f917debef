#include "common/zur_md5.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/zur_log.h"

namespace {

constexpr unsigned kDigestLength = 16;

// The EVP interface keeps OpenSSL 3 free of deprecation warnings; for MD5
// it cannot fail short of running out of memory.
bool digest(const void* data, size_t length, unsigned char* out)
{
    unsigned int written = 0;
    return EVP_Digest(data, length, out, &written, EVP_md5(), nullptr) == 1 && written == kDigestLength;
}

void toHex(const unsigned char* digest_bytes, char* out)
{
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned i = 0; i < kDigestLength; ++i) {
        out[2 * i] = kDigits[digest_bytes[i] >> 4];
        out[2 * i + 1] = kDigits[digest_bytes[i] & 0x0f];
    }
    out[2 * kDigestLength] = '\0';
}

} // namespace

unsigned char* zur_MD5(const void* data, size_t length, unsigned char* out)
{
    if (!out) return out;
    static const unsigned char kEmpty = 0;
    if (!digest(data ? data : &kEmpty, data ? length : 0, out)) {
        zur_log_error("[md5] [%s] digest failed", "zur_MD5");
        memset(out, 0, kDigestLength);
    }
    return out;
}

char* zur_HexMD5(const void* data, size_t length, char* out)
{
    if (!out) return out;
    unsigned char bytes[kDigestLength];
    zur_MD5(data, length, bytes);
    toHex(bytes, out);
    return out;
}

bool zur_compute_file_md5(const char* path, char* out)
{
    if (!out) return false;
    out[0] = '\0';
    if (!path) return false;
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    bool ok = false;
    long size = -1;
    // A directory opens and seeks to a huge bogus end; only regular files
    // have a size worth reading.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    if (size > 0 && fseek(file, 0, SEEK_SET) == 0) {
        unsigned char* bytes = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
        if (bytes) {
            const size_t got = fread(bytes, 1, static_cast<size_t>(size), file);
            // A short read (the file shrank, or an I/O error) must not pass
            // for the digest of the whole file.
            if (got == static_cast<size_t>(size) && !ferror(file)) {
                zur_HexMD5(bytes, got, out);
                ok = true;
            }
            free(bytes);
        }
    }
    fclose(file);
    return ok;
}

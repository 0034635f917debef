#include "common/zur_env.h"

#include <pthread.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

bool containsNoCase(const char* text, const char* word)
{
    const size_t n = std::strlen(word);
    for (const char* p = text; *p; ++p) {
        if (strncasecmp(p, word, n) == 0) return true;
    }
    return false;
}

} // namespace

bool zur_setting_is_secret(const char* name)
{
    if (!name) return false;
    for (const char* word : {"PASSWORD", "PASSWD", "SECRET", "TOKEN", "CREDENTIAL"}) {
        if (containsNoCase(name, word)) return true;
    }
    const size_t len = std::strlen(name);
    return len >= 3 && strcasecmp(name + len - 3, "KEY") == 0;
}

const char* zur_setting_display_value(const char* name, const char* value)
{
    if (!value) return "(null)";
    return zur_setting_is_secret(name) ? "****" : value;
}

namespace {

// Writers first: glibc's default lets a steady stream of readers (threads
// reading settings in a loop) hold a writer off indefinitely. Reads never
// nest, so a waiting writer cannot deadlock a reader.
pthread_rwlock_t g_env_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
// Set on the thread holding the lock exclusively, whose own reads go through.
thread_local bool t_env_writer = false;

} // namespace

void zur_env_read_lock(void)
{
    if (!t_env_writer) pthread_rwlock_rdlock(&g_env_lock);
}

void zur_env_read_unlock(void)
{
    if (!t_env_writer) pthread_rwlock_unlock(&g_env_lock);
}

void zur_env_write_lock(void)
{
    pthread_rwlock_wrlock(&g_env_lock);
    t_env_writer = true;
}

void zur_env_write_unlock(void)
{
    t_env_writer = false;
    pthread_rwlock_unlock(&g_env_lock);
}

const char* zur_getenv_plain(const char* name)
{
    if (!name) return nullptr;
    zur_env_read_lock();
    const char* value = getenv(name);
    zur_env_read_unlock();
    return value;
}

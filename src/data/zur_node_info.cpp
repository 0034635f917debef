/*
 * Keeps a rendered text of a page's adapter records and writes it into the data directory as
 * needed. Each page's records are hashed; a new digest renders the text again, while a new
 * directory alone reuses the cached one. Text, digest, directory and timestamp persist between
 * calls, so one object follows one stream of pages.
 */
#include "data/zur_node_info.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "device/zur_hca_info.h"

namespace zur {

namespace {

constexpr size_t kNameSize = 1000;

std::string NodeInfoName(const char* format, const std::string& directory, uint64_t timestamp)
{
    char name[kNameSize];
    snprintf(name, sizeof(name), format, directory.c_str(), (unsigned long)timestamp);
    return name;
}

} // namespace

void writeDataToFile(const std::string& file_name, const char* bytes, size_t length)
{
    FILE* file = fopen(file_name.c_str(), "wb");
    if (!file) {
        zur_log_error("[nodeinfo_file] Failed to open file %s for writing: %s", file_name.c_str(),
                      strerror(errno));
        return;
    }
    bool ok = fwrite(bytes, 1, length, file) == length;
    // fclose flushes buffered bytes, so it runs first and its result counts even after a full
    // fwrite.
    ok = (fclose(file) == 0) && ok;
    if (!ok)
        zur_log_error("[nodeinfo_file] Failed to write data to file %s: %s", file_name.c_str(),
                      strerror(errno));
}

NodeInfoFile::~NodeInfoFile()
{
    ReleaseText();
}

void NodeInfoFile::ReleaseText()
{
    if (text_) zur_free_hca_infos_string(text_);
    text_ = nullptr;
    text_length_ = 0;
}

void NodeInfoFile::updateHostDataIfNeeded(const std::string& directory, const zur_data_page_t* page)
{
    if (!page) return;
    unsigned char digest[16];
    zur_hca_infos_md5(page->hca_infos, ZUR_PAGE_NUM_HCA_INFOS, digest);
    bool changed = false;
    if (memcmp(digest, digest_, sizeof(digest)) != 0) {
        ReleaseText();
        timestamp_ = zur_data_page_first_timestamp(page);
        char* text = nullptr;
        size_t length = 0;
        if (zur_hca_infos_to_string(&timestamp_, page->hca_infos, ZUR_PAGE_NUM_HCA_INFOS, &text, &length)) {
            text_ = text;
            text_length_ = length;
            // Stored only after the text exists, so a failed rendering is tried again with the
            // next page.
            memcpy(digest_, digest, sizeof(digest));
            if (directory != directory_) directory_ = directory;
            changed = true;
        }
    }
    // The same records in the same directory need no write.
    if (!changed) {
        if (directory == directory_) return;
        directory_ = directory;
    }
    if (!text_) return;
    std::string name = NodeInfoName("%s/nodeinfo.json", directory, 0);
    // An existing nodeinfo.json is not overwritten; the timestamped name is used unless
    // ZUR_ALLOW_MULTIPLE_NODEINFO is false, which ends the call.
    if (access(name.c_str(), F_OK) == 0) {
        if (!zur_getenv_bool("ZUR_ALLOW_MULTIPLE_NODEINFO", true)) return;
        name = NodeInfoName("%s/nodeinfo.%lu.json", directory, timestamp_);
    }
    writeDataToFile(name, text_, text_length_);
}

} // namespace zur

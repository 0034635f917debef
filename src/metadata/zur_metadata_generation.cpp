#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_timestamp.h"
#include "metadata/zur_metadata_command.h"
#include "metadata/zur_metadata_labels.h"

namespace zur::data {

namespace {

const char kTag[] = "[metadata storage]";
using zur::common::RateLimit;

} // namespace

bool MetadataStorage::generate()
{
    const uint64_t now = zur_take_timestamp();
    if (generation_interval_sec_ > 0 && now >= last_generation_usec_ &&
        (now - last_generation_usec_) / 1000000u < static_cast<uint64_t>(generation_interval_sec_))
        return true;
    last_generation_usec_ = now;

    int code = runShellCommand(command_, generation_timeout_sec_);
    if (code != 0) {
        zur_log_error("%s ZUR_METADATA_COMMAND (%s) filed with code %d", kTag, command_.c_str(), code);
        return false;
    }
    static RateLimit doneInfo, doneDebug;
    if (doneInfo.Pass(ZUR_LOG_LEVEL_INFO))
        zur_log_info("%s ZUR_METADATA_COMMAND complete successfully", kTag);
    if (doneDebug.Pass(ZUR_LOG_LEVEL_DEBUG))
        zur_log_debug("%s ZUR_METADATA_COMMAND (%s) complete successfully", kTag, command_.c_str());
    if (command2_.empty()) return true;

    code = runShellCommand(command2_, generation_timeout_sec_);
    if (code != 0) {
        zur_log_error("%s ZUR_METADATA_COMMAND2 (%s) failed with code %d", kTag, command2_.c_str(), code);
        return false;
    }
    static RateLimit done2Info, done2Debug;
    if (done2Info.Pass(ZUR_LOG_LEVEL_INFO))
        zur_log_info("%s ZUR_METADATA_COMMAND2 complete successfully", kTag);
    if (done2Debug.Pass(ZUR_LOG_LEVEL_DEBUG))
        zur_log_debug("%s ZUR_METADATA_COMMAND2 (%s) complete successfully", kTag, command2_.c_str());
    return true;
}

bool MetadataStorage::executeMergeCommand(const std::string& path) const
{
    if (command2_.empty()) {
        static RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_WARNING))
            zur_log_warning("%s Can not execute merge command, because merge command is not set", kTag);
        return false;
    }
    std::string line = command2_;
    const std::string word = "--input=";
    const size_t at = line.find(word);
    if (at != std::string::npos) {
        const size_t start = at + word.size();
        const size_t end = line.find_first_of(" \t", start);
        line.replace(start, end == std::string::npos ? std::string::npos : end - start, path);
    }
    static RateLimit running;
    if (running.Pass(ZUR_LOG_LEVEL_INFO)) zur_log_info("%s Executing merge command: %s", kTag, line.c_str());
    const int code = runShellCommand(line, generation_timeout_sec_);
    if (code != 0) {
        zur_log_error("%s Merge command failed with exit code %d: %s", kTag, code, line.c_str());
        return false;
    }
    static RateLimit done;
    if (done.Pass(ZUR_LOG_LEVEL_INFO))
        zur_log_info("%s Merge command completed successfully for %s", kTag, path.c_str());
    return true;
}

} // namespace zur::data

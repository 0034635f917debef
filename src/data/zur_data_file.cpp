/*
 * Appends page data to a binary file and moves on to a new file when size, age, a changed setting
 * or a lost file calls for it. AppendData drives it: TryRotateFile asks NeedRotateFile, closes the
 * old file, builds a name with filePath and creates or continues that file, then WriteData
 * appends. An empty current_path_ means no current file, so the next append tries to start one.
 * UpdateFileHeader stamps size and last timestamp into the header from file_size_ and
 * last_timestamp_, so it has to run before rotation resets them. write_succeeded_ keeps a run of
 * failures down to one report from the code that tests it.
 */
#include "data/zur_data_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "common/zur_log.h"
#include "data/zur_schema_writer.h"

namespace zur {

namespace {

namespace fs = std::filesystem;

// A source id or tag as it may appear in a file name: no folder separator,
// no "..", no "{{" that a later expansion pass would read as a key, and
// (when the time formatter runs over the name) '%' doubled so that the
// formatter gives it back as itself.
std::string PathSafeValue(const std::string& value, bool formatted)
{
    std::string out;
    out.reserve(value.size() + 4);
    for (const char c : value) {
        switch (c) {
        case '/': out += '_'; break;
        // The test looks at the output, not the input, so "..." becomes "._." and two dots never
        // stand side by side.
        case '.': out += (!out.empty() && out.back() == '.') ? '_' : '.'; break;
        // Each brace gets its own underscore: "{{id" becomes "{_{_id", which no later pass finds
        // as a key.
        case '{': out += "{_"; break;
        case '%': out += formatted ? "%%" : "%"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Unbuffered: a page is one write, and a failure shows at once.
bool WriteAll(int fd, const void* bytes, size_t length)
{
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure, as retrying it could loop forever.
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Whole-buffer reads and writes at an offset; a short count is retried,
// end of file fails.
template <typename Byte, typename Call>
bool TransferAllAt(Call call, int fd, Byte* p, size_t length, off_t offset)
{
    while (length > 0) {
        const ssize_t n = call(fd, p, length, offset);
        if (n < 0 && errno == EINTR) continue;
        // At end of file n is 0 and errno is left untouched, so a caller that prints errno has to
        // clear it first.
        if (n <= 0) return false;
        p += n;
        offset += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAllAt(int fd, void* bytes, size_t length, off_t offset)
{
    return TransferAllAt(pread, fd, static_cast<char*>(bytes), length, offset);
}

bool WriteAllAt(int fd, const void* bytes, size_t length, off_t offset)
{
    return TransferAllAt(pwrite, fd, static_cast<const char*>(bytes), length, offset);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // One pass from left to right: the search goes on behind the inserted text, so "__/" with "_/"
    // replaced by "/" gives "_/" and not "/". `from` must not be empty, since an empty text is
    // found at every position and the loop would not end.
    size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
    return text;
}

// The whole text as a time format of the first timestamp in UTC.
std::string FormatTime(const std::string& format, uint64_t timestamp_usec)
{
    using namespace boost::posix_time;
    // Microseconds below a full millisecond are dropped: 1500250 becomes 1 s plus 500 ms.
    const ptime epoch(boost::gregorian::date(1970, 1, 1));
    const ptime when = epoch + seconds(static_cast<long>(timestamp_usec / 1000000)) +
                       milliseconds(static_cast<long>((timestamp_usec % 1000000) / 1000));
    std::ostringstream out;
    // The locale owns the facet and deletes it with its last copy, so there is no delete here.
    out.imbue(std::locale(std::locale::classic(), new time_facet(format.c_str())));
    out << when;
    return out.str();
}

// True when `path` names something strictly below `root` (both absolute,
// compared lexically).
bool LiesUnder(const fs::path& path, const fs::path& root)
{
    // Works on path components rather than on a text prefix: under root /data, /database/x gives
    // "../database/x" and is refused, and so is /data/../etc/x. The root itself gives ".".
    const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || relative == ".") return false;
    return *relative.begin() != "..";
}

} // namespace

// Touches no file: file_timestamp_ is still 0, which makes the first AppendData start one.
DataFile::DataFile(const zur_client_id_t& client_id, std::string source_id, std::string file_tag,
                   zur_data_block_type_t block_type)
    : client_id_(client_id), source_id_(std::move(source_id)), file_tag_(std::move(file_tag)),
      block_type_(block_type)
{
}

DataFile::~DataFile()
{
    // Last chance to record size and last timestamp, since with keep_open_ set the header is not
    // updated after each page.
    if (!current_path_.empty()) UpdateFileHeader();
    CloseStream();
}

bool DataFile::FileExists(const std::string& path)
{
    // A file that exists but denies reading or writing counts as missing too.
    return !path.empty() && access(path.c_str(), R_OK | W_OK) == 0;
}

void DataFile::setSizeLimit(uint64_t bytes)
{
    if (bytes == 0 || bytes == size_limit_) return;
    size_limit_ = bytes;
    ForceFileRotation();
}

void DataFile::setTimeLimit(uint64_t usec)
{
    if (usec == 0 || usec == time_limit_) return;
    time_limit_ = usec;
    ForceFileRotation();
}

void DataFile::setBlockSize(uint32_t bytes)
{
    // The block size is stored once per file, in the header written by CreateFile, so a new value
    // needs a new file.
    if (bytes == block_size_) return;
    block_size_ = bytes;
    ForceFileRotation();
}

void DataFile::setDataRoot(const std::string& root)
{
    if (root.empty() || root == data_root_) return;
    data_root_ = root;
    ForceFileRotation();
}

void DataFile::setDataPathTemplate(const std::string& path_template)
{
    if (path_template.empty() || path_template == path_template_) return;
    path_template_ = path_template;
    ForceFileRotation();
}

void DataFile::setFileTag(const std::string& tag)
{
    // Unlike the root and the template, an empty tag is accepted: filePath then simply adds no tag
    // prefix.
    if (tag == file_tag_) return;
    file_tag_ = tag;
    ForceFileRotation();
}

void DataFile::setCounterSchemaId(const uint8_t* id)
{
    // UpdateFileHeader never rewrites the schema ids, so pages of another schema must not follow
    // in the same file.
    if (!id || zur_compare_schema_id(id, counters_schema_id_) == 0) return;
    zur_copy_schema_id(counters_schema_id_, id);
    ForceFileRotation();
}

void DataFile::setSchemaIdArray(const zur_schema_block_t* block)
{
    if (!block) return;
    // Compares the whole array, so the same ids in another order also end the file.
    if (memcmp(block->schema_ids, event_schema_ids_, sizeof(event_schema_ids_)) == 0) return;
    memcpy(event_schema_ids_, block->schema_ids, sizeof(event_schema_ids_));
    ForceFileRotation();
}

void DataFile::ForceFileRotation()
{
    // The header goes first because UpdateFileHeader finds the file through current_path_.
    // file_timestamp_ stays as it is; the empty path alone makes NeedRotateFile answer true.
    if (!current_path_.empty()) UpdateFileHeader();
    current_path_.clear();
}

size_t DataFile::AppendData(uint64_t first_timestamp, uint64_t last_timestamp, const void* bytes,
                            size_t length, bool* started)
{
    // Has to run before last_timestamp_ is set: rotation writes that field into the old file's
    // header, which must not get the time of the new page. WriteData in turn needs the new value
    // when it updates the header after the page.
    const bool rotated = TryRotateFile(first_timestamp, last_timestamp);
    if (started) *started = rotated;
    last_timestamp_ = last_timestamp;
    if (current_path_.empty()) return 0;
    return WriteData(bytes, length);
}

bool DataFile::NeedRotateFile(uint64_t first_timestamp, uint64_t last_timestamp) const
{
    if (file_timestamp_ == 0) return true;
    if (!current_path_.empty() && !FileExists(current_path_)) return true;
    // The name depends on the file timestamp, so rotating for a page with the same one would only
    // lead back to this file. Such a page therefore stays here even when the size limit is
    // reached.
    if (!current_path_.empty() && first_timestamp == file_timestamp_) return false;
    // Checked before the page is added, so a file may pass the limit by its last page: 26214000
    // bytes plus a page of 65536 gives 26279536, and the next page with another first timestamp
    // rotates.
    if (file_size_ >= size_limit_) return true;
    // Page time went backwards. This comes before the subtraction below, which is unsigned and
    // would wrap.
    if (last_timestamp < file_timestamp_) {
        zur_log_warning("first_timestamp %luis greater than current timestamp: %lu",
                        (unsigned long)file_timestamp_, (unsigned long)last_timestamp);
        return true;
    }
    if (last_timestamp - file_timestamp_ >= time_limit_) return true;
    return current_path_.empty();
}

bool DataFile::TryRotateFile(uint64_t first_timestamp, uint64_t last_timestamp)
{
    if (!NeedRotateFile(first_timestamp, last_timestamp)) return false;
    // Path, size and last timestamp still describe the old file here; the lines below overwrite
    // them.
    if (!current_path_.empty()) UpdateFileHeader();
    CloseStream();
    file_timestamp_ = first_timestamp;
    last_timestamp_ = 0;
    // filePath reads file_timestamp_ and id_text_, so both are set before it is called. With a
    // timestamp of 0 the text is empty and filePath skips its id pass.
    id_text_ = first_timestamp ? std::to_string(first_timestamp) : std::string();
    file_size_ = 0;
    current_path_ = filePath(path_template_);
    if (current_path_.empty()) {
        if (write_succeeded_) {
            zur_log_error(
                "[data_file] No data file path under the data root %s for source %s; data not written",
                data_root_.c_str(), source_id_.c_str());
            write_succeeded_ = false;
        }
        return true;
    }

    if (FileExists(current_path_)) {
        zur_log_debug("[data_file] Append data to an existing file %s", current_path_.c_str());
        // The existing length becomes file_size_, so the size limit counts the old content as
        // well.
        UpdateFileSize();
        return true;
    }
    try {
        EnsureFilePathExists();
    } catch (const std::exception& e) {
        if (write_succeeded_) {
            zur_log_error("[data_file] Failed to create data file %s: %s", current_path_.c_str(), e.what());
            write_succeeded_ = false;
        }
        // Without a path AppendData writes nothing and returns 0, and the next page tries again.
        current_path_.clear();
        return false;
    }
    if (!CreateFile()) {
        if (write_succeeded_) {
            zur_log_error("[data_file] Failed to create empty data file %s: %s", current_path_.c_str(),
                          strerror(errno));
            write_succeeded_ = false;
        }
        current_path_.clear();
        return false;
    }
    return true;
}

size_t DataFile::WriteData(const void* bytes, size_t length)
{
    bool open_failed = false;
    if (stream_ < 0) {
        stream_ = open(current_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        open_failed = stream_ < 0;
    }
    if (stream_ >= 0 && WriteAll(stream_, bytes, length)) {
        // Grows only after a complete write, so on failure it is the length to cut back to: at
        // 65792 bytes, a page that fails after 4096 bytes is cut back to 65792.
        file_size_ += length;
        write_succeeded_ = true;
        // In this mode the header is brought up to date after each page; otherwise that waits for
        // rotation or destruction.
        if (!keep_open_) {
            CloseStream();
            UpdateFileHeader();
        }
        return length;
    }
    // Saved at once, because ftruncate and logging may change errno.
    const int error = errno;
    // A short write leaves part of a chunk: cut it so the body stays whole chunks.
    if (stream_ >= 0 && ftruncate(stream_, static_cast<off_t>(file_size_)) != 0)
        zur_log_debug("[data_file] Failed to cut a partial write of %s", current_path_.c_str());
    // A failure was already reported since the last good write: stay silent and keep the path, so
    // that the next page can try the same file. The first failure of a run is logged and ends the
    // file.
    if (!write_succeeded_) return 0;
    if (open_failed)
        zur_log_error("[data_file] Failed to open data file %s for writing: %s", current_path_.c_str(),
                      strerror(error));
    else
        zur_log_error("[data_file] Failed appending data file %s: %s", current_path_.c_str(),
                      strerror(error));
    write_succeeded_ = false;
    ForceFileRotation();
    return 0;
}

bool DataFile::CreateFile()
{
    // Opened for appending at once: the first page goes through the same
    // descriptor instead of a second open.
    const int fd = open(current_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        zur_log_error("[data_file] Failed to open file %s for writing: %s", current_path_.c_str(),
                      strerror(errno));
        return false;
    }
    // A file without its header is no data file: leave nothing behind (on a
    // full disk every later page would add an empty one), and keep the
    // error for the caller's message.
    auto discard = [this, fd] {
        const int error = errno;
        close(fd);
        unlink(current_path_.c_str());
        errno = error;
    };
    zur_data_file_header_t* header = zur_create_data_file_header();
    if (!header) {
        zur_log_error("[data_file] Failed allocating file header buffer: %s", strerror(errno));
        discard();
        return false;
    }
    header->first_timestamp = file_timestamp_;
    header->last_timestamp = 0;
    header->block_size = block_size_;
    // The raw texts: the header is data, not a name.
    strncpy(header->source_id, source_id_.c_str(), ZUR_SOURCE_ID_SIZE - 1);
    // Longer texts are cut, and the last byte of the field stays as zur_create_data_file_header
    // left it.
    strncpy(header->source_tag, file_tag_.c_str(), ZUR_SOURCE_TAG_SIZE - 1);
    zur_copy_schema_id(header->counters_schema_id, counters_schema_id_);
    memcpy(header->event_schema_ids, event_schema_ids_, sizeof(event_schema_ids_));
    const bool ok = WriteAll(fd, header, ZUR_DATA_FILE_HEADER_SIZE);
    if (ok) {
        file_size_ = header->file_size;
        CloseStream();
        // The descriptor now belongs to stream_. It stays open even when keep_open_ is false;
        // WriteData closes it after the first page.
        stream_ = fd;
    } else {
        zur_log_error("[data_file] Failed writing header of the data file %s: %s", current_path_.c_str(),
                      strerror(errno));
        discard();
    }
    zur_destroy_data_file_header(header);
    return ok;
}

bool DataFile::UpdateFileHeader()
{
    CloseStream();
    if (!FileExists(current_path_)) {
        zur_log_debug("[data_file] File %s does not exist, skipping header update", current_path_.c_str());
        return true;
    }
    // Plain descriptor reads and writes at offset 0: no stream buffer, no
    // seek, a header read of exactly its size.
    const char* path = current_path_.c_str();
    // Opened without O_APPEND on purpose: on Linux pwrite to an appending descriptor ignores the
    // offset and would put the header at the end of the file.
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        zur_log_error("[data_file] Failed opening data file %s: %s", path, strerror(errno));
        return false;
    }
    zur_data_file_header_t header;
    bool ok = false;
    // A file shorter than the header fails without setting errno, and the message would otherwise
    // show an older error.
    errno = 0;
    if (!ReadAllAt(fd, &header, sizeof(header), 0)) {
        zur_log_error("[data_file] Failed reading header of data file %s: %s", path, strerror(errno));
    } else if (!zur_data_file_header_is_valid(&header)) {
        zur_log_error("[data_file] Header of file %s is invalid. Will not update.", path);
    } else {
        // A file continued from earlier keeps the first timestamp it already has.
        if (header.first_timestamp == 0) header.first_timestamp = file_timestamp_;
        header.last_timestamp = last_timestamp_;
        header.file_size = file_size_;
        if (!WriteAllAt(fd, &header, sizeof(header), 0)) {
            zur_log_error("[data_file] Failed writing data page header to file %s: %s", path,
                          strerror(errno));
        } else {
            ok = true;
            zur_log_debug("[data_file] updated header %s with last_ts :%lu", path,
                          (unsigned long)last_timestamp_);
        }
    }
    // close runs in either case, as it stands first in the condition. It can report a delayed
    // write error, which turns success into failure.
    if (close(fd) != 0 && ok) {
        zur_log_error("[data_file] Failed writing data page header to file %s: %s", path, strerror(errno));
        ok = false;
    }
    return ok;
}

void DataFile::UpdateFileSize()
{
    const int fd = open(current_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        zur_log_error("[data_file] Failed to open %s\n", current_path_.c_str());
        return;
    }
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end > 0) file_size_ = static_cast<uint64_t>(end);
    close(fd);
}

void DataFile::EnsureFilePathExists() const
{
    const fs::path parent = fs::path(current_path_).parent_path();
    if (parent.empty()) return;
    std::error_code error;
    // An error while testing reads as "not there", which leaves create_directories to throw;
    // TryRotateFile catches that. The check below covers a parent that exists but is no folder.
    if (!fs::exists(parent, error)) fs::create_directories(parent);
    if (!fs::is_directory(parent)) throw std::runtime_error("Inaccessible data path " + parent.string());
}

void DataFile::CloseStream()
{
    if (stream_ >= 0) {
        close(stream_);
        // Makes a second call harmless, which callers rely on when they close after
        // UpdateFileHeader has already done so.
        stream_ = -1;
    }
}

std::string DataFile::HandleHash(const std::string& text, const std::string& source_id)
{
    static const std::string kOpen = "{{hash";
    const size_t open = text.find(kOpen);
    if (open == std::string::npos) return text;
    const size_t close = text.find("}}", open);
    if (close == std::string::npos) {
        zur_log_error("path_template expects {{hash[num]}}, missing closing braces");
        return text;
    }
    const char* digits = text.c_str() + open + kOpen.size();
    char* end = nullptr;
    errno = 0;
    const long long modulo = strtoll(digits, &end, 10);
    // "{{hash}}" has no digits and ends here. Refusing values below 1 also keeps the modulo below
    // from dividing by zero.
    if (end == digits || modulo < 1 || errno == ERANGE) {
        zur_log_error(
            "path_template expects {{hash[num]}}, '[num]' - a positive integer, actually received %.*s",
            static_cast<int>(close + 2 - open), text.c_str() + open);
        return text;
    }
    const uint64_t n = static_cast<uint64_t>(modulo);
    uint64_t value = 0;
    bool done = false;
    if (source_id.compare(0, 2, "0x") == 0) {
        const char* rest = source_id.c_str() + 2;
        char* rest_end = nullptr;
        errno = 0;
        const unsigned long long guid = strtoull(rest, &rest_end, 16);
        // The whole rest must be hexadecimal. strtoull alone would take a sign, and "0x" with
        // nothing behind it would read as 0; both go to the byte sum instead. A valid "0x1f" with
        // {{hash10}} is 31 % 10, bucket 1.
        if (*rest != '\0' && *rest_end == '\0' && errno != ERANGE && *rest != '-' && *rest != '+') {
            value = guid % n;
            done = true;
        } else {
            zur_log_error("Failed to read %s as guid number", source_id.c_str());
        }
    }
    if (!done) {
        // Sum of the bytes: "ab" with {{hash16}} is (97 + 98) % 16, bucket 3. Bytes from 128 up
        // count as negative whatever the platform's char is; changing that would move such sources
        // to other buckets.
        uint64_t sum = 0;
        for (const char c : source_id)
            sum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(c)));
        value = sum % n;
    }
    std::string out = text;
    out.replace(open, close + 2 - open, std::to_string(value));
    return out;
}

std::string DataFile::filePath(const std::string& path_template) const
{
    const bool formatted = file_timestamp_ != 0;
    // A tag brings its own separator: "a" becomes "a_", so "{{tag}}{{id}}" gives "a_" and the id,
    // while no tag leaves no stray underscore. The "counters" folder name gets none.
    std::string tag;
    if (block_type_ == ZUR_COUNTERS_BLOCK && tag_folder_ && file_tag_.empty())
        tag = "counters";
    else if (!file_tag_.empty())
        tag = PathSafeValue(file_tag_, formatted) + "_";
    const std::map<std::string, std::string> first = {
        {"node", client_id_.host_name},
        {"source", PathSafeValue(source_id_, formatted)},
        {"port", std::to_string(client_id_.port)},
        {"timestamp", std::to_string(file_timestamp_)},
        {"tag", tag},
    };
    std::string text = string_template(path_template, first);
    if (formatted) {
        // Date keys turn into time format codes that FormatTime fills in:
        // "{{year}}/{{month}}{{day}}" becomes "%Y/%m%d" and then, say, "2021/0305". A '%' written
        // in the template itself is read as such a code too.
        static const std::map<std::string, std::string> kDate = {
            {"year", "%Y"}, {"month", "%m"},  {"day", "%d"},
            {"hour", "%H"}, {"minute", "%M"}, {"second", "%S"},
        };
        text = string_template(text, kDate);
        // Takes the raw source id, as only the decimal bucket number enters the name.
        text = HandleHash(text, source_id_);
        text = FormatTime(text, file_timestamp_);
    }
    if (!id_text_.empty()) text = string_template(text, {{"id", id_text_}});
    if (data_root_.empty()) return text;

    // Lets a tag serve as a folder: "{{tag}}/{{id}}" with tag "a" gives "a_/", which becomes "a/".
    // It covers the whole text, so a source id ending in '_' before a '/' loses that character as
    // well.
    text = ReplaceAll(text, "_/", "/");
    std::error_code error;
    const fs::path root = fs::absolute(data_root_, error);
    if (error) return std::string();
    std::string full = root.string();
    if (!full.empty() && full.back() != '/' && (text.empty() || text.front() != '/')) full += '/';
    full += text;
    // Checked last, on the finished name, so that it covers what all the passes above put in.
    // TryRotateFile takes the empty result as "do not write".
    if (!LiesUnder(full, root)) return std::string();
    return full;
}

} // namespace zur

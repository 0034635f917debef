/*
 * Reads a set file and sorts its lines into includes, filters, lookups and counters, following
 * includes depth first so that their entries land where the include line stood. parse() starts the
 * recursion with an empty stack and a full budget; parseWithStack() breaks cycles with the stack
 * and bounds the whole parse with the budget that the calls share. A file that can't be opened
 * adds nothing and raises no error, so the caller sees just an empty result.
 */
#include "fabprobe/direct_csv/xcset_parser.h"

#include <fstream>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "fabprobe/direct_csv/counter_registry.h"

namespace zur::direct_csv {

namespace {

// A backward search from position 0 can match only there, so the rest of the text is not scanned.
bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Puts the included file's entries behind those already read, which keeps reading order. The limit
// flag is passed up so that each enclosing file stops too.
void append(XcsetParseResult& to, XcsetParseResult&& from)
{
    to.counters.insert(to.counters.end(), std::make_move_iterator(from.counters.begin()),
                       std::make_move_iterator(from.counters.end()));
    to.filters.insert(to.filters.end(), std::make_move_iterator(from.filters.begin()),
                      std::make_move_iterator(from.filters.end()));
    to.lookupLines.insert(to.lookupLines.end(), std::make_move_iterator(from.lookupLines.begin()),
                          std::make_move_iterator(from.lookupLines.end()));
    to.sourceFiles.insert(to.sourceFiles.end(), std::make_move_iterator(from.sourceFiles.begin()),
                          std::make_move_iterator(from.sourceFiles.end()));
    to.openLimitReached = to.openLimitReached || from.openLimitReached;
}

} // namespace

std::string trimSetLine(const std::string& text)
{
    static const char kBlanks[] = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

XcsetParseResult XcsetParser::parse(const std::string& path)
{
    std::vector<std::string> stack;
    size_t opensLeft = kMaxFileOpens;
    return parseWithStack(path, stack, opensLeft);
}

XcsetParseResult XcsetParser::parseWithStack(const std::string& path, std::vector<std::string>& stack,
                                             size_t& opensLeft)
{
    XcsetParseResult result;
    // Only the chain being read counts: a file included twice side by side is read twice, while
    // one that includes itself is dropped. Paths are compared as spelled.
    for (const std::string& open : stack)
        if (open == path) return result;
    // Tested after the cycle rule, so a dropped cycle costs no budget, whereas a file that fails
    // to open does.
    if (opensLeft == 0) {
        result.openLimitReached = true;
        return result;
    }
    --opensLeft;

    // The whole file is read and closed before its includes are followed,
    // so a deep chain holds no descriptors.
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        if (!in.is_open()) return result;
        std::string line;
        while (std::getline(in, line))
            lines.push_back(std::move(line));
    }

    stack.push_back(path);
    result.sourceFiles.push_back(path);
    const std::string dir = parentDir(path);
    for (std::string& raw : lines) {
        // '#' starts a comment anywhere in the line, even inside a filter operand or a column
        // title.
        const size_t hash = raw.find('#');
        if (hash != std::string::npos) raw.resize(hash);
        const std::string line = trimSetLine(raw);
        if (line.empty()) continue;

        std::string include;
        XcsetParseResult::FilterSpec filter;
        XcsetParseResult::CounterSpec counter;
        // The order of the tests matters, as the counter form accepts nearly any text: tried
        // first, it would take "ports.cset" as a counter name and split "filter:LID=5" at the '='.
        if (parseIncludeLine(line, include)) {
            if (!isIncludableSetFile(include)) {
                // Static, so repeated bad includes share one limiter across parses.
                static zur::common::RateLimit limit;
                if (limit.Pass(ZUR_LOG_LEVEL_WARNING))
                    zur_log_warning("[FabProbe Export DirectCSV] %s: include '%s' is not a set file, skipped",
                                    path.c_str(), include.c_str());
                continue;
            }
            // With path "a/b/x.xcset", the include "y.cset" opens "a/b/y.cset".
            append(result, parseWithStack(dir + "/" + include, stack, opensLeft));
            // Leaves the loop instead of returning, so that the path is still popped from the
            // stack.
            if (result.openLimitReached) break;
        } else if (parseFilterLine(line, filter)) {
            result.filters.push_back(std::move(filter));
        } else if (parseLookupLine(line)) {
            result.lookupLines.push_back(line);
        } else if (parseCounterLine(line, counter)) {
            result.counters.push_back(std::move(counter));
        }
    }
    stack.pop_back();
    return result;
}

bool XcsetParser::isIncludableSetFile(const std::string& path)
{
    // Both tests are needed: the last five characters of "a.xcset" are "xcset", not ".cset". Case
    // matters.
    return (path.size() >= 6 && endsWith(path, ".xcset")) || (path.size() >= 5 && endsWith(path, ".cset"));
}

bool XcsetParser::parseIncludeLine(const std::string& line, std::string& path)
{
    // The directive accepts any non-empty name and leaves the suffix check and the warning to the
    // caller. The bare form below must check the suffix itself, or each counter line would count
    // as an include.
    if (startsWith(line, "@include ")) {
        path = trimSetLine(line.substr(9));
        return !path.empty();
    }
    if (isIncludableSetFile(line)) {
        path = line;
        return true;
    }
    return false;
}

bool XcsetParser::parseFilterLine(const std::string& line, XcsetParseResult::FilterSpec& filter)
{
    if (!startsWith(line, "filter:")) return false;
    const std::string body = trimSetLine(line.substr(7));
    if (body.empty()) return false;
    // The first "!=" wins wherever it stands; without one, the leftmost '=' or '~' decides.
    // "A=b~c" gives field "A", operator "=" and value "b~c".
    size_t pos = body.find("!=");
    size_t width = 2;
    std::string op = "!=";
    if (pos == std::string::npos) {
        const size_t eq = body.find('=');
        const size_t tilde = body.find('~');
        if (eq == std::string::npos && tilde == std::string::npos) return false;
        width = 1;
        if (tilde == std::string::npos || (eq != std::string::npos && eq < tilde)) {
            pos = eq;
            op = "=";
        } else {
            pos = tilde;
            op = "~";
        }
    }
    if (pos == 0) return false;
    std::string field = trimSetLine(body.substr(0, pos));
    if (field.empty()) return false;
    filter.field = std::move(field);
    filter.op = op;
    filter.value = trimSetLine(body.substr(pos + width));
    filter.values.clear();
    // An empty value leaves the filter without an operand, and FilterEvaluator lets no port pass
    // such a filter.
    if (!filter.value.empty()) filter.values.push_back(filter.value);
    return true;
}

bool XcsetParser::parseLookupLine(const std::string& line)
{
    return startsWith(line, "lookup:");
}

bool XcsetParser::parseCounterLine(const std::string& line, XcsetParseResult::CounterSpec& counter)
{
    const size_t semi = line.find(';');
    // Options begin at the first ';': "A.b=T;hex" splits into "A.b=T" and "hex".
    const std::string main = trimSetLine(semi == std::string::npos ? line : line.substr(0, semi));
    const size_t eq = main.find('=');
    if (eq == 0) return false;
    std::string left;
    std::string column;
    if (eq == std::string::npos) {
        left = main;
        column = main;
    } else {
        left = trimSetLine(main.substr(0, eq));
        column = trimSetLine(main.substr(eq + 1));
        // "name=" without a title uses the name as title, just like a line without '='.
        if (column.empty()) column = left;
    }
    if (left.empty()) return false;

    counter.columnName = column;
    const size_t dot = left.find('.');
    // The first dot splits off the type only with text on both sides: "sec.rx.bytes" gives "sec"
    // and "rx.bytes", while ".rx" and "rx." stay whole names with an empty type.
    if (dot != std::string::npos && dot != 0 && dot != left.size() - 1) {
        counter.typeName = left.substr(0, dot);
        counter.counterName = left.substr(dot + 1);
    } else {
        counter.counterName = left;
    }

    if (semi == std::string::npos) return true;
    const std::string options = line.substr(semi + 1);
    size_t start = 0;
    // For "hex;label" start goes 0, 4, 10 and the loop ends as 10 exceeds the length 9. An empty
    // item, as after a trailing ';', is skipped.
    while (start <= options.size()) {
        size_t end = options.find(';', start);
        if (end == std::string::npos) end = options.size();
        const std::string item = trimSetLine(options.substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;
        const size_t itemEq = item.find('=');
        // Without '=' itemEq is npos, and substr() then takes the whole item as key. Unknown keys
        // are ignored.
        const std::string key = lowerCase(trimSetLine(item.substr(0, itemEq)));
        const std::string value =
            itemEq == std::string::npos ? std::string() : trimSetLine(item.substr(itemEq + 1));
        if (key == "label") {
            counter.isLabel = true;
        } else if (key == "lookup") {
            counter.lookupName = value;
        } else if (key == "hex") {
            counter.asHex = true;
        }
    }
    return true;
}

std::string XcsetParser::parentDir(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    // A bare name gives ".", and "/x.cset" gives an empty text, to which the caller adds the slash
    // again.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string XcsetParser::fileName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace zur::direct_csv

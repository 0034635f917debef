#include "sets/zur_query_parser.h"

#include <optional>
#include <stdexcept>

#include "filters/zur_filter_text.h"

namespace zur::data::filter {

namespace {

constexpr std::string_view kOperationSeparator = "__";
constexpr const char* kDefaultShardingField = "port_guid";

// Pieces between the separators, scanning from the left; empty pieces stay.
std::vector<std::string> SplitName(const std::string& name)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = name.find(kOperationSeparator, start);
        if (at == std::string::npos) break;
        pieces.push_back(name.substr(start, at - start));
        start = at + kOperationSeparator.size();
    }
    pieces.push_back(name.substr(start));
    return pieces;
}

} // namespace

FilterSpec QueryParser::filterSpec(const yrn::http::Parameter& parameter)
{
    if (!parameter.value.empty()) {
        const bool time = EqualsIgnoringAsciiCase(parameter.name, "timestamp");
        return FilterSpec{parameter.name, time ? "gt" : "eq", {parameter.value}};
    }
    std::vector<std::string> pieces = SplitName(parameter.name);
    if (pieces.size() < 2 || pieces[1].empty())
        throw std::invalid_argument(parameter.name + " filter is missing operation");
    FilterSpec filterSpec{pieces[0], pieces[1], {}};
    for (size_t i = 2; i < pieces.size(); ++i)
        if (!pieces[i].empty()) filterSpec.operands.push_back(std::move(pieces[i]));
    if (filterSpec.operands.empty())
        throw std::invalid_argument(parameter.name + " filter is missing operands");
    return filterSpec;
}

std::list<FilterSpec> QueryParser::parse(const std::vector<yrn::http::Parameter>& parameters)
{
    // Every parameter converts before any sharding check.
    std::list<FilterSpec> converted;
    for (const yrn::http::Parameter& parameter : parameters)
        converted.push_back(filterSpec(parameter));

    std::list<FilterSpec> result;
    std::optional<FilterSpec> shard, numShards;
    std::string shardingField = kDefaultShardingField;
    for (FilterSpec& filterSpec : converted) {
        if (filterSpec.field == "shard") {
            shard = std::move(filterSpec);
        } else if (filterSpec.field == "num_shards") {
            numShards = std::move(filterSpec);
        } else if (filterSpec.field == "sharding_field") {
            if (filterSpec.operands.size() != 1)
                throw std::invalid_argument("sharding field may not be empty");
            shardingField = filterSpec.operands[0];
        } else {
            result.push_back(std::move(filterSpec));
        }
    }
    if (shard.has_value() != numShards.has_value())
        throw std::invalid_argument("sharding requires both shard and num_shards parameters to be given");
    if (shard) {
        if (shard->operands.size() != 1) throw std::invalid_argument("shard value may not be empty");
        if (numShards->operands.size() != 1) throw std::invalid_argument("number of shards may not be empty");
        result.push_front(FilterSpec{shardingField, "shard", {shard->operands[0], numShards->operands[0]}});
    }
    return result;
}

std::list<FilterSpec> QueryParser::parse(const std::string& query)
{
    std::vector<yrn::http::Parameter> parameters;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        if (end > start) {
            const std::string piece = query.substr(start, end - start);
            const size_t equals = piece.find('=');
            if (equals == std::string::npos)
                parameters.push_back({piece, ""});
            else
                parameters.push_back({piece.substr(0, equals), piece.substr(equals + 1)});
        }
        start = end + 1;
    }
    return parse(parameters);
}

} // namespace zur::data::filter

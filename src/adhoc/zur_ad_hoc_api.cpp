/*
 * Serves the ad-hoc collection endpoints over HTTP. The registration function at the end walks a
 * table of endpoints, builds one handler for each row and hands it to the HTTP service found
 * through the core services. A request then enters through the function returned by Handler, which
 * takes a lock and calls the subclass's Serve; that reads parameters, headers or body, runs an
 * operation on the Context and writes the answer. Failures leave as exceptions, bad-request errors
 * for unusable input and internal failures for operations that did not succeed. The handlers keep
 * a reference to one shared Context, which must outlive them.
 */
#include "adhoc/zur_ad_hoc_api.h"

#include <strings.h>

#include <cstring>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adhoc/zur_ad_hoc_operations.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "http/http_error.h"
#include "http/http_request_handler_interface.h"
#include "http/zur_http_api.h"

namespace zur::ad_hoc_api {

namespace {

using boost::beast::http::verb;
using yrn::http::Parameters;
using yrn::http::RouteHandler;
using yrn::http::Router;
using zur::ad_hoc_runner::Context;

// In bytes, compared with the Content-Length of multipart uploads. The error text in
// GetFileRequestBody spells the same number out, so the two have to change together.
constexpr uint64_t kMaxUploadSize = 1048576;

// Callers put the result straight after a colon in hand-written JSON, so they rely on AppendString
// for the surrounding quotes as well as the escaping.
std::string Quoted(const std::string& text)
{
    std::string out;
    zur::json::AppendString(out, text);
    return out;
}

// Never returns, so callers use it as a one-line check and go on as if the input were valid.
[[noreturn]] void BadRequest(const std::string& message)
{
    zur_log_error("[ad-hoc API] %s", message.c_str());
    throw yrn::http::ErrorBadRequest(message);
}

// strtoul's reading: blanks and a sign first, digits, the rest ignored.
uint64_t ReadUnsigned(const std::string& value, const std::string& bad_message)
{
    const char* text = value.c_str();
    // Skips what strtoull itself skips in the C locale: the space and the characters from tab to
    // carriage return. This scan only checks the form; the conversion below starts again from the
    // whole text.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    // One sign at most: in "+-5" the character after the plus is not a digit, so the text is
    // refused. "12abc" passes and reads as 12.
    if (*text == '+' || *text == '-') ++text;
    if (*text < '0' || *text > '9') BadRequest(bad_message);
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good value look too large.
    errno = 0;
    const unsigned long long result = strtoull(value.c_str(), nullptr, 10);
    // 18446744073709551616 is one more than 64 bits hold and ends here, as std::out_of_range,
    // while text without digits goes to BadRequest.
    if (errno == ERANGE) throw std::out_of_range("value out of range: " + value);
    return result;
}

uint64_t ReadCollectionId(const std::string& value)
{
    return ReadUnsigned(value, "invalid collection ID: " + value);
}

// Finds the first header of that name, ignoring case as HTTP header names require. The pointer
// leads into the request and is valid only as long as it; null means the header is absent, which
// differs from a present but empty value.
const std::string* Header(const Router::Request& request, const char* name)
{
    for (const auto& header : request.headers)
        if (strcasecmp(header.name.c_str(), name) == 0) return &header.value;
    return nullptr;
}

void JsonType(Parameters& response)
{
    response.push_back({"Content-Type", "application/json"});
}

class AdHocHandler : public yrn::http::HTTPRequestHandlerInterface {
public:
    AdHocHandler(std::string endpoint, verb method, std::string description, Context& context)
        : HTTPRequestHandlerInterface(std::move(endpoint), method), description_(std::move(description)),
          context_(context)
    {
    }
    ~AdHocHandler() override = default;

    RouteHandler Handler() override
    {
        // The function captures this, so the handler must stay alive for as long as the router may
        // call it.
        return [this](const Router::Request& request, std::ostream& out, Parameters& response) {
            // Held until Serve returns or throws, so requests to the same handler run one after
            // another and a slow operation keeps the next one waiting.
            std::lock_guard<std::mutex> lock(mutex_);
            Serve(request, out, response);
        };
    }
    std::string Description() const override { return description_; }

protected:
    virtual void Serve(const Router::Request& request, std::ostream& out, Parameters& response) = 0;

    std::string description_;
    Context& context_;
};

class GetHandler : public AdHocHandler {
public:
    using AdHocHandler::AdHocHandler;

protected:
    void Serve(const Router::Request& request, std::ostream& out, Parameters& response) override
    {
        zur::ad_hoc_op::CollectionDataRequest data;
        bool has_id = false;
        // Unknown parameters are ignored, and when collection_id is repeated the last one counts,
        // though each has to parse.
        for (const auto& parameter : request.parameters) {
            if (parameter.name == "collection_id") {
                data.collection_id = ReadCollectionId(parameter.value);
                has_id = true;
            } else if (parameter.name == "delta") {
                // Only the exact text "true" asks for a delta; "1" and "True" mean a full answer.
                data.delta = parameter.value == "true";
            }
        }
        if (!has_id) BadRequest("Please provide collection_id as a parameter");
        if (const std::string* client = Header(request, "X-Client-ID")) data.client_id = *client;
        // An empty X-Client-ID counts as a missing one. Without delta the client ID is optional
        // but still passed on.
        if (data.delta && data.client_id.empty())
            BadRequest("When delta=true, 'X-Client-ID' header is required");
        std::string error;
        // The archive is collected in memory first, so a failure halfway leaves no partial gzip
        // bytes in the response.
        std::ostringstream archive;
        if (!zur::ad_hoc_op::get_collection_data(context_, data, archive, error)) {
            if (error.empty()) error = "Internal error";
            zur_log_debug("[ad-hoc API] GET collection data failed: %s", error.c_str());
            throw yrn::http::ErrorInternalFailure(error);
        }
        out << archive.str();
        response.push_back({"Content-Encoding", "gzip"});
        response.push_back({"Content-Type", "application/gzip"});
    }
};

class StartHandler : public AdHocHandler {
public:
    using AdHocHandler::AdHocHandler;

protected:
    void Serve(const Router::Request& request, std::ostream& out, Parameters& response) override
    {
        uint64_t id = 0;
        std::string message;
        bool started = false;
        // A refused request is told apart from other exceptions, so that it is answered as the
        // client's error. The exception BadRequest throws from its catch block is not caught by
        // the std::exception block beside it.
        try {
            started = zur::ad_hoc_op::start_collection(context_, request.body, id, message);
        } catch (const zur::ad_hoc_op::StartRequestRefused& e) {
            BadRequest(e.what());
        } catch (const std::exception& e) {
            throw yrn::http::ErrorInternalFailure(e.what());
        }
        // A false return without an exception carries its reason in message, the same string that
        // reports success below.
        if (!started) throw yrn::http::ErrorInternalFailure(message);
        out << "{\"status\": \"success\", \"message\": " << Quoted(message) << ", \"collection_id\": " << id
            << "}";
        JsonType(response);
    }
};

class DeleteHandler : public AdHocHandler {
public:
    using AdHocHandler::AdHocHandler;

protected:
    void Serve(const Router::Request& request, std::ostream& out, Parameters& response) override
    {
        // Stricter than GetHandler: an extra parameter is refused, not ignored. The count also has
        // to be checked before parameters[0] is read.
        if (request.parameters.size() != 1) BadRequest("Please provide collection_id as a parameter");
        if (request.parameters[0].name != "collection_id")
            BadRequest("Invalid parameter. Expected collection_id");
        const uint64_t id = ReadCollectionId(request.parameters[0].value);
        std::string message;
        if (!context_.deleteCollection(id, message)) throw yrn::http::ErrorInternalFailure(message);
        out << "{\"status\": \"success\", \"message\": " << Quoted(message) << "}";
        JsonType(response);
    }
};

class GetListHandler : public AdHocHandler {
public:
    using AdHocHandler::AdHocHandler;

protected:
    void Serve(const Router::Request&, std::ostream& out, Parameters& response) override
    {
        // The set gives the IDs in ascending order without duplicates. For 3 and 7 the answer
        // holds "num_collections": 2 and "collection_ids": [3,7]; with none, the list is [].
        std::set<uint64_t> ids;
        try {
            ids = zur::ad_hoc_op::list_collections(context_);
        } catch (const std::exception& e) {
            throw yrn::http::ErrorInternalFailure(e.what());
        }
        out << "{\"status\": \"success\", \"num_collections\": " << ids.size() << ", \"collection_ids\": [";
        bool first = true;
        for (uint64_t id : ids) {
            out << (first ? "" : ",") << id;
            first = false;
        }
        out << "]}";
        JsonType(response);
    }
};

class StopHandler : public AdHocHandler {
public:
    using AdHocHandler::AdHocHandler;

protected:
    void Serve(const Router::Request& request, std::ostream& out, Parameters& response) override
    {
        std::string provider;
        // The first provider parameter wins. A missing one and an empty "provider=" both choose
        // the overload without a provider.
        for (const auto& parameter : request.parameters)
            if (parameter.name == "provider") {
                provider = parameter.value;
                break;
            }
        const bool stopped = provider.empty() ? zur::ad_hoc_op::stop_collection(context_)
                                              : zur::ad_hoc_op::stop_collection(context_, provider);
        if (!stopped) throw yrn::http::ErrorInternalFailure("Failed to stop collection");
        out << "{\"status\": \"success\", \"message\": \"Collection stopped successfully\"}";
        JsonType(response);
    }
};

class GetStatusHandler : public AdHocHandler {
public:
    using AdHocHandler::AdHocHandler;

protected:
    void Serve(const Router::Request& request, std::ostream& out, Parameters& response) override
    {
        bool all = true;
        uint64_t id = 0;
        // A single collection is looked up only when collection_id is the sole parameter. Any
        // other set of parameters, even collection_id beside a second one, asks for all, with id
        // left at 0.
        if (request.parameters.size() == 1 && request.parameters[0].name == "collection_id") {
            id = ReadCollectionId(request.parameters[0].value);
            all = false;
        }
        zur::ad_hoc_op::StatusMap states;
        bool done = false;
        try {
            done = zur::ad_hoc_op::get_status(context_, all, id, states);
        } catch (const std::exception& e) {
            throw yrn::http::ErrorInternalFailure(e.what());
        }
        if (!done) throw yrn::http::ErrorInternalFailure("Failed to get collection status");
        out << "{\"status\": \"success\", \"collection_id_to_state\": {";
        bool first = true;
        for (const auto& [collection, state] : states) {
            // JSON object keys must be strings, so the ID is quoted here, unlike in the list and
            // start answers, where it is a number.
            out << (first ? "" : ",") << '"' << collection
                << "\": " << Quoted(zur::ad_hoc_runner::StateName(state));
            first = false;
        }
        out << "}}";
        JsonType(response);
    }
};

// Takes a counter set file either as a raw JSON body or as the first part of a multipart form. The
// Content-Type header picks the way, and both end in Answer.
class PostHftCountersetHandler : public AdHocHandler {
public:
    using AdHocHandler::AdHocHandler;

protected:
    void Serve(const Router::Request& request, std::ostream& out, Parameters& response) override
    {
        if (request.body.empty()) BadRequest("Request body cannot be empty");
        bool json = false;
        for (const auto& header : request.headers) {
            if (strcasecmp(header.name.c_str(), "Content-Type") != 0) continue;
            ValidateContentType(header.value);
            // 19 is the length of "multipart/form-data". Comparing just the prefix lets ";
            // boundary=..." follow the type.
            if (header.value.compare(0, 19, "multipart/form-data") == 0) {
                // The file content is extracted while the arguments are evaluated, so a malformed
                // form is reported before a missing filename.
                HandleFileRequest(request, GetFileRequestBody(request), out, response);
                return;
            }
            // ValidateContentType lets only the two accepted types through, so what is not
            // multipart here is JSON.
            json = true;
        }
        if (!json) BadRequest("Content-Type header is required");
        HandleJsonRequest(request, out, response);
    }

private:
    // Compares prefixes, so parameters may follow the type: "application/json; charset=utf-8"
    // passes.
    void ValidateContentType(const std::string& value) const
    {
        for (const char* type : accepted_)
            if (value.compare(0, strlen(type), type) == 0) return;
        BadRequest("Invalid Content-Type. Must be one of: application/json, multipart/form-data");
    }

    // Returns the content of the first part of the form; later parts are ignored. The headers are
    // all checked before the body is searched.
    std::string GetFileRequestBody(const Router::Request& request) const
    {
        bool has_type = false;
        std::string boundary;
        uint64_t length = 0;
        for (const auto& header : request.headers) {
            if (strcasecmp(header.name.c_str(), "Content-Type") == 0) {
                has_type = true;
                ValidateContentType(header.value);
                const auto at = header.value.find("boundary=");
                // 9 is the length of "boundary=", so the parser starts at the value or its opening
                // quote.
                if (at != std::string::npos) boundary = ParseBoundary(header.value.substr(at + 9));
            } else if (strcasecmp(header.name.c_str(), "Content-Length") == 0) {
                length = ReadUnsigned(header.value, "Invalid Content-Length header value");
                // Exactly 1048576 is still accepted. As the length must also equal the body size
                // further down, this bounds the body too.
                if (length > kMaxUploadSize)
                    BadRequest("File size exceeds maximum allowed size of 1048576 bytes");
            }
        }
        if (!has_type) BadRequest("Content-Type header is required");
        if (boundary.empty()) BadRequest("No boundary found in Content-Type header");
        // Zero stands for both an absent header and an explicit "Content-Length: 0".
        if (length == 0) BadRequest("Content-Length header is required for multipart/form-data");
        const std::string& body = request.body;
        if (length != body.size()) BadRequest("Request body length does not match Content-Length header");
        // With boundary XX and the body "--XX\r\nA: b\r\n\r\n{}\r\n--XX--", the delimiter is at 0
        // and the blank line at 10, so the content starts at 14. The next delimiter is at 18, the
        // line end before it is dropped, and the two characters from 14 to 15, "{}", are returned.
        const std::string delimiter = "--" + boundary;
        const auto first = body.find(delimiter);
        if (first == std::string::npos) BadRequest("Could not find boundary marker in request");
        const auto blank = body.find("\r\n\r\n", first);
        if (blank == std::string::npos) BadRequest("Could not find start of file content");
        const size_t start = blank + 4;
        // The search begins after the part's headers; from the start of the body it would find the
        // opening delimiter again.
        const auto next = body.find(delimiter, start);
        if (next == std::string::npos) BadRequest("Could not find end of file content");
        // For an empty part the delimiter may follow the blank line at once. Then end equals
        // start, and the length check below keeps end from moving before start into the blank
        // line.
        size_t end = next;
        // The line end before the delimiter belongs to it, when it is there.
        if (end - start >= 2 && body.compare(end - 2, 2, "\r\n") == 0) end -= 2;
        return body.substr(start, end - start);
    }

    // Unquoted: up to ';' or a blank. Quoted: up to the closing quote.
    static std::string ParseBoundary(const std::string& text)
    {
        if (!text.empty() && text.front() == '"') {
            // The search starts at 1 to pass the opening quote. For "ab" in quotes the closing one
            // is at 3, which gives two characters from 1. Without a closing quote the rest of the
            // text is taken.
            const auto close = text.find('"', 1);
            return close == std::string::npos ? text.substr(1) : text.substr(1, close - 1);
        }
        return text.substr(0, text.find_first_of("; \t"));
    }

    // Both upload ways call this before their operation, so nothing is uploaded without a name.
    // The name must be the only parameter of the request.
    static std::string FileName(const Router::Request& request)
    {
        if (request.parameters.size() != 1 || request.parameters[0].name != "filename")
            BadRequest("Please provide 'filename' as a parameter");
        return request.parameters[0].value;
    }

    void Answer(bool saved, const std::string& message, const std::string& name, std::ostream& out,
                Parameters& response) const
    {
        // Thrown before anything is written, so a failed upload leaves no success text in the
        // output.
        if (!saved) throw yrn::http::ErrorInternalFailure(message);
        out << "{\"status\": \"success\", \"message\": " << Quoted(message)
            << ", \"filename\": " << Quoted(name) << "}";
        JsonType(response);
    }

    void HandleJsonRequest(const Router::Request& request, std::ostream& out, Parameters& response) const
    {
        const std::string name = FileName(request);
        std::string message;
        bool saved = false;
        // Only the operation is inside the try. FileName stays outside, or its bad-request error
        // could be turned into an internal failure.
        try {
            saved = zur::ad_hoc_op::upload_hft_counterset_from_json(context_, name, request.body, message);
        } catch (const std::exception& e) {
            throw yrn::http::ErrorInternalFailure(e.what());
        }
        Answer(saved, message, name, out, response);
    }

    void HandleFileRequest(const Router::Request& request, const std::string& content, std::ostream& out,
                           Parameters& response) const
    {
        const std::string name = FileName(request);
        std::string message;
        bool saved = false;
        try {
            // Passes on the part's content, not request.body, which still holds the boundaries and
            // part headers.
            saved = zur::ad_hoc_op::upload_hft_counterset_from_file(context_, {name, content}, message);
        } catch (const std::exception& e) {
            throw yrn::http::ErrorInternalFailure(e.what());
        }
        Answer(saved, message, name, out, response);
    }

    // A new type needs more than an entry here: Serve treats whatever is not multipart as JSON,
    // and the error text in ValidateContentType lists the types by hand.
    const std::vector<const char*> accepted_ = {"application/json", "multipart/form-data"};
};

struct Endpoint {
    const char* name;
    verb method;
    const char* path;
    const char* description;
    // A plain function pointer, filled with an instance of Make, lets one table build handlers of
    // different classes.
    std::unique_ptr<AdHocHandler> (*make)(const char*, verb, const char*, Context&);
};

template <class T>
std::unique_ptr<AdHocHandler> Make(const char* path, verb method, const char* description, Context& c)
{
    return std::make_unique<T>(path, method, description, c);
}

// A path may appear twice as long as the method differs: "/ad-hoc-collection" serves both get and
// delete. The name column is used only in the log message of a failed registration.
const Endpoint kEndpoints[] = {
    {"get", verb::get, "/ad-hoc-collection",
     "Get collected ad-hoc telemetry data (param: collection_id, optional: delta)", Make<GetHandler>},
    {"start", verb::post, "/ad-hoc-collection/start",
     "Start a new ad-hoc telemetry collection with specified configuration", Make<StartHandler>},
    {"delete", verb::delete_, "/ad-hoc-collection",
     "Delete an ad-hoc collection and its data (param: collection_id)", Make<DeleteHandler>},
    {"list", verb::get, "/ad-hoc-collection/list", "List all active ad-hoc collection IDs",
     Make<GetListHandler>},
    {"hft counterset", verb::post, "/ad-hoc-collection/hft-counterset",
     "Upload HFT counter set configuration (JSON or multipart/form-data, param: filename)",
     Make<PostHftCountersetHandler>},
    {"stop", verb::post, "/ad-hoc-collection/stop",
     "Stop ad-hoc collection(s) (optional param: provider to stop only that provider)", Make<StopHandler>},
    {"status", verb::get, "/ad-hoc-collection/status",
     "Get status of ad-hoc collections (optional param: collection_id)", Make<GetStatusHandler>},
};

} // namespace

} // namespace zur::ad_hoc_api

ZUR_EXTERN_C bool zur_ad_hoc_api_initialize_core_services(zur_ad_hoc_runner_context_t* handle)
{
    if (!handle) return false;
    auto& context = *zur::ad_hoc_runner::FromHandle(handle);
    // The error_code overload keeps exists from throwing on a file system error. A missing folder
    // is only logged, and registration goes on.
    std::error_code error;
    const std::string& root = context.config().data_dir;
    if (root.empty() || !std::filesystem::exists(root, error))
        zur_log_debug("[ad-hoc API] data root folder does not exist on API creation: %s", root.c_str());
    if (!context.coreServices()) {
        zur_log_debug("[ad-hoc API] services are not set");
        return false;
    }
    void* http = zur_core_services_discover(context.coreServices(), "http");
    if (!http) {
        zur_log_debug("[ad-hoc API] http api is not set. Skipping ad-hoc API registration");
        return false;
    }
    for (const auto& endpoint : zur::ad_hoc_api::kEndpoints) {
        // Owns the handler until the HTTP service has accepted it, so a refused one is destroyed
        // on return.
        std::unique_ptr<zur::ad_hoc_api::AdHocHandler> handler;
        // An exception while building leaves the pointer null, which the check below reports like
        // a refused registration, and it does not cross the C interface.
        try {
            handler = endpoint.make(endpoint.path, endpoint.method, endpoint.description, context);
        } catch (const std::exception&) {
        }
        if (!handler || !zur_http_api_register_owned_handler(http, handler.get())) {
            zur_log_error("[ad-hoc API] failed to register ad_hoc_api %s request handler", endpoint.name);
            return false;
        }
        // The service owns the handler from here on; without the release it would be destroyed at
        // the end of this pass while still registered.
        handler.release();
    }
    return true;
}

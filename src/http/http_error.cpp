/*
 * Carries an HTTP status and a message as an exception and renders the pair as a JSON body. The
 * base class alone stores both: each subclass constructor passes its status up and moves the
 * message along, and marshallJson() reads them back when a response is built. ErrorAccepted
 * differs in that its caller picks the status, and it also keeps a map of response headers.
 */
#include "http/http_error.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cctype>
#include <utility>

namespace yrn::http {

namespace {

namespace http = boost::beast::http;

// Escapes byte by byte, without any UTF-8 check: error messages may carry
// whatever bytes a request held.
using JsonWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                           rapidjson::CrtAllocator, rapidjson::kWriteNoFlags>;

std::string ReasonPhrase(http::status status)
{
    // obsolete_reason gives a view, not a terminated string, so the copy goes by length; not_found
    // yields "Not Found".
    const auto reason = http::obsolete_reason(status);
    return std::string(reason.data(), reason.size());
}

} // namespace

GenericError::GenericError(http::status status, std::string message)
    : status_(status), message_(std::move(message))
{
}

std::string GenericError::marshallJson() const
{
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    writer.Key("error");
    const std::string reason = ReasonPhrase(status_);
    // Lengths are passed explicitly here and for the message, so a zero byte inside the text is
    // escaped and does not cut it short.
    writer.String(reason.data(), static_cast<rapidjson::SizeType>(reason.size()));
    writer.Key("message");
    writer.String(message_.data(), static_cast<rapidjson::SizeType>(message_.size()));
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

ErrorNoContent::ErrorNoContent(std::string message)
    : GenericError(http::status::no_content, std::move(message))
{
}

ErrorBadRequest::ErrorBadRequest(std::string message)
    : GenericError(http::status::bad_request, std::move(message))
{
}

ErrorNotFound::ErrorNotFound(std::string message) : GenericError(http::status::not_found, std::move(message))
{
}

ErrorMethodNotAllowed::ErrorMethodNotAllowed(std::string message)
    : GenericError(http::status::method_not_allowed, std::move(message))
{
}

ErrorConflict::ErrorConflict(std::string message) : GenericError(http::status::conflict, std::move(message))
{
}

ErrorPayloadSizeLimitExceeded::ErrorPayloadSizeLimitExceeded(std::string message)
    : GenericError(http::status::payload_too_large, std::move(message))
{
}

ErrorInternalFailure::ErrorInternalFailure(std::string message)
    : GenericError(http::status::internal_server_error, std::move(message))
{
}

ErrorNotImplemented::ErrorNotImplemented(std::string message)
    : GenericError(http::status::not_implemented, std::move(message))
{
}

ErrorAccepted::ErrorAccepted(http::status status, std::string message,
                             const std::map<std::string, std::string>& headers)
    : GenericError(status, std::move(message))
{
    for (const auto& [name, value] : headers) {
        std::string lowered = name;
        // The cast to unsigned char matters: std::tolower is undefined for negative values, which
        // bytes above 127 become where char is signed.
        for (auto& c : lowered)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Assignment lets a later name overwrite: "Retry-After" sorts before "retry-after", so the
        // value of the second one stays.
        headers_[lowered] = value;
    }
}

} // namespace yrn::http

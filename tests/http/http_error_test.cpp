#include "http/http_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "http/http_request_handler_interface.h"

namespace {

using namespace yrn::http;
namespace bhttp = boost::beast::http;

std::string Body(const std::string& error, const std::string& message)
{
    return "{\n    \"error\": \"" + error + "\",\n    \"message\": \"" + message + "\"\n}";
}

struct ErrorCase {
    std::function<std::unique_ptr<GenericError>()> make;
    unsigned status;
    std::string reason;
};

TEST(HttpErrorTest, EverySubclassHasItsStatusAndJsonBody)
{
    const std::string m = "Unsupported API end point";
    const ErrorCase cases[] = {
        {[&] { return std::make_unique<ErrorNoContent>(m); }, 204, "No Content"},
        {[&] { return std::make_unique<ErrorBadRequest>(m); }, 400, "Bad Request"},
        {[&] { return std::make_unique<ErrorNotFound>(m); }, 404, "Not Found"},
        {[&] { return std::make_unique<ErrorMethodNotAllowed>(m); }, 405, "Method Not Allowed"},
        {[&] { return std::make_unique<ErrorConflict>(m); }, 409, "Conflict"},
        {[&] { return std::make_unique<ErrorPayloadSizeLimitExceeded>(m); }, 413, "Payload Too Large"},
        {[&] { return std::make_unique<ErrorInternalFailure>(m); }, 500, "Internal Server Error"},
        {[&] { return std::make_unique<ErrorNotImplemented>(m); }, 501, "Not Implemented"},
        {[&] {
             return std::make_unique<ErrorAccepted>(bhttp::status::accepted, m,
                                                    std::map<std::string, std::string>{});
         },
         202, "Accepted"},
        {[&] { return std::make_unique<GenericError>(static_cast<bhttp::status>(451), m); }, 451,
         "Unavailable For Legal Reasons"},
        {[&] { return std::make_unique<GenericError>(static_cast<bhttp::status>(299), m); }, 299,
         "<unknown-status>"},
    };
    for (const auto& c : cases) {
        const auto error = c.make();
        EXPECT_EQ(static_cast<unsigned>(error->status()), c.status);
        EXPECT_STREQ(error->what(), m.c_str());
        EXPECT_EQ(error->marshallJson(), Body(c.reason, m)) << c.status;
    }
}

TEST(HttpErrorTest, MessagesAreEscapedByteForByte)
{
    struct Case {
        std::string message;
        std::string escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"q\"b\\t\tc\x01 \xC3\xA9", "q\\\"b\\\\t\\tc\\u0001 \xC3\xA9"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"a/b\x7F\x1F", "a/b\x7F\\u001F"},
        {std::string("nul\0after", 9), "nul\\u0000after"},
        {"\xFF\xFE not utf-8", "\xFF\xFE not utf-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBadRequest(c.message).marshallJson(), Body("Bad Request", c.escaped)) << c.escaped;
}

TEST(HttpErrorTest, AcceptedLowersHeaderNamesAndTheLaterNameWins)
{
    const ErrorAccepted error(bhttp::status::accepted, "later",
                              {{"Retry-After", "10"}, {"retry-after", "20"}, {"Cache-Control", "no-cache"}});
    const std::map<std::string, std::string> expected = {{"cache-control", "no-cache"},
                                                         {"retry-after", "20"}};
    EXPECT_EQ(error.headers(), expected);
    EXPECT_EQ(static_cast<unsigned>(error.status()), 202u);
}

class PlainHandler : public HTTPRequestHandlerInterface {
public:
    PlainHandler(std::string endpoint) : HTTPRequestHandlerInterface(std::move(endpoint), bhttp::verb::post)
    {
    }
    RouteHandler Handler() override { return {}; }
};

TEST(HttpErrorTest, HandlerInterfaceDefaults)
{
    PlainHandler empty("");
    EXPECT_EQ(empty.Description(), " description");
    PlainHandler version("/version");
    EXPECT_EQ(version.Description(), "/version description");
    EXPECT_EQ(version.EndPoint(), "/version");
    EXPECT_EQ(version.Method(), bhttp::verb::post);
    EXPECT_FALSE(version.UnknownHandler());
    EXPECT_EQ(version.CreateHandlerForUnknownRequest("/x", "/x", bhttp::verb::get), nullptr);
}

} // namespace

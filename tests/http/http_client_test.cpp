#include "http/http_client.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "http_test_support.h"

namespace {

using zur::http::Client;

TEST(HttpClientTest, BuildersChainAndRequestsFailInTheFixedWay)
{
    zur_test::LogCapture log(ZUR_LOG_LEVEL_INFO);
    Client client;
    EXPECT_TRUE(log.Contains("An HTTP client is being constructed without SSL/Curl support."));
    Client& chained =
        client.WithConnectTimeout(5).WithTimeout(10).WithPeerVerify(false).WithHostVerify(false).WithProxy(
            "http://proxy:3128");
    EXPECT_EQ(&chained, &client);
    EXPECT_EQ(&client.WithUserAgent("ua")
                   .WithSnappy()
                   .Verbose(true)
                   .WithBufferSize(1)
                   .WithUnixSocket("/s")
                   .WithBasicAuth("u", "p")
                   .WithAuth({})
                   .WithCAInfo("ca")
                   .WithClientCertificate("c", "k")
                   .WithClientCertificate("c")
                   .WithKeepAlive(1, 2)
                   .WithMaxRecvSpeed(1)
                   .WithLowSpeedLimit(1)
                   .WithLowSpeedTime(1),
              &client);

    std::string body = "old text";
    zur::http::RequestFailure failure;
    EXPECT_FALSE(client.GetWithFailure("http://127.0.0.1:1/x", body, failure));
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(failure.code, 1);
    EXPECT_EQ(failure.message, "http client is unavailable without SSL/Curl support");
    try {
        client.Get("http://127.0.0.1:1/x");
        FAIL() << "Get returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "http client is unavailable without SSL/Curl support");
    }
    // What sends nothing says so, instead of an empty answer that reads as
    // a 2xx without a body.
    EXPECT_THROW(client.Post("u", "body", "text/plain"), std::runtime_error);
    EXPECT_THROW(client.Post("u", std::string("body"), "text/plain"), std::runtime_error);
    EXPECT_THROW(client.Put("u", "body", "text/plain"), std::runtime_error);
    EXPECT_THROW(client.Custom("a", "b"), std::runtime_error);
    EXPECT_EQ(client.updateEndpoint("e"), "");
    EXPECT_EQ(client.HandleHttpResponseCodes("a", "b"), "");
    EXPECT_EQ(client.getLastResponseCode(), 0);
    EXPECT_STREQ(Client::kDefaultContentType, "");
}

TEST(HttpClientTest, AuthRecordCarriesEveryKindAndRequestsStillFail)
{
    zur::http::Auth auth;
    EXPECT_EQ(auth.kind, 0);
    auth.kind = 1;
    auth.header_name = "X-Remote-User";
    auth.header_value = "someone";
    auth.token = "t";
    auth.user_name = "u";
    auth.password = "p";
    Client client;
    std::string body;
    zur::http::RequestFailure failure;
    EXPECT_FALSE(client.WithAuth(auth).GetWithFailure("http://127.0.0.1:1/x", body, failure));
    EXPECT_EQ(failure.code, 1);
}

} // namespace

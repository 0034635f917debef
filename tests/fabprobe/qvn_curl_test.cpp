// The libcurl rules the fabric-manager clients share, over the fake fabric
// manager: global state pairing, the CA seam, time-outs, chunked bodies.
#include <gtest/gtest.h>

#include <string>

#include "fabprobe/qvn/fabprobe_qvn_curl.h"
#include "fake_fabric_manager.h"

namespace qvn = zur::fabprobe::qvn;
using zur::test::FakeFabricManager;
using zur::test::FakeReply;
using zur::test::TestCertificates;

namespace {

size_t Append(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Result {
    CURLcode code;
    long status;
    std::string body;
};

Result Get(const std::string& url)
{
    Result result{CURLE_OK, 0, {}};
    EXPECT_EQ(qvn::curl_global_acquire(), CURLE_OK);
    CURL* handle = curl_easy_init();
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(qvn::curl_apply_defaults(handle), CURLE_OK);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);
    result.code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_cleanup(handle);
    qvn::curl_global_release();
    return result;
}

class QvnCurlTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        qvn::curl_set_ca_file_for_tests(nullptr);
        qvn::curl_set_timeouts_for_tests(0, 0);
    }
};

} // namespace

TEST_F(QvnCurlTest, GlobalStatePairsOnlyWhenLibcurlIsThreadSafe)
{
    const bool threadsafe = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE) != 0;
    EXPECT_EQ(qvn::curl_global_paired(), threadsafe);
    // Repeated acquire and release leave libcurl usable either way.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(qvn::curl_global_acquire(), CURLE_OK);
        qvn::curl_global_release();
    }
    FakeFabricManager fake;
    fake.route("GET", "/x", FakeReply::Text(200, "ok"));
    const Result result = Get(fake.base_url() + "/x");
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, "ok");
}

TEST_F(QvnCurlTest, ChunkedBodyArrivesWholeAndRequestsAreRecorded)
{
    FakeFabricManager fake;
    FakeReply reply;
    reply.chunks = {"a,b\n", "1,2\n", "3,4\n"};
    reply.chunk_pause = std::chrono::milliseconds(20);
    fake.route("GET", "/csv", reply, std::string("csv_format=true"));
    fake.route("GET", "/csv", FakeReply::Text(500, "other query"));
    Result result = Get(fake.base_url() + "/csv?csv_format=true");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "a,b\n1,2\n3,4\n");
    result = Get(fake.base_url() + "/csv?x=1");
    EXPECT_EQ(result.status, 500);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/csv");
    EXPECT_EQ(requests[0].query, "csv_format=true");
    EXPECT_TRUE(requests[0].header("host").has_value());
}

TEST_F(QvnCurlTest, TlsVerifiesAgainstTheTestCaOnly)
{
    TestCertificates certs;
    FakeFabricManager fake(certs.server_options());
    fake.route("GET", "/p", FakeReply::Text(202, "secure"));
    // libcurl's own trust store does not know the throwaway CA.
    EXPECT_EQ(Get(fake.base_url() + "/p").code, CURLE_PEER_FAILED_VERIFICATION);
    qvn::curl_set_ca_file_for_tests(certs.other_ca_file().c_str());
    EXPECT_EQ(Get(fake.base_url() + "/p").code, CURLE_PEER_FAILED_VERIFICATION);
    qvn::curl_set_ca_file_for_tests(certs.ca_file().c_str());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const Result result = Get("https://" + host + ":" + std::to_string(fake.port()) + "/p");
        EXPECT_EQ(result.code, CURLE_OK) << host << ": " << curl_easy_strerror(result.code);
        EXPECT_EQ(result.status, 202);
        EXPECT_EQ(result.body, "secure");
    }
    FakeFabricManager remote(certs.server_options("127.0.0.2"));
    remote.route("GET", "/p", FakeReply::Text(200, "remote"));
    EXPECT_EQ(Get(remote.base_url() + "/p").body, "remote");
}

TEST_F(QvnCurlTest, SilentServerEndsAtTheTransferTimeout)
{
    FakeFabricManager fake;
    fake.route("GET", "/silent", FakeReply::Silent());
    qvn::curl_set_timeouts_for_tests(2000, 300);
    EXPECT_EQ(Get(fake.base_url() + "/silent").code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(QvnCurlTest, FakePostsToACallbackUrl)
{
    FakeFabricManager receiver;
    receiver.route("POST", "/management/key_value", FakeReply::Json(200, "{}"));
    FakeFabricManager fake;
    fake.post(receiver.base_url() + "/management/key_value", R"({"key":"switch_0x1"})");
    ASSERT_TRUE(fake.wait_for_posts(1));
    EXPECT_EQ(fake.posts()[0].status, 200);
    ASSERT_TRUE(receiver.wait_for_requests(1));
    const auto request = receiver.requests()[0];
    EXPECT_EQ(request.body, R"({"key":"switch_0x1"})");
    EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");
}

// Start, stop, list and status: the section a start writes into the remote
// file, what stays out of it and the log, and the refusals.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "adhoc/ad_hoc_fixture.h"
#include "adhoc/zur_ad_hoc_operations.h"
#include "common/zur_ini.h"
#include "common/zur_json.h"
#include "counters/zur_plugin_runner_context.h"

namespace fs = std::filesystem;
using zur::test::HasLog;
using zur::test::ReadFile;
using zur::test::WriteFile;
namespace op = zur::ad_hoc_op;

namespace {

// Drives start, stop, list and status and compares their answers with the remote INI file, the log
// and the context's state. A successful start reserves a collection id and writes a section named
// collection- plus the provider; Start keeps the id in last_id_, and Sections reads the file back.
// Refusals come in two kinds: a false return with a message, where the id stays reserved, and a
// thrown StartRequestRefused, which reserves nothing. The provider libraries are empty files that
// only have to be found by name.
class AdHocOperationsTest : public zur::test::AdHocFixture {
protected:
    // A start names only providers the runner can find.
    void SetUp() override
    {
        AdHocFixture::SetUp();
        for (const char* name : {"other", "a", "b", "p"})
            AddProvider(std::string("lib") + name + "_provider.so");
    }

    // The library a start of the defaults needs (apart: provider "a" would
    // match it too).
    void AddDefaultProvider() { AddProvider("libdiagnostic_data_high_freq_provider.so"); }

    // The remote file's sections as name to key/value map.
    std::map<std::string, std::map<std::string, std::string>> Sections()
    {
        std::map<std::string, std::map<std::string, std::string>> sections;
        json_value_t* ini = zur_read_ini(remote_file_.c_str());
        if (!ini) return sections;
        for (const auto& [name, members] : ini->document.items())
            for (const auto& [key, value] : members.items())
                sections[name][key] = value.get<std::string>();
        json_value_free(ini);
        return sections;
    }

    // The id is kept even when the start fails; it is 0 if start_collection did not set it.
    // StartRequestRefused is not caught here, so tests that expect it call the operation directly.
    std::string Start(const std::string& body, bool expect_ok = true)
    {
        uint64_t id = 0;
        std::string message;
        EXPECT_EQ(op::start_collection(context(), body, id, message), expect_ok) << message;
        last_id_ = id;
        return message;
    }

    uint64_t last_id_ = 0;
};

TEST_F(AdHocOperationsTest, AnEmptyBodyStartsTheDefaultProvider)
{
    AddDefaultProvider();
    MakeContext();
    EXPECT_EQ(Start(""), "Collection created successfully");
    EXPECT_EQ(last_id_, 1u);
    const auto sections = Sections();
    ASSERT_EQ(sections.count("collection-diagnostic_data_high_freq"), 1u);
    // The defaults fit together: 1000 samples, 100000 nsec apart, take 100000000 nsec, the same as
    // the 100000 us of sample-time-us. The data root is the data folder plus the id just given, 1.
    const std::map<std::string, std::string> expected = {
        {"busy-wait-sampling", "false"},
        {"collection-id", "1"},
        {"data-root", data_dir_ + "/1"},
        {"file-write", "true"},
        {"num-iterations", "300"},
        {"provider", "diagnostic_data_high_freq"},
        {"provider.diagnostic-data-num-samples", "1000"},
        {"provider.diagnostic-data-sample-period-nsec", "100000"},
        {"provider.diagnostic-data-timestamp-collection-type", "start_and_end"},
        {"provider.diagnostic-data-timestamp-source", "RTC"},
        {"provider.diagnostic-data-yml-file", "/config/diagnostic_data_configs/all-single-port.yml"},
        {"sample-time-us", "100000"},
    };
    // Empty values are not written back by the INI layer.
    auto written = sections.at("collection-diagnostic_data_high_freq");
    // erase returns the iterator after the removed entry, so the loop header has no step of its
    // own; stepping an erased iterator would be undefined.
    for (auto it = written.begin(); it != written.end();)
        it = it->second.empty() ? written.erase(it) : std::next(it);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(context().getState(1), ZUR_AD_HOC_COLLECTION_INITIALIZED);
}

TEST_F(AdHocOperationsTest, StartBodiesAndTheirAnswers)
{
    AddDefaultProvider();
    MakeContext();
    WriteFile(configs_dir_ + "/ports.yml", "counters:\n");
    struct Case {
        const char* body;
        bool ok;
        std::string message;
    };
    const std::string fail = "Failed to start collection: ";
    // An empty object is accepted as an empty body is. The last key has a space in front and is
    // refused, while a plain so-lib-name is dropped and the start goes on, as
    // ProviderMembersPickTheSection shows.
    const Case cases[] = {
        {"{}", true, "Collection created successfully"},
        {"not json", false, fail + "This API supports only JSON body"},
        {R"({"num-iterations": 5})", false, fail + "This API supports only string values"},
        {R"({"hft-counterset": "missing"})", false, fail + "Could not find HFT config: missing"},
        {R"({"hft-counterset": "ports", "provider.diagnostic-data-yml-file": "/x"})", false,
         fail + "hft-counterset cannot be used with provider.diagnostic-data-yml-file"},
        {R"({"hft-counterset": "../x"})", false,
         fail + "Invalid hft_counterset: path traversal detected: ../x"},
        {R"({"hft-counterset": "ports", "provider": "other"})", false,
         fail + "hft-counterset is only valid with provider == diagnostic_data_high_freq"},
        {R"({"data-root": "/srv/x/"})", false, fail + "data-root outside the ad-hoc data directory"},
        {R"({" so-lib-name": "/tmp/evil.so"})", false, fail + "Failed to create collection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(Start(c.body, c.ok), c.message);
        // A failed start keeps its reserved id.
        EXPECT_EQ(context().getState(last_id_), ZUR_AD_HOC_COLLECTION_INITIALIZED);
    }
    // Bodies that are no start request reserve nothing.
    const uint64_t before = last_id_;
    // A JSON array, a provider with no library and a negative count. id is still 0 after the
    // throw, so no number was handed out.
    for (const char* body : {"[1,2]", R"({"provider": "nosuch"})", R"({"num-iterations": "-1"})"}) {
        uint64_t id = 0;
        std::string message;
        EXPECT_THROW(op::start_collection(context(), body, id, message), op::StartRequestRefused) << body;
        EXPECT_EQ(id, 0u);
    }
    Start(R"({"hft-counterset": "ports"})");
    // The next start gets the number right after the last one, which proves that the three refused
    // bodies used up none.
    EXPECT_EQ(last_id_, before + 1);
    EXPECT_EQ(Sections()["collection-diagnostic_data_high_freq"]["provider.diagnostic-data-yml-file"],
              configs_dir_ + "/ports.yml");
}

TEST_F(AdHocOperationsTest, ProviderMembersPickTheSection)
{
    MakeContext();
    Start(R"({"provider": "other", "so-lib-name": "/tmp/evil.so"})");
    auto sections = Sections();
    ASSERT_EQ(sections.count("collection-other"), 1u);
    // The diagnostic defaults belong to the default provider and are not added for another one.
    EXPECT_EQ(sections["collection-other"].count("provider.diagnostic-data-num-samples"), 0u);
    EXPECT_EQ(sections["collection-other"].count("so-lib-name"), 0u);
    // An empty provider names no provider library: refused, nothing written.
    uint64_t id = 0;
    std::string message;
    EXPECT_THROW(op::start_collection(context(), R"({"provider": ""})", id, message),
                 op::StartRequestRefused);
    // An empty provider is not treated like a missing one: no section of the default provider
    // appears.
    EXPECT_EQ(Sections().count("collection-diagnostic_data_high_freq"), 0u);
}

TEST_F(AdHocOperationsTest, SecretProviderOptionsStayOutOfTheFileAndTheLog)
{
    MakeContext();
    // The five secret members differ in the word their key holds, and Password has a capital, so
    // matching lower case alone would not do. region is the ordinary one that must pass through.
    Start(R"({"provider": "other", "provider.db-Password": "pw-1", "provider.api-token": "tk-2",
              "provider.api-key": "key-3", "provider.passwd": "pw-4", "provider.credential": "cr-5",
              "provider.region": "eu"})");
    // Searched as raw text, so a secret would be found in any place, not just in a parsed value.
    const std::string file = ReadFile(remote_file_);
    for (const char* secret : {"pw-1", "tk-2", "key-3", "pw-4", "cr-5"}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
        EXPECT_FALSE(HasLog(secret)) << secret;
    }
    auto section = Sections()["collection-other"];
    EXPECT_EQ(section["transient-provider-options-required"], "true");
    EXPECT_EQ(section["provider.region"], "eu");
    // Shows that options do reach the log; without it the checks above would also pass if nothing
    // were logged.
    EXPECT_TRUE(HasLog("provider.region=eu"));
    zur_plugin_runner_context_t* plugin = zur_plugin_runner_init_context(nullptr, nullptr);
    // The withheld options are handed to a plugin context with the provider. prefix taken off:
    // provider.api-key arrives as api-key.
    ASSERT_TRUE(context().injectTransientProviderOptions(last_id_, plugin, true));
    EXPECT_STREQ(zur_dict_get(plugin->custom_opts, "db-Password"), "pw-1");
    EXPECT_STREQ(zur_dict_get(plugin->custom_opts, "api-token"), "tk-2");
    EXPECT_STREQ(zur_dict_get(plugin->custom_opts, "api-key"), "key-3");
    zur_plugin_runner_destroy_context(plugin);
}

TEST_F(AdHocOperationsTest, DataRootsListedByTheOperatorAreAccepted)
{
    setenv("ZUR_AD_HOC_DATA_ROOT_DIRS", (root_ + "/extra").c_str(), 1);
    MakeContext();
    fs::create_directories(root_ + "/extra");
    // The root ends in a slash, yet the id is joined with one slash only: extra/ becomes extra/1.
    Start(R"({"provider": "p", "data-root": ")" + root_ + R"(/extra/"})");
    EXPECT_EQ(Sections()["collection-p"]["data-root"], root_ + "/extra/1");
}

TEST_F(AdHocOperationsTest, StartBeforeTheFileIsRegisteredIsNotReady)
{
    AddDefaultProvider();
    // Removed before the context is made, so the context starts without a remote file. The start
    // is refused, but its id is reserved all the same.
    fs::remove(remote_file_);
    MakeContext();
    EXPECT_EQ(
        Start("", false),
        "Failed to start collection: Not ready to start new collection. This is expected to happen when the "
        "collection process is initializing. Please try again later. If the problem persists, verify "
        "configuration (size == 0)");
    EXPECT_EQ(context().getState(last_id_), ZUR_AD_HOC_COLLECTION_INITIALIZED);
}

TEST_F(AdHocOperationsTest, StopListAndStatus)
{
    fs::create_directories(data_dir_ + "/3");
    fs::create_directories(data_dir_ + "/12");
    fs::create_directories(data_dir_ + "/tmp");
    MakeContext();
    // New ids follow the highest numbered folder, 12, so these two starts get 13 and 14. The
    // folder tmp is no number and plays no part.
    Start(R"({"provider": "a"})");
    Start(R"({"provider": "b"})");
    EXPECT_TRUE(op::stop_collection(context(), "a"));
    EXPECT_EQ(Sections().count("collection-a"), 0u);
    EXPECT_EQ(Sections().count("collection-b"), 1u);
    EXPECT_TRUE(op::stop_collection(context(), "none"));
    EXPECT_TRUE(context().runner()->files[1].forced_change.load());
    // Without a name every section goes: the file is left empty, not removed.
    EXPECT_TRUE(op::stop_collection(context()));
    EXPECT_EQ(fs::file_size(remote_file_), 0u);

    EXPECT_EQ(op::list_collections(context()), (std::set<uint64_t>{3, 12}));
    op::StatusMap states;
    ASSERT_TRUE(op::get_status(context(), true, 0, states));
    // The four are 3 and 12 from their folders and 13 and 14 from the starts; the listing above
    // has the first two only.
    EXPECT_EQ(states.size(), 4u);
    states.clear();
    ASSERT_TRUE(op::get_status(context(), false, 13, states));
    EXPECT_EQ(states, (op::StatusMap{{13, ZUR_AD_HOC_COLLECTION_INITIALIZED}}));
    try {
        op::get_status(context(), false, 77, states);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Collection ID 77 not found");
    }
}

} // namespace

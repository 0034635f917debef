// Data set files through the exporter in a temporary folder: content from
// body and parameters, create, replace, delete and print with their HTTP
// errors, the two listings (the JSON one read back by Python) and the
// folder listing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/shell_output.h"

namespace {

namespace fs = std::filesystem;
using zur::prometheus::DataSetName;
using zur::prometheus::DataSetType;
using Status = boost::beast::http::status;

std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExporterDataSets : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::path(::testing::TempDir()) / ("data_sets_" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const char* dir : {"cset", "fset", "xcset"})
            fs::create_directories(root / dir);
        ASSERT_TRUE(exporter.setCsetDir((root / "cset").string()));
        ASSERT_TRUE(exporter.setFsetDir((root / "fset").string()));
        ASSERT_TRUE(exporter.setExtendedCounterSetDir((root / "xcset").string()));
    }
    void TearDown() override { fs::remove_all(root); }

    // The status of the HTTP error that the call throws, or 200.
    template <typename F> Status StatusOf(F&& call, std::string* message = nullptr)
    {
        try {
            call();
        } catch (const yrn::http::GenericError& e) {
            if (message) *message = e.what();
            return e.status();
        }
        return Status::ok;
    }

    fs::path root;
    PrometheusExporter exporter{nullptr, false};
};

TEST_F(ExporterDataSets, ContentFromBodyAndParameters)
{
    std::ostringstream out;
    exporter.createDataSetFile(DataSetName("names"), DataSetType::cset, {{"port_rcv", ""}, {"port_xmit", ""}},
                               "", out);
    EXPECT_EQ(out.str(), "Successfully created cset file: names");
    EXPECT_EQ(Read(root / "cset" / "names.cset"), "port_rcv\nport_xmit\n");

    exporter.createDataSetFile(DataSetName("mixed"), DataSetType::fset, {{"", "dropped"}, {"a", "b"}},
                               "line one", out);
    EXPECT_EQ(Read(root / "fset" / "mixed.fset"), "line one\na=b\n");

    std::string message;
    EXPECT_EQ(
        StatusOf([&] { exporter.createDataSetFile(DataSetName("empty"), DataSetType::cset, {}, "", out); },
                 &message),
        Status::bad_request);
    EXPECT_EQ(message, "Missing content to be added as the data set lines");
    EXPECT_FALSE(fs::exists(root / "cset" / "empty.cset"));
}

TEST_F(ExporterDataSets, CreateReplaceDeletePrintStatuses)
{
    std::ostringstream out;
    const DataSetName name("ports");
    exporter.createDataSetFile(name, DataSetType::xcset, {}, "a\nb", out);
    EXPECT_EQ(StatusOf([&] { exporter.createDataSetFile(name, DataSetType::xcset, {}, "c", out); }),
              Status::conflict);
    EXPECT_EQ(Read(root / "xcset" / "ports.xcset"), "a\nb\n"); // untouched

    std::ostringstream printed;
    exporter.printDataSetFile(name, DataSetType::xcset, printed);
    EXPECT_EQ(printed.str(), "a\nb\n");

    std::ostringstream updated;
    exporter.updateDataSetFile(name, DataSetType::xcset, {{"c", "1"}}, "", updated);
    EXPECT_EQ(updated.str(), "Successfully updated xcset file: ports");
    EXPECT_EQ(Read(root / "xcset" / "ports.xcset"), "c=1\n");

    const DataSetName missing("missing");
    EXPECT_EQ(StatusOf([&] { exporter.updateDataSetFile(missing, DataSetType::cset, {}, "x", out); }),
              Status::not_found);
    EXPECT_FALSE(fs::exists(root / "cset" / "missing.cset"));
    EXPECT_EQ(StatusOf([&] { exporter.printDataSetFile(missing, DataSetType::cset, out); }),
              Status::not_found);
    EXPECT_EQ(StatusOf([&] { exporter.deleteDataSetFile(missing, DataSetType::cset, out); }),
              Status::not_found);

    std::ostringstream deleted;
    exporter.deleteDataSetFile(name, DataSetType::xcset, deleted);
    EXPECT_EQ(deleted.str(), "");
    EXPECT_FALSE(fs::exists(root / "xcset" / "ports.xcset"));

    // A folder that cannot be written: 500.
    ASSERT_TRUE(exporter.setShadowDir("/proc/no_such_shadow"));
    EXPECT_EQ(
        StatusOf([&] { exporter.createDataSetFile(DataSetName("x"), DataSetType::cset, {}, "a", out); }),
        Status::internal_server_error);
}

TEST_F(ExporterDataSets, ListingsAndFolderListing)
{
    using Info = zur::data::DataSetFileManager::FileInfo;
    EXPECT_EQ(exporter.serializeFileInfoToText({}), "");
    EXPECT_EQ(exporter.serializeFileInfoToJson({}), "{}");
    const std::vector<Info> plain = {{DataSetType::cset, "/a/b.cset", "0123"},
                                     {DataSetType::fset, "/a/c.fset", "4567"}};
    EXPECT_EQ(exporter.serializeFileInfoToText(plain), "/a/b.cset\t0123\n/a/c.fset\t4567");
    EXPECT_EQ(exporter.serializeFileInfoToJson(plain), "{\"/a/b.cset\": \"0123\",\"/a/c.fset\": \"4567\"}");

    // A folder holding a quote and a backslash still gives a valid document.
    const fs::path odd = root / "odd \"q\" \\dir";
    fs::create_directories(odd);
    ASSERT_TRUE(exporter.setCsetDir(odd.string()));
    std::ostringstream out;
    exporter.createDataSetFile(DataSetName("one"), DataSetType::cset, {}, "x", out);
    const std::string json =
        exporter.serializeFileInfoToJson(exporter.counterSetStorage().fileManager.listAllSetFiles());
    const fs::path jsonFile = root / "listing.json";
    std::ofstream(jsonFile) << json;
    const std::string keys = zur::test::ShellOutput(
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(list(d)[0])' '" +
        jsonFile.string() + "'");
    EXPECT_EQ(keys, (odd / "one.cset").string() + "\n") << json;

    std::ofstream(root / "cset" / "b.cset") << "x\n";
    std::ofstream(root / "cset" / "c.txt") << "x\n";
    fs::create_directories(root / "cset" / "sub.cset");
    std::list<std::string> csets = PrometheusExporter::getListOfFiles((root / "cset").string(), ".cset");
    EXPECT_EQ(csets, (std::list<std::string>{(root / "cset" / "b.cset").string()}));
    EXPECT_EQ(PrometheusExporter::getListOfFiles((root / "cset").string(), "*").size(), 2u);
    EXPECT_THROW(PrometheusExporter::getListOfFiles((root / "none").string(), "*"), fs::filesystem_error);
}

// The storage tells of every set-file read; the exporter counts them.
TEST_F(ExporterDataSets, SetFileReadsReachTheStatistics)
{
    using Kind = zur::data::CounterSetStorage::SetFileKind;
    const auto& observer = exporter.counterSetStorage().fileReadObserver;
    ASSERT_TRUE(observer);
    observer(Kind::cset, true, 10);
    observer(Kind::fset, false, 30);
    observer(Kind::fset, true, 10);
    const PrometheusStatistics& stats = *exporter.statistics();
    EXPECT_EQ(stats.fileReads, 3u);
    EXPECT_EQ(stats.csetReads, 1u);
    EXPECT_EQ(stats.csetReadFails, 0u);
    EXPECT_EQ(stats.fsetReads, 2u);
    EXPECT_EQ(stats.fsetReadFails, 1u);
}

} // namespace

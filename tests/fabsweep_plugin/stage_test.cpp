// The stage base against the tool's stand-in: summary and files lines,
// result analysis, last error, line counting, directory listing, file copy
// and the LID check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fabsweep_host/fabsweep_host.h"
#include "fabsweep_plugin/host/csv_out.h"
#include "fabsweep_plugin/stage.h"

namespace {

using fake_fabsweep::Finding;
using fake_fabsweep::record;
using fake_fabsweep::script;

// Checks the bookkeeping that a plug-in inherits and the free helpers beside it by comparing whole
// output strings. A test sets replies in script(), calls the stage or a helper, then reads
// record() for the screen, log and CSV traffic. StageBase ties a do-nothing plug-in to a CSV
// object and a findings limit, while StageFiles gives its tests a temporary directory. Both
// fixtures call Reset() first because script() and record() are shared by the tests. Clearing
// record() between cases leaves script() and the stage's counters as they were, so the loops
// compare against a saved count.
class TestPlugin : public Plugin {
public:
    // The name "Test Stage" comes back in the summary line and in the CSV error tables, so the
    // expected strings depend on it.
    explicit TestPlugin(FabProbe* probe) : Plugin("Test Stage", probe, "a test stage") {}
    int Prepare() override { return 0; }
    int RetrieveInfo() override { return 0; }
    int RunCheck() override { return 0; }
    int Init() override { return 0; }
    int HandleOption(const std::string&, const std::string&) override { return 1; }
};

class StageBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_fabsweep::Reset();
        // The stage gets pointers to fixture members, so a test that assigns limit_ changes the
        // limit of the existing stage.
        stage_.p_csv_out = &csv_;
        stage_.p_max_findings = &limit_;
    }

    // Turns plain findings into the pointer list the stage takes. The objects are heap-allocated,
    // and the tests expect the list to be empty after Analyze.
    list_p_fabric_general_err Findings(const std::vector<Finding>& findings)
    {
        list_p_fabric_general_err list;
        for (const Finding& f : findings) {
            auto* e = new FabricErrGeneral();
            e->level = f.level;
            e->description = f.description;
            e->dump_csv_only = f.dump_csv_only;
            list.push_back(e);
        }
        return list;
    }

    // Passes the stage's own counters, which is why num_errors and num_warnings grow from call to
    // call. With no findings, rc 0 gives a success line and rc 1 a warning line; rc 7 is reported
    // as a failed check.
    int Analyze(list_p_fabric_general_err& list, int rc = 0)
    {
        return stage_.AnalyzeCheckResults(list, "Some check", rc, 1, stage_.num_errors, stage_.num_warnings,
                                          false);
    }

    FabProbe probe_;
    CSVOut csv_;
    uint32_t limit_ = 2;
    // Declared last, so it is destroyed before the probe, CSV object and limit it was given
    // pointers to.
    TestPlugin stage_{&probe_};
};

TEST_F(StageBase, SummaryAndFilesLines)
{
    char want[128];
    // A stage that has not run shows NA and leaves both count columns blank, padded to 10
    // characters.
    snprintf(want, sizeof want, "%-35s %-10s %-10s %s", "Test Stage", "", "", "NA");
    EXPECT_EQ(stage_.GetSummaryLine(), want);
    stage_.MarkStage(false);
    EXPECT_TRUE(stage_.IsSkipped());
    snprintf(want, sizeof want, "%-35s %-10s %-10s %s", "Test Stage", "", "", "Skipped");
    EXPECT_EQ(stage_.GetSummaryLine(), want);
    stage_.status = STAGE_RUN;
    stage_.num_warnings = 3;
    stage_.num_errors = 1;
    // Warnings come before errors: 3, then 1. No status word follows once the stage has run.
    EXPECT_EQ(stage_.GetSummaryLine(), "Test Stage                          3          1         ");

    stage_.AddGeneratedFileName("Network data", "/tmp/x.csv");
    stage_.AddGeneratedFileName("Other", "y");
    char line1[128], line2[128];
    snprintf(line1, sizeof line1, "-I- %-35s : %s\n", "Network data", "/tmp/x.csv");
    snprintf(line2, sizeof line2, "-I- %-35s : %s\n", "Other", "y");
    // File lines keep the order in which the names were added.
    EXPECT_EQ(stage_.GetFilesLine(), std::string(line1) + line2);
    EXPECT_EQ(Stage::max_spaces_fabric_summary, 24);
}

TEST_F(StageBase, SampleRateSettingIsReadOncePerProcess)
{
    TestPlugin second(&probe_);
    // An upper bound, not an exact count: stage_ is constructed before SetUp calls Reset(), so a
    // read made by its constructor may precede the record seen here.
    EXPECT_LE(record().env_reads["ZUR_EXPORT_API_DEFAULT_MULTIRATE_SAMPLE"], 1);
    EXPECT_EQ(second.sample_rate, 1);
}

TEST_F(StageBase, SuccessfulCheckWritesOnlyItsLine)
{
    list_p_fabric_general_err none;
    EXPECT_EQ(Analyze(none), 0);
    EXPECT_EQ(record().screen, "-I- Some check finished successfully\n\n");
    EXPECT_EQ(record().log, record().screen);
    script().suppress_info = true;
    // Clears only what was recorded; suppress_info stays set for the next call.
    record() = {};
    EXPECT_EQ(Analyze(none), 0);
    EXPECT_EQ(record().screen, "");
}

TEST_F(StageBase, ErrorsBeyondTheLimitGoToTheLogOrTheCsvOnly)
{
    struct Case {
        bool csv_only;
        std::string log_tail;
        bool hint;
    };
    // With a limit of 2, both cases show e1 and e2 on the screen. In the first, e3 to e5 go on to
    // the log; in the second they are marked for the CSV alone, so a hint stands in for them in
    // both outputs.
    for (const Case& c : {Case{false, "-E- e3\n-E- e4\n-E- e5\n", false}, Case{true, "", true}}) {
        record() = {};
        std::vector<Finding> five;
        for (int i = 1; i <= 5; ++i) {
            five.push_back({3, "e" + std::to_string(i), i > 2 && c.csv_only});
        }
        auto list = Findings(five);
        // The stage is shared by both cases, so its count runs 0, 5, 10 and only the difference is
        // checked.
        uint32_t before = stage_.num_errors;
        EXPECT_EQ(Analyze(list), 0);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(stage_.num_errors, before + 5);
        std::string hint = c.hint ? "-I- All other errors can be found in fabsweep2.db_csv\n" : "";
        EXPECT_EQ(record().screen, "-E- Some check finished with errors\n-E- e1\n-E- e2\n" + hint + "\n");
        EXPECT_EQ(record().log,
                  "-E- Some check finished with errors\n-E- e1\n-E- e2\n" + c.log_tail + hint + "\n");
        // The CSV gets one table for level 3 holding all 5 errors, whatever the limit kept off the
        // screen. The assertion stops the test before [0] is read from an empty vector.
        ASSERT_EQ(record().csv_error_tables.size(), 1u);
        EXPECT_EQ(record().csv_error_tables[0].level, 3);
        EXPECT_EQ(record().csv_error_tables[0].count, 5u);
        EXPECT_EQ(record().csv_error_tables[0].stage_name, "Test Stage");
    }
}

TEST_F(StageBase, WarningsUnderLimits)
{
    struct Case {
        uint32_t limit;
        std::vector<Finding> warnings;
        std::string screen;
    };
    // The hint says "All" when no warning was listed and "All other" when some were. Limit 0 lists
    // none, and limit 1 lists w1 and hints at w2. Limit 5 lists both, level 1 counting as a
    // warning like level 2. A finding marked for the CSV alone is not listed even when the limit
    // has room.
    const Case cases[] = {
        {0,
         {{2, "w1"}, {2, "w2"}},
         "-W- Some check finished with warnings\n-I- All warnings can be found in fabsweep2.db_csv\n\n"},
        {1,
         {{2, "w1"}, {2, "w2"}},
         "-W- Some check finished with warnings\n-W- w1\n-I- All other warnings can be found in "
         "fabsweep2.db_csv\n\n"},
        {5, {{2, "w1"}, {1, "w2"}}, "-W- Some check finished with warnings\n-W- w1\n-W- w2\n\n"},
        {5,
         {{2, "w1", true}},
         "-W- Some check finished with warnings\n-I- All warnings can be found in fabsweep2.db_csv\n\n"},
    };
    for (const Case& c : cases) {
        record() = {};
        // Takes effect at once through the pointer set in SetUp.
        limit_ = c.limit;
        auto list = Findings(c.warnings);
        uint32_t before = stage_.num_warnings;
        EXPECT_EQ(Analyze(list), 0);
        EXPECT_EQ(record().screen, c.screen) << c.limit;
        EXPECT_EQ(stage_.num_warnings, before + c.warnings.size());
    }
    // A problem code with no findings is a warning of the check.
    record() = {};
    list_p_fabric_general_err none;
    EXPECT_EQ(Analyze(none, 1), 0);
    EXPECT_EQ(record().screen, "-W- Some check finished with warnings\n\n");
}

TEST_F(StageBase, FailedCheckAndPendingMadError)
{
    auto list = Findings({{3, "not listed"}});
    // A failed check returns 1 and counts one error for itself. The finding is neither printed nor
    // counted, yet the list is still emptied.
    EXPECT_EQ(Analyze(list, 7), 1);
    EXPECT_EQ(record().screen, "-E- Some check failed, err=Unknown\n\n");
    EXPECT_EQ(stage_.num_errors, 1u);
    EXPECT_TRUE(list.empty());

    record() = {};
    script().mad_last_error = "timeout";
    list_p_fabric_general_err none;
    // A MAD error left pending does not change the result of a successful check: 0 is returned and
    // the success line stays, but an error line follows and num_errors goes from 1 to 2.
    EXPECT_EQ(Analyze(none), 0);
    EXPECT_EQ(record().screen,
              "-I- Some check finished successfully\n-E- Some check failed, MAD err=timeout\n\n");
    EXPECT_EQ(stage_.num_errors, 2u);
    // Reporting consumes the pending text, so the next check does not report it again.
    EXPECT_EQ(script().mad_last_error, "");
}

TEST_F(StageBase, LastErrorIsCutAt3839Characters)
{
    EXPECT_STREQ(stage_.GetLastError(), "Unknown");
    std::string exact(3839, 'a');
    stage_.SetLastError("%s", exact.c_str());
    // Exactly 3839 characters still fit, so no marker is added.
    EXPECT_EQ(stage_.last_error, exact);
    std::string longer(5000, 'b');
    stage_.SetLastError("%s", longer.c_str());
    // The marker comes on top of the 3839 characters kept, so the stored text is longer than the
    // limit: 3839 + 22 = 3861.
    EXPECT_EQ(stage_.last_error, std::string(3839, 'b') + "\n-E- Message truncated");
    stage_.SetLastError("x=%d", 5);
    // A new message replaces the old one, marker included.
    EXPECT_STREQ(stage_.GetLastError(), "x=5");
}

TEST_F(StageBase, CountsErrorAndWarningLinesOfAnyLength)
{
    // Long lines must be counted as one line each. The 5000 x's have no prefix and add nothing,
    // the warning of over 4200 characters counts once, and lower-case "-w-" does not match. That
    // leaves 2 errors and 1 warning.
    stage_.ParseVorelOutput("-E- first\n" + std::string(5000, 'x') + "\n-E- second\n-W- " +
                            std::string(4200, 'w') + "\nplain\n-w- not a warning\n");
    EXPECT_EQ(stage_.num_errors, 2u);
    EXPECT_EQ(stage_.num_warnings, 1u);
}

class StageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_fabsweep::Reset();
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/swnet_stage_XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    void Touch(const std::string& name, const std::string& text = "")
    {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the test goes on.
        std::ofstream(dir_ + "/" + name) << text;
    }
    std::string dir_;
};

TEST_F(StageFiles, ListsFilesByLastExtension)
{
    for (const char* name : {"a.csv", "a.csv.gz", "csv", "b.txt"}) {
        Touch(name);
    }
    // Only the part from the last dot counts: "a.csv.gz" ends in .gz and "csv" has no dot, so
    // neither matches.
    EXPECT_EQ(get_dir_files(dir_, {".csv"}), std::vector<std::string>{"a.csv"});
    auto both = get_dir_files(dir_, {".csv", ".txt"});
    // Directory order is unspecified, so the result is sorted before comparing.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"a.csv", "b.txt"}));
    EXPECT_TRUE(get_dir_files(dir_ + "/missing", {".csv"}).empty());
}

TEST_F(StageFiles, CopyReportsEveryFailure)
{
    Touch("src", std::string(100000, 'z'));
    const std::string src = dir_ + "/src", dst = dir_ + "/dst";
    // Starts non-empty to show that a successful copy clears the text.
    std::string err = "stale";
    EXPECT_EQ(copy_file(src, dst, err), 0);
    EXPECT_EQ(err, "");
    std::ifstream copied(dst);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), std::string(100000, 'z'));

    EXPECT_EQ(copy_file(dir_ + "/none", dst, err), 1);
    EXPECT_EQ(err, "Unable to open file " + dir_ + "/none");
    // The next two cases fail at the destination in different ways: first OpenFile reports an
    // error, then it reports success but leaves the stream closed. Each setting is undone before
    // the next case, so one cause acts at a time.
    script().open_file_rc = 1;
    EXPECT_EQ(copy_file(src, dst, err), 1);
    EXPECT_EQ(err, "IBFabric::OpenFile failure." + dst);
    script().open_file_rc = 0;
    script().open_file_leaves_closed = true;
    EXPECT_EQ(copy_file(src, dst, err), 1);
    EXPECT_EQ(err, "Unable to open file " + dst);
    script().open_file_leaves_closed = false;
    // A full disk: a partial copy is no success.
    EXPECT_EQ(copy_file(src, "/dev/full", err), 1);
    EXPECT_EQ(err, "Unable to write file /dev/full");
}

TEST_F(StageFiles, LidCheckByLocalPortState)
{
    FabProbe probe;
    struct Case {
        uint8_t state;
        bool can_send;
        std::string screen;
    };
    const Case cases[] = {{2, false, "-I- The Local link is in INIT state\n"},
                          {3, false, "-I- The Local link is in ARM state\n"},
                          {1, false, "-I- The Local link is in DOWN state\n"},
                          {4, true, ""}};
    for (const Case& c : cases) {
        record() = {};
        script().port_state = c.state;
        // Starts as the opposite of the expected value, so the check passes only if the function
        // writes it. Not being able to send is still a return of 0.
        bool can_send = !c.can_send;
        EXPECT_EQ(check_if_can_send_mads_by_lid(&probe, can_send), 0);
        EXPECT_EQ(can_send, c.can_send);
        EXPECT_EQ(record().screen, c.screen);
    }
    record() = {};
    // The port state is still 4 from the last case, which prints nothing, so the two flag messages
    // are the whole output.
    found_lids_errors = found_links_errors = true;
    bool can_send = false;
    EXPECT_EQ(check_if_can_send_mads_by_lid(&probe, can_send), 0);
    // These flags are globals that outlive the test, so they are reset before the next call.
    found_lids_errors = found_links_errors = false;
    EXPECT_EQ(record().screen, "-I- Lids Check failed, no response for some MADs can occurred\n"
                               "-I- Links Check failed, no response for some MADs can occurred\n");
    record() = {};
    script().port_state_rc = 1;
    script().probe_last_error = "no port";
    // Only a failed port query returns 1, and the probe's own text is printed without a newline.
    EXPECT_EQ(check_if_can_send_mads_by_lid(&probe, can_send), 1);
    EXPECT_EQ(record().screen, "-E- no port");
}

} // namespace

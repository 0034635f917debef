// The switch and PCI field tables against a golden written independently
// from the records' documented offsets (field_tables_golden.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fabprobe/direct_csv/field_tables.h"

namespace {

using namespace zur::direct_csv;

// Writes one line per row as table, name, offset, type and size. The text is compared whole with
// the script's output, so a change of format has to be made on both sides.
std::string Dump(const char* table, FieldTable rows)
{
    std::string out;
    for (size_t i = 0; i < rows.count; ++i) {
        const counter_data& r = rows.rows[i];
        // Descriptions are not part of the dumped line, so they are checked here.
        EXPECT_STREQ(r.description, "") << r.name;
        out += std::string(table) + "," + r.name + "," + std::to_string(r.offset) + "," +
               std::to_string(r.type) + "," + std::to_string(r.size) + "\n";
    }
    return out;
}

// Returns what the script prints. The quotes let the source path contain blanks, and a failed
// popen gives a text that no dump can equal.
std::string RunGolden()
{
    const std::string command = std::string("/usr/bin/python3 '") + ZUR_TEST_SOURCE_DIR
                                "/tests/fabprobe/direct_csv/field_tables_golden.py'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "<popen failed>";
    std::string out;
    char buffer[4096];
    size_t n;
    // Output longer than the buffer arrives in pieces, and the buffer is not terminated, so
    // exactly n bytes are appended each time.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    // The exit status catches a script that fails after printing.
    EXPECT_EQ(pclose(pipe), 0);
    return out;
}

TEST(DirectCsvFieldTablesTest, LayoutsMatchTheGolden)
{
    // The tables are joined in the order the script prints them; reordering them here alone breaks
    // the comparison.
    const std::string built = Dump("temperature", getSwitchTemperatureMeta()) +
                              Dump("fan", getSwitchFanMeta()) + Dump("power", getSwitchPowerMeta()) +
                              Dump("power_supplies", getSwitchPowerSuppliesMeta()) +
                              Dump("total_power_managed", getSwitchTotalPowerManagedMeta()) +
                              Dump("general", getSwitchGeneralMeta()) +
                              Dump("network", getSwitchNetworkMeta()) + Dump("pci", getPciInfoMeta());
    EXPECT_EQ(built, RunGolden());
}

TEST(DirectCsvFieldTablesTest, CountsAndOrder)
{
    const FieldTable general = getSwitchGeneralMeta();
    // A fatal check, because the lines after it index into the rows.
    ASSERT_EQ(general.count, 24u);
    EXPECT_STREQ(general.rows[0].name, "timestamp");
    EXPECT_STREQ(general.rows[1].name, "node_guid");

    const FieldTable pci = getPciInfoMeta();
    ASSERT_EQ(pci.count, 151u);
    // Index 150 is the last of the 151 rows, so a row inserted or lost earlier shifts it.
    EXPECT_STREQ(pci.rows[150].name, "fatal_err_msg_sent");
    EXPECT_EQ(pci.rows[150].offset, 605u);

    const FieldTable psu = getSwitchPowerSuppliesMeta();
    ASSERT_EQ(psu.count, 13u);
    EXPECT_STREQ(psu.rows[3].name, "serial_number_psu");
    // Rows need not follow their offsets: the serial number at 27 comes before ac_status at 17.
    EXPECT_EQ(psu.rows[3].offset, 27u);
    EXPECT_STREQ(psu.rows[4].name, "ac_status");
    EXPECT_EQ(psu.rows[4].offset, 17u);

    EXPECT_EQ(getSwitchTemperatureMeta().count, 6u);
    EXPECT_EQ(getSwitchFanMeta().count, 6u);
    EXPECT_EQ(getSwitchPowerMeta().count, 11u);
    EXPECT_EQ(getSwitchTotalPowerManagedMeta().count, 3u);
    EXPECT_EQ(getSwitchNetworkMeta().count, 6u);
}

} // namespace

// What the staged plug-in and the MAD layout library export, need and bind.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "packets/layout_registry.h"

extern "C" const layout_registry_entry mad_layouts_layout_registry[];
extern "C" const unsigned int mad_layouts_layout_registry_len;
extern "C" const layout_registry_entry swnet_pages_layout_registry[];
extern "C" const unsigned int swnet_pages_layout_registry_len;
extern "C" const layout_registry_entry swnet_registers_layout_registry[];
extern "C" const unsigned int swnet_registers_layout_registry_len;

namespace {

const std::string kPlugin = std::string(ZUR_TEST_STAGE_DIR) + "/lib/libfabsweep_swnet_plugin.so";
const std::string kMadLibrary = std::string(ZUR_TEST_BUILD_DIR) + "/src/packets/libzur_mad_layouts.a";

std::string Shell(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

std::set<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::set<std::string> words;
    for (std::string w; in >> w;) {
        words.insert(w);
    }
    return words;
}

TEST(PluginSymbols, ExportsOnlyItsEntryPointsRuntimeAndPages)
{
    std::set<std::string> want = {"create", "destroy", "found_lids_errors", "found_links_errors"};
    for (const char* f : {"push_bits_to_buff",
                          "pop_bits_from_buff",
                          "push_integer_to_buff",
                          "pop_integer_from_buff",
                          "push_bits_to_buff_le",
                          "pop_bits_from_buff_le",
                          "push_integer_to_buff_le",
                          "pop_integer_from_buff_le",
                          "calc_array_field_address",
                          "push_to_buf",
                          "pop_from_buf",
                          "push_to_buf_le",
                          "pop_from_buf_le",
                          "add_indentation",
                          "print_raw",
                          "db_find_node",
                          "db_find_field",
                          "db_get_node_attr",
                          "db_get_field_attr",
                          "db_get_field_enum_name",
                          "db_get_field_enum_val"}) {
        want.insert(std::string("rgd2c_") + f);
    }
    // The five of every register page layout.
    for (unsigned i = 0; i < swnet_pages_layout_registry_len; ++i) {
        for (const char* e : {"pack", "unpack", "print", "size", "dump"}) {
            want.insert(std::string(swnet_pages_layout_registry[i].name) + "_" + e);
        }
    }
    // And of every access-register layout.
    for (unsigned i = 0; i < swnet_registers_layout_registry_len; ++i) {
        for (const char* e : {"pack", "unpack", "print", "size", "dump"}) {
            want.insert(std::string(swnet_registers_layout_registry[i].name) + "_" + e);
        }
    }
    EXPECT_EQ(swnet_registers_layout_registry_len, 29u + 21u + 18u + 21u);
    EXPECT_EQ(want.size(), 25u + 5 * (swnet_pages_layout_registry_len + swnet_registers_layout_registry_len));
    EXPECT_EQ(Words(Shell("nm -D --defined-only " + kPlugin + " | awk '{print $3}'")), want);
}

TEST(PluginSymbols, LeavesOnlyTheToolsAndSystemNamesUndefined)
{
    const std::string undefined =
        Shell("nm -D --undefined-only " + kPlugin + " | awk '{print $2}' | c++filt");
    std::istringstream in(undefined);
    for (std::string name; std::getline(in, name);) {
        // Plain C names are the system library's (the sanitizer's interceptors
        // leave them unversioned); every name of the tool is C++.
        bool plain_c = name.find_first_of("(: ") == std::string::npos;
        bool standard = false;
        for (const char* prefix : {"std::", "VTT for std::", "vtable for std::", "typeinfo for std::"}) {
            standard = standard || name.rfind(prefix, 0) == 0;
        }
        bool system = plain_c || standard || name.find('@') != std::string::npos ||
                      name.rfind("_ITM_", 0) == 0 || name.rfind("operator ", 0) == 0 ||
                      name.rfind("vtable for __cxxabiv1", 0) == 0;
        bool tool = false;
        for (const char* t :
             {"dump_to_screen(", "dump_to_log_file(", "should_suppress_log_info(", "get_int_from_env(",
              "DumpCSVFabricErrorListTable(", "CleanFabricErrorsList(",
              "MadFetcher::", "MadFetcherVSSwitchNetworkInfo::", "VorelExtendedInfo::", "Oblin::", "CSVOut::",
              "FabProbe::", "IBFabric::", "typeinfo for MadFetcher", "typeinfo for FabricErrGeneral"}) {
            tool = tool || name.rfind(t, 0) == 0;
        }
        EXPECT_TRUE(system || tool) << name;
    }
}

TEST(PluginSymbols, NeedsInikitAndNoTestLibrary)
{
    const std::string dynamic = Shell("readelf -d " + kPlugin);
    EXPECT_NE(dynamic.find("[libinikit.so.1]"), std::string::npos);
    EXPECT_EQ(dynamic.find("fake"), std::string::npos);
    // Calls bind to the plug-in's own code; the two flags resolve through
    // the dynamic table, to the tool's where it defines them.
    const std::string relocs = Shell("readelf -rW " + kPlugin);
    EXPECT_NE(relocs.find("GLOB_DAT"), std::string::npos);
    for (const char* flag : {"found_lids_errors", "found_links_errors"}) {
        EXPECT_NE(relocs.find(flag), std::string::npos) << flag;
    }
    EXPECT_EQ(relocs.find("rgd2c_"), std::string::npos);
    EXPECT_EQ(relocs.find("hst_link_ib_enabled"), std::string::npos);
}

TEST(MadLayoutLibrary, FiveUnmangledFunctionsPerLayout)
{
    std::set<std::string> want;
    for (unsigned i = 0; i < mad_layouts_layout_registry_len; ++i) {
        for (const char* e : {"pack", "unpack", "print", "size", "dump"}) {
            want.insert(std::string(mad_layouts_layout_registry[i].name) + "_" + e);
        }
    }
    EXPECT_EQ(Words(Shell("nm --defined-only --extern-only " + kMadLibrary +
                          " 2>/dev/null | awk 'NF == 3 && $2 == \"T\" {print $3}'")),
              want);
}

} // namespace

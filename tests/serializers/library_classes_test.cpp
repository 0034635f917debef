// The exported classes as a program linked against the staged libzur_api
// (and nothing else) uses them: constructing one needs the library's
// vtable, a cast or a catch its type information.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "data/zur_data_object.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"
#include "metrics/zur_symbol_table.h"
#include "serializers/zur_elk_serializer.h"
#include "serializers/zur_influx_serializer.h"

namespace {

using namespace zur::data;

// A page with nothing behind its header.
std::vector<uint64_t> EmptyPage()
{
    // Allocating uint64_t words rather than bytes gives the header struct eight-byte alignment.
    // 1024 / 8 makes 128 words, all zero, so header fields not set below read as zero.
    std::vector<uint64_t> words(1024 / sizeof(uint64_t), 0);
    auto* page = reinterpret_cast<zur_data_page_t*>(words.data());
    page->page_size = 1024;
    // The fill level ends where the header does, so a serializer walking the page finds no record
    // and returns empty text.
    page->filled_bytes = 720;
    return words;
}

// Builds a schema with one type, then uses both serializers first through base pointers and then
// through their own methods. The type definition comes out of the type system, which therefore has
// to live until the last serializer call.
TEST(LibraryClassesTest, SerializersThroughTheirInterface)
{
    zur_type_system_t* types = zur_create_type_system();
    uint8_t index = 0;
    zur_schema_t* schema = zur_type_system_add_schema(types, "prov", 0x00000501, &index);
    // One uint32_t at offset 0, so the four bytes of the variable record further down make up a
    // complete event.
    const zur_type_field_info_t fields[] = {{"total", "", "uint32_t", 0, 1}};
    uint8_t type_index = 0;
    zur_schema_add_type(schema, "ev", fields, 1, &type_index);
    const zur_type_definition_t* type = zur_schema_find_type_definition(schema, "ev");
    ASSERT_NE(type, nullptr);

    ElkSerializer elk;
    InfluxSerializer influx;
    auto words = EmptyPage();
    const auto* page = reinterpret_cast<const zur_data_page_t*>(words.data());
    // Storing both addresses as Serializer* sends the calls through the base interface, so each
    // object's vtable has to lead to the right override.
    for (Serializer* serializer : std::vector<Serializer*>{&elk, &influx})
        EXPECT_TRUE(serializer->SerializeDataPage({{"node", "a"}}, page, types).empty());
    Serializer* base = &elk;
    // The casts compare the type information this program refers to with that of the object. The
    // right class gives the same address back, the sibling class gives null.
    EXPECT_EQ(dynamic_cast<ElkSerializer*>(base), &elk);
    EXPECT_EQ(dynamic_cast<InfluxSerializer*>(base), nullptr);
    // STREQ compares the characters of the two names, so it holds even if program and library each
    // carry their own copy of the string.
    EXPECT_STREQ(typeid(*base).name(), typeid(ElkSerializer).name());

    const uint32_t record = 7;
    // The timestamp 0 appears twice, as a plain number and as the start of the Unix epoch in text
    // form. The record's 7 is read back through the field table as total.
    EXPECT_EQ(
        elk.SerializeEvent({{"node", "a"}}, type, reinterpret_cast<const uint8_t*>(&record), 0),
        R"({"timestamp":0,"@timestamp":"1970-01-01T00:00:00","tags":{"node":"a"},"value":{"total":7}})");
    EXPECT_EQ(influx.SerializeTags({{"k ey", "v,al"}}), R"(k\ ey=v\,al)");
    zur_destroy_type_system(types);
}

TEST(LibraryClassesTest, DataObjectsAndErrors)
{
    auto record = std::make_unique<ContainerDataObject>(new std::string("rec"), DATA_ITEM_DICTIONARY, true);
    record->AddDataObject(new BoolDataObject(new std::string("b"), true, true));
    record->AddDataObject(new LongDataObject(new std::string("l"), 1, true));
    record->AddDataObject(new DoubleDataObject(new std::string("d"), 0.5, true));
    record->AddDataObject(new StringDataObject(new std::string("s"), new std::string("v"), true, true));
    record->AddDataObject(new NoneDataObject(new std::string("n"), true));
    // Each child contributes the container's name, a dot and its own name, joined by underscores
    // in the order of the AddDataObject calls.
    EXPECT_EQ(record->getHashName(), "rec.b_rec.l_rec.d_rec.s_rec.n");
    // The NoneDataObject was added last, so back() yields it through a base pointer, and only type
    // information can tell its class.
    DataObject* leaf = record->children_.back();
    EXPECT_NE(dynamic_cast<NoneDataObject*>(leaf), nullptr);
    EXPECT_EQ(dynamic_cast<ContainerDataObject*>(leaf), nullptr);

    try {
        // Thrown as the nested class but caught as its standard base: the handler matches only if
        // the type information records that inheritance. The cast inside then recovers the exact
        // class.
        throw zur::data::metrics::SymbolTable::SymbolNotFoundError(5);
    } catch (const std::runtime_error& e) {
        EXPECT_NE(dynamic_cast<const zur::data::metrics::SymbolTable::SymbolNotFoundError*>(&e), nullptr);
    }
}

TEST(LibraryClassesTest, VtablesAndTypeInformationOfTheExportedClassesAreExported)
{
    const std::string library = std::string(ZUR_TEST_STAGE_DIR) + "/lib/libzur_api.so.1";
    // The -D option reads the dynamic symbol table, which is what a linking program sees, and
    // c++filt turns the mangled names into the readable ones searched for below. The single quotes
    // keep a path with spaces in one piece.
    FILE* pipe = popen(("nm -D --defined-only '" + library + "' | c++filt").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char line[8192];
    // A symbol line longer than the buffer arrives in several pieces, and appending them joins it
    // again.
    while (fgets(line, sizeof(line), pipe))
        symbols += line;
    pclose(pipe);
    for (const char* name : {
             "zur::data::Serializer",
             "zur::data::ElkSerializer",
             "zur::data::InfluxSerializer",
             "zur::data::DataObject",
             "zur::data::ContainerDataObject",
             "zur::data::StringDataObject",
             "zur::data::ConjunctionFilter",
             "zur::data::DisjunctionFilter",
             "zur::data::metrics::SymbolTable::SymbolNotFoundError",
             "zur::prometheus::IDataBlock",
             "zur::prometheus::UncompressedCounterDataBlock",
             "zur::prometheus::UncompressedEventDataBlock",
             "zur::PluginRunner",
             "zur::transport::Verbs",
             "zur::transport::DtMad",
         }) {
        // V is nm's letter for a defined weak object. With that prefix and the closing newline the
        // whole name has to match, so zur::data::Serializer is not satisfied by a longer name that
        // merely begins the same way.
        for (const char* kind : {"typeinfo for ", "typeinfo name for "})
            EXPECT_NE(symbols.find(std::string(" V ") + kind + name + "\n"), std::string::npos)
                << kind << name;
    }
    // Only classes with a key function in the library have their vtable
    // there; an abstract interface's comes with its users.
    for (const char* name :
         {"zur::data::ElkSerializer", "zur::data::InfluxSerializer", "zur::data::DataObject",
          "zur::prometheus::UncompressedCounterDataBlock", "zur::transport::Verbs"})
        EXPECT_NE(symbols.find(std::string(" V vtable for ") + name + "\n"), std::string::npos) << name;
    // A VTT is the table of vtables that constructors need for a class with virtual bases, so a
    // program deriving from this one has to find it as well.
    EXPECT_NE(symbols.find(" V VTT for zur::prometheus::UncompressedCounterDataBlock\n"), std::string::npos);
    // Weak instances of library templates stay inside.
    EXPECT_EQ(symbols.find(" V typeinfo for std::"), std::string::npos);
}

} // namespace

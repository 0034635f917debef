// Level labels applied to a storage: the files per mapping entry and the
// all-types file, the level-label lookup of a series, dynamic counter
// metadata, the metadata JSON document (goldens and Python's reader) and
// its loading, and the plain functions over them.

#include <gtest/gtest.h>

#include "level_labels_fixture.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_storage.h"

namespace {

using zur::data::LevelLabels;
using zur::data::MetadataStorage;
using zur::test::LogCapture;
using zur::test::RowTexts;
using Entries = std::map<std::string, LevelLabels::Labels>;

// The helpers reach into the storage's own members, so tests can look at the registered files
// directly instead of through serialized output.
class LevelLabelsApply : public zur::test::LevelLabelsTest {
protected:
    // An empty text means no INI file at all, not an empty file. In that case at least one of the
    // two switches must be on, or creation fails.
    bool Create(MetadataStorage& storage, const std::string& ini, bool pci = false, bool numa = false)
    {
        return storage.createLevelLabels({ini.empty() ? std::string() : Ini(ini), pci, numa}, options_);
    }
    // Looks a file up by source id under the storage's mutex. The shared pointer keeps the file
    // alive after the lock is released; an unknown id gives null.
    static std::shared_ptr<zur::data::MetadataFile> SourceFile(MetadataStorage& storage,
                                                               const std::string& id)
    {
        std::lock_guard<std::mutex> lock(storage.mutex_);
        auto it = storage.source_files_.find(id);
        return it == storage.source_files_.end() ? nullptr : it->second;
    }
    // Looks a file up by type name, with the storage's mutex held around getMetadataFile(). Null
    // means that nothing is registered for the type.
    static std::shared_ptr<zur::data::MetadataFile> TypeFile(MetadataStorage& storage,
                                                             const std::string& type)
    {
        std::lock_guard<std::mutex> lock(storage.mutex_);
        return storage.getMetadataFile(type);
    }
    // Returns the first set of index fields, or an empty list if the file has none, so that
    // front() is not called on an empty container.
    static std::vector<std::string> IndexFields(const std::shared_ptr<zur::data::MetadataFile>& file)
    {
        std::lock_guard<std::mutex> lock(file->mutex_);
        return file->index_fields_.empty() ? std::vector<std::string>{} : file->index_fields_.front();
    }
};

TEST_F(LevelLabelsApply, SourceIdFileAndTheSeriesLookup)
{
    AddHost();
    // This is a static member shared by all storages. "role" is given here and on the device
    // below, to make the two sources collide.
    zur::data::CounterSet::constant_labels_ = {{"cluster", "east"}, {"role", "constant"}};
    MetadataStorage storage;
    // The mapping entry reads id=index field|kind of device: rows of src1 are looked up by the
    // field "device", whose values are adapter names.
    ASSERT_TRUE(Create(storage, "[device_labels]\nbrx4_0=role|uplink|tier|spine\n"
                                "[source_id_mapping]\nsrc1=device|hca\n"));
    auto file = SourceFile(storage, "src1");
    ASSERT_TRUE(file);
    EXPECT_EQ(IndexFields(file), std::vector<std::string>{"device"});
    // A row text is the key followed by label names and values in turn. The file itself keeps
    // role=uplink; the constant label replaces it later, in the lookup.
    EXPECT_EQ(RowTexts(file), (std::vector<std::string>{"brx4_0|role|uplink|tier|spine"}));
    EXPECT_FALSE(file->refreshable_);
    EXPECT_TRUE(storage.files_.valuesByKey.empty()); // source-id files are not type-name files

    // Constant labels win over a device label of the same name.
    const std::map<std::string, std::string> both = {
        {"cluster", "east"}, {"role", "constant"}, {"tier", "spine"}};
    EXPECT_EQ(MetadataStorage::resolveLevelLabels(&storage, "src1", {{"device", "brx4_0"}}), both);
    // The second form takes field names and values as parallel lists. "device" is matched by its
    // position, and the surplus value "extra", which has no name, does no harm.
    EXPECT_EQ(
        MetadataStorage::resolveLevelLabels(&storage, "src1", {"x", "device"}, {"1", "brx4_0", "extra"}),
        both);
    // The adapter exists but has no labels, since the file does not name it and both switches are
    // off. Like an unknown source id or a null storage below, that leaves just the constant
    // labels.
    EXPECT_EQ(MetadataStorage::resolveLevelLabels(&storage, "src1", {{"device", "brx4_1"}}),
              zur::data::CounterSet::constant_labels_);
    EXPECT_EQ(MetadataStorage::resolveLevelLabels(&storage, "other", {{"device", "brx4_0"}}),
              zur::data::CounterSet::constant_labels_);
    EXPECT_EQ(MetadataStorage::resolveLevelLabels(nullptr, "src1", {{"device", "brx4_0"}}),
              zur::data::CounterSet::constant_labels_);
}

TEST_F(LevelLabelsApply, RowsPerMappingKind)
{
    AddHost();
    struct Case {
        std::string ini;
        bool pci, numa;
        std::string type;
        std::vector<std::string> rows;
    };
    // The word after the bar picks the kind of name used as row key: netif gives eth0 and eth1,
    // dvk gives kp3b0, hca gives brx4_0, all from labels set on the one adapter. Labels within a
    // row come out sorted by name, so numa_node and pci precede role. In the last case brx4_1 gets
    // no numa_node although the switch is on.
    const Case cases[] = {
        // Every interface of the adapter carries its labels.
        {"[device_labels]\nbrx4_0=role|uplink\n[data_types_mapping]\nports=ifname|netif\n",
         false,
         false,
         "ports",
         {"eth0|role|uplink", "eth1|role|uplink"}},
        {"[device_labels]\nbrx4_0=role|uplink\n[data_types_mapping]\nports=dev|dvk\n",
         false,
         false,
         "ports",
         {"kp3b0|role|uplink"}},
        // A function without an adapter: keyed by its DVK node, "pci" even
        // with the switch off.
        {"[device_labels]\n0000:d8:00.0=owner|gpu\n[data_types_mapping]\ngpus=dev|dvk\n",
         false,
         false,
         "gpus",
         {"kpd80|owner|gpu|pci|0000:d8:00.0"}},
        // Adapters the file does not label still get the automatic labels.
        {"[device_labels]\nbrx4_0=role|uplink\n[data_types_mapping]\nports=hca|hca\n",
         true,
         true,
         "ports",
         {"brx4_0|numa_node|3|pci|0000:3b:00.0|role|uplink", "brx4_1|pci|0000:3b:00.1",
          "brx4_3|numa_node|7|pci|0001:5e:00.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        // Each case gets its own storage, so files registered by one mapping cannot show up in the
        // next.
        MetadataStorage storage;
        ASSERT_TRUE(Create(storage, c.ini, c.pci, c.numa));
        auto file = TypeFile(storage, c.type);
        ASSERT_TRUE(file);
        EXPECT_EQ(RowTexts(file), c.rows);
        EXPECT_FALSE(
            TypeFile(storage, MetadataStorage::kNameForAllType)); // a mapping makes no all-types file
    }
}

TEST_F(LevelLabelsApply, AllTypesFileWithoutMappings)
{
    AddHost();
    struct Case {
        bool pci, numa;
        std::vector<std::string> rows;
    };
    // One file holds the adapters, network interfaces and DVK nodes together, keyed by device
    // name. With both switches on, numa_node appears on eth0, eth1 and kp3b0 but not on the
    // adapter rows, unlike the hca mapping in the test above. With NUMA alone, brx4_1 and kpd80
    // get no row.
    const Case cases[] = {
        {true,
         false,
         {"brx4_0|pci|0000:3b:00.0", "brx4_1|pci|0000:3b:00.1", "brx4_3|pci|0001:5e:00.0",
          "eth0|pci|0000:3b:00.0", "eth1|pci|0000:3b:00.0", "kp3b0|pci|0000:3b:00.0",
          "kpd80|pci|0000:d8:00.0"}},
        {true,
         true,
         {"brx4_0|pci|0000:3b:00.0", "brx4_1|pci|0000:3b:00.1", "brx4_3|pci|0001:5e:00.0",
          "eth0|numa_node|3|pci|0000:3b:00.0", "eth1|numa_node|3|pci|0000:3b:00.0",
          "kp3b0|numa_node|3|pci|0000:3b:00.0", "kpd80|pci|0000:d8:00.0"}},
        // Adapters keep only "pci" with the NUMA switch alone.
        {false,
         true,
         {"brx4_0|pci|0000:3b:00.0", "brx4_3|pci|0001:5e:00.0", "eth0|numa_node|3", "eth1|numa_node|3",
          "kp3b0|numa_node|3"}},
    };
    for (const auto& c : cases) {
        // The trace shows the switches as digits: "10" is PCI alone, "11" both, "01" NUMA alone.
        SCOPED_TRACE(std::to_string(c.pci) + std::to_string(c.numa));
        MetadataStorage storage;
        ASSERT_TRUE(Create(storage, "", c.pci, c.numa));
        auto file = TypeFile(storage, MetadataStorage::kNameForAllType);
        ASSERT_TRUE(file);
        EXPECT_EQ(IndexFields(file), std::vector<std::string>{"device_name"});
        EXPECT_EQ(RowTexts(file), c.rows);
    }
}

TEST_F(LevelLabelsApply, DocumentGoldens)
{
    AddHost();
    struct Case {
        std::string ini;
        bool pci;
        bool dynamic;
        std::string text;
    };
    // Automatic labels alone leave the content empty, as the first case shows. In the third, the
    // device labels form the "hca" block, followed by the dynamic "port" block. Its event row is
    // keyed by kp3b0 and merges the global a=1, the automatic pci and the device's role; brx4_1
    // has no such row. The source-id mapping does not appear in the text.
    const Case cases[] = {
        {"", true, false, R"({ "source": "hostA", "metadata_content": {}})"},
        {"[global_labels]\na=1\nb=2\n", false, false,
         R"({ "source": "hostA", "metadata_content": {"global_labels": {"a": "1","b": "2"}}})"},
        {"[global_labels]\na=1\n[device_labels]\nbrx4_0=role|uplink\nbrx4_1=tier|leaf\n"
         "[data_types_mapping]\nports=dev|dvk\n[source_id_mapping]\nsrc=dev|hca\n",
         true, true,
         R"({ "source": "hostA", "metadata_content": {"global_labels": {"a": "1"},"counters": {"name_match_labels": )"
         R"([{"pattern": "^$MATCH:","index_names": ["hca"],"matches_and_labels": [{"pattern_match": ["brx4_0"],)"
         R"("labels": {"role": "uplink"}},{"pattern_match": ["brx4_1"],"labels": {"tier": "leaf"}}]},)"
         R"({"pattern": "^$MATCH:","index_names": ["port"],"matches_and_labels": [{"pattern_match": ["p1"],)"
         R"("labels": {"x": "1"}},{"pattern_match": ["p2"],"labels": {}}]}]},"events": {"field_match_labels": )"
         R"([{"type_name": "ports", "index_field_names": ["dev"], "fields_and_labels": [{"index_field_values":)"
         R"(["kp3b0"],"labels":{"a":"1","pci":"0000:3b:00.0","role":"uplink"}}]}]}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        // The environment outlives a single case, so the variable is cleared each time to let all
        // cases start alike.
        unsetenv("PROMETHEUS_CONSTANT_LABELS");
        MetadataStorage storage;
        ASSERT_TRUE(Create(storage, c.ini, c.pci));
        // The label "port" of p1 has the same name as the index and is left out of the expected
        // text, while p2 stays with an empty label object.
        if (c.dynamic)
            storage.addCounterMetadataToLevelLabels(
                "port", Entries{{"p1", {{"x", "1"}, {"port", "own"}}}, {"p2", {}}});
        EXPECT_EQ(storage.serializeMetadataJson(), c.text);
        // Exact text can match and still be invalid JSON, so a second, independent reader has to
        // accept it. A parse error there would not print "ok".
        EXPECT_EQ(zur::test::Python("import sys,json;json.loads(sys.stdin.read());print(\"ok\")",
                                    storage.serializeMetadataJson()),
                  "ok\n");
    }
}

TEST_F(LevelLabelsApply, DocumentEscapesWhatProducersSend)
{
    AddHost();
    zur_metadata_storage_t* handle = zur_metadata_storage_create(nullptr);
    ASSERT_TRUE(handle);
    // The label value holds one backslash, C:\dir, which the document must double to remain valid
    // JSON. It shows up twice, in the adapter block and in the event rows.
    ASSERT_TRUE(zur_metadata_storage_set_level_labels(
        handle, Ini("[device_labels]\nbrx4_0=path|C:\\dir\n[data_types_mapping]\nports=dev|hca\n").c_str(),
        false, false, options_));
    // Decoded, the entry is p"\1 with the label l\b, whose value holds a tab and a quote. The
    // number "n" and the member "skipped", which is not an object, are expected to disappear.
    ASSERT_TRUE(zur_metadata_storage_add_counter_metadata_to_level_labels(
        handle, "ix\"1", R"({"p\"\\1": {"l\\b": "v\tq\"x", "n": 2}, "skipped": 3})"));
    char* text = zur_metadata_storage_serialize_json(handle);
    ASSERT_TRUE(text);
    // b[0] is the block made from device labels and b[1] the one added dynamically. The repr()
    // calls make tabs and backslashes visible, which is why the backslash in p"\1 is doubled in
    // the expected output.
    EXPECT_EQ(
        zur::test::Python(
            "import sys,json;d=json.loads(sys.stdin.read())[\"metadata_content\"];"
            "b=d[\"counters\"][\"name_match_labels\"];"
            "print(b[0][\"matches_and_labels\"][0][\"labels\"][\"path\"]);"
            "print(repr(b[1][\"index_names\"][0]));m=b[1][\"matches_and_labels\"][0];"
            "print(repr(m[\"pattern_match\"][0]), repr(m[\"labels\"]));"
            "print(d[\"events\"][\"field_match_labels\"][0][\"fields_and_labels\"][0][\"labels\"][\"path\"])",
            text),
        "C:\\dir\n'ix\"1'\n'p\"\\\\1' {'l\\\\b': 'v\\tq\"x'}\nC:\\dir\n");
    // The serialized text belongs to the caller and is released with free(), separately from the
    // storage.
    free(text);
    zur_metadata_storage_destroy(handle);
}

TEST_F(LevelLabelsApply, CounterMetadataMergesAndSurvivesRebuilds)
{
    AddHost();
    MetadataStorage storage;
    // The storage has no level labels at this point; the call creates them, and options may come
    // later.
    storage.addCounterMetadataToLevelLabels("port", Entries{{"p1", {{"a", "1"}}}, {"p2", {{"b", "2"}}}});
    // The second call for "port" merges into the first: p1 is already known and keeps a=1, and p3
    // is new.
    storage.addCounterMetadataToLevelLabels("port",
                                            Entries{{"p1", {{"a", "changed"}}}, {"p3", {{"c", "3"}}}});
    storage.addCounterMetadataToLevelLabels("other", Entries{{"q", {}}});
    ASSERT_TRUE(storage.level_labels_);
    const auto& dynamic = storage.level_labels_->dynamic_counter_metadata_;
    // Two entries for three calls, because entries are grouped by index name, in the order in
    // which the names first came.
    ASSERT_EQ(dynamic.size(), 2u);
    EXPECT_EQ(
        dynamic[0].entries,
        (Entries{{"p1", {{"a", "1"}}}, {"p2", {{"b", "2"}}}, {"p3", {{"c", "3"}}}})); // the first labels stay
    EXPECT_EQ(dynamic[1].index_name, "other");
    // Made without options, they register nothing until options arrive.
    EXPECT_FALSE(TypeFile(storage, MetadataStorage::kNameForAllType));

    // The arrival of options registers the all-types file, with the pci labels, although no switch
    // was set by a Create() call.
    storage.setLevelLabelsOpts(options_);
    ASSERT_TRUE(storage.level_labels_);
    // Reads through the storage again and not through the reference above, because the level
    // labels may have been replaced in between.
    EXPECT_EQ(storage.level_labels_->dynamic_counter_metadata_.size(), 2u);
    auto global = TypeFile(storage, MetadataStorage::kNameForAllType);
    ASSERT_TRUE(global);
    EXPECT_EQ(RowTexts(global).front(), "brx4_0|pci|0000:3b:00.0");

    // A rebuild from a file keeps them too.
    ASSERT_TRUE(Create(storage, "[global_labels]\na=1\n"));
    EXPECT_EQ(storage.level_labels_->dynamic_counter_metadata_.size(), 2u);
    EXPECT_EQ(storage.level_labels_->global_labels_, "a=1");
}

TEST_F(LevelLabelsApply, LoadingSavedDocuments)
{
    AddHost();
    MetadataStorage saved;
    // No mapping is given, so the document has no event rows; the PCI address, an automatic label,
    // is not saved for the adapter either.
    ASSERT_TRUE(Create(saved, "[device_labels]\nbrx4_0=role|uplink\n", true));
    saved.addCounterMetadataToLevelLabels("port", Entries{{"p1", {{"x", "1"}}}});
    const std::string document = saved.serializeMetadataJson();

    // Read back, the adapter block is counter metadata of the index "hca".
    MetadataStorage loaded;
    ASSERT_TRUE(loaded.loadFromFile(folder_.write("saved.json", document)));
    ASSERT_TRUE(loaded.level_labels_);
    const auto& dynamic = loaded.level_labels_->dynamic_counter_metadata_;
    // The order of the document is kept: the adapter block comes first, then "port".
    ASSERT_EQ(dynamic.size(), 2u);
    EXPECT_EQ(dynamic[0].index_name, "hca");
    EXPECT_EQ(dynamic[0].entries, (Entries{{"brx4_0", {{"role", "uplink"}}}}));
    EXPECT_EQ(dynamic[1].index_name, "port");
    EXPECT_EQ(dynamic[1].entries, saved.level_labels_->dynamic_counter_metadata_[0].entries);

    struct Case {
        std::string text;
        bool result;
        const char* message;
        // Empty means that no level labels may exist after the load, whether the load failed or
        // found nothing to take.
        Entries loaded; // of the first dynamic entry, "i"
    };
    // Three matches of which one survives. The first loses the number "n" and keeps a=1; the
    // second has no pattern_match and is skipped; the third, q, has no label that is a string and
    // is dropped whole.
    const std::string block =
        R"({"index_names": ["i"], "matches_and_labels": [{"pattern_match": ["p"],)"
        R"( "labels": {"a": "1", "n": 2}}, {"labels": {"b": "2"}}, {"pattern_match": ["q"],)"
        R"( "labels": {"n": 3}}]})";
    // "counters" is accepted at the top level as well as inside "metadata_content". A valid
    // document with nothing in it succeeds, while an empty file and a root that is not an object
    // fail with different messages. In the last case the block with empty index_names is skipped,
    // so "i" is still the first dynamic entry.
    const Case cases[] = {
        {"", false, "Failed to parse metadata file", {}},
        {"[]", false, "Invalid metadata file format", {}},
        {"{}", true, nullptr, {}},
        {R"({"counters": {"name_match_labels": []}})", true, nullptr, {}},
        {R"({"counters": {"name_match_labels": [)" + block + "]}}", true, nullptr, {{"p", {{"a", "1"}}}}},
        {R"({"metadata_content": {"counters": {"name_match_labels": [{"index_names": [], "matches_and_labels": )"
         R"([{"pattern_match": ["z"], "labels": {"z": "1"}}]},)" +
             block + "]}}}",
         true,
         nullptr,
         {{"p", {{"a", "1"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The captured lines are shared between cases, so they are cleared to keep the expected
        // count at one.
        LogCapture::lines().clear();
        MetadataStorage storage;
        EXPECT_EQ(storage.loadFromFile(folder_.write("case.json", c.text)), c.result);
        if (c.message) {
            EXPECT_EQ(LogCapture::count(c.message), 1u);
        }
        // Success without content must not create an empty level-labels object.
        if (c.loaded.empty()) {
            EXPECT_FALSE(storage.level_labels_);
            continue;
        }
        ASSERT_TRUE(storage.level_labels_);
        ASSERT_EQ(storage.level_labels_->dynamic_counter_metadata_.size(), 1u);
        EXPECT_EQ(storage.level_labels_->dynamic_counter_metadata_[0].index_name, "i");
        EXPECT_EQ(storage.level_labels_->dynamic_counter_metadata_[0].entries, c.loaded);
    }
    MetadataStorage storage;
    // A missing file counts as success and is just logged, unlike a file that exists but cannot be
    // parsed.
    EXPECT_TRUE(storage.loadFromFile(folder_.path() + "/missing.json"));
    EXPECT_EQ(LogCapture::count("does not exist (expected on first run), skipping load"), 1u);
}

TEST_F(LevelLabelsApply, PlainFunctionResults)
{
    AddHost();
    zur_metadata_storage_t* handle = zur_metadata_storage_create(nullptr);
    ASSERT_TRUE(handle);
    // Null tells the caller that there is no document, which differs from a document with empty
    // content.
    EXPECT_EQ(zur_metadata_storage_serialize_json(handle), nullptr); // no level labels yet

    // Level labels that cannot be made fail the call.
    EXPECT_FALSE(zur_metadata_storage_set_level_labels(handle, "", false, false, options_));
    // An empty path counts as no file. With both switches off there is then no source of labels,
    // so the call fails and says why.
    EXPECT_EQ(
        LogCapture::count("[metadata storage] Failed to create level labels: No INI file provided and not "
                          "adding PCI address or NUMA node labels"),
        1u);
    // Options are required even when a switch alone would provide labels.
    EXPECT_FALSE(zur_metadata_storage_set_level_labels(handle, nullptr, true, false, nullptr));
    EXPECT_EQ(LogCapture::count("[zur_level_labels] Missing ZUR options dictionary"), 1u);
    EXPECT_FALSE(zur_metadata_storage_set_level_labels(nullptr, nullptr, true, false, options_));
    // An unreadable file is no failure.
    EXPECT_TRUE(zur_metadata_storage_set_level_labels(handle, "/nonexistent/x.ini", false, false, options_));

    // Well-formed JSON whose root is an array is refused with its own message, separate from the
    // syntax error tried next.
    EXPECT_FALSE(zur_metadata_storage_add_counter_metadata_to_level_labels(handle, "i", "[1]"));
    EXPECT_EQ(LogCapture::count("Failed to get root object from counter metadata JSON"), 1u);
    EXPECT_FALSE(zur_metadata_storage_add_counter_metadata_to_level_labels(handle, "i", "{"));
    EXPECT_EQ(LogCapture::count("Failed to parse counter metadata JSON"), 1u);
    EXPECT_FALSE(zur_metadata_storage_add_counter_metadata_to_level_labels(handle, nullptr, "{}"));
    // The number is dropped but the entry p remains, without labels. Loading a saved document is
    // stricter and drops such an entry.
    EXPECT_TRUE(zur_metadata_storage_add_counter_metadata_to_level_labels(handle, "i", R"({"p": {"n": 1}})"));
    // The plain handle points to the storage object itself, so a cast is enough to look inside.
    auto* storage = reinterpret_cast<MetadataStorage*>(handle);
    EXPECT_EQ(storage->level_labels_->dynamic_counter_metadata_.back().entries, (Entries{{"p", {}}}));

    char* text = zur_metadata_storage_serialize_json(handle);
    ASSERT_TRUE(text);
    // Writes the text out before it is freed, then loads it back into the storage it came from,
    // which already has level labels.
    const std::string path = folder_.write("saved.json", text);
    free(text);
    EXPECT_TRUE(zur_metadata_storage_load_from_file(handle, path.c_str()));
    EXPECT_FALSE(zur_metadata_storage_load_from_file(handle, nullptr));
    // Passing null options here must be tolerated; the call returns nothing, so the test just has
    // to get past it.
    zur_metadata_storage_set_level_labels_opts(handle, nullptr);
    zur_metadata_storage_destroy(handle);
}

} // namespace

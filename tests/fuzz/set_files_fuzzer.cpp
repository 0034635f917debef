// Set files and INI files as their readers take them from disk: field sets
// (".fset", alone and against a two-type schema), counter sets (".cset"),
// extended counter sets (".xcset", with their lookup and filter lines),
// the INI reader of the plain-function layer and the INI library, metadata
// collection files (read, refreshed and written back), the level-label INI
// file and a saved metadata JSON file through the storage's plain
// functions. The first byte picks the reader; the rest is the file.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/zur_dict.h"
#include "common/zur_ini.h"
#include "common/zur_json_value.h"
#include "common/zur_string_array.h"
#include "data/two_type_schema.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"
#include "fuzz/fuzz_support.h"
#include "inikit/inikit.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_storage.h"
#include "sets/zur_counter_set_file_content.h"
#include "sets/zur_cset_file.h"
#include "sets/zur_field_set.h"
#include "sets/zur_lookup.h"

namespace {

using zur::fuzz::Bytes;

// One folder per process on tmpfs; each reader's file is rewritten per input.
const std::string& Folder()
{
    // The lambda runs once, on the first call, so every later call returns the same path.
    // LLVMFuzzerInitialize makes that first call.
    static const std::string folder = [] {
        zur::fuzz::SweepLeftovers("/dev/shm", "zur_fuzz_sets_");
        const std::string made = "/dev/shm/" + zur::fuzz::OwnName("zur_fuzz_sets_");
        std::error_code error;
        // create_directory returns false for a directory that already exists, so one left under
        // the same name has to go first or the process would abort below.
        std::filesystem::remove_all(made, error);
        if (!std::filesystem::create_directory(made, error)) std::abort();
        return made;
    }();
    return folder;
}

// The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
// closed before a reader opens the returned path. Truncation keeps the tail of a longer earlier
// input out of a shorter one.
std::string Write(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = Folder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

// One type system is shared by every field-set input and is never destroyed; the static pointer
// keeps it reachable.
zur_type_system_t* Types()
{
    static zur_type_system_t* ts = [] {
        zur_type_system_t* t = zur_create_type_system();
        uint8_t index = 0;
        zur_type_system_add_schema_from_authored_json(t, zur::test::kTwoTypeSchema, &index);
        return t;
    }();
    return ts;
}

void FieldSetFile(const uint8_t* data, size_t size)
{
    // The same file is loaded twice: by path alone, then against the shared types. The second load
    // uses a fresh set, and the inner scope has destroyed the first by then, so nothing carries
    // over.
    const std::string path = Write("fuzz.fset", data, size);
    {
        zur::FieldSet set;
        if (set.LoadFromFile(path)) {
            set.UpdateTypesOfInterest();
            set.isTypeOfInterest("port", {});
            std::map<std::string, std::string> aliases;
            set.getAliasesByTypeName("port", aliases);
        }
    }
    zur::FieldSet against;
    against.initializeFromFile(Types(), path.c_str());
}

void CounterSetFile(const uint8_t* data, size_t size)
{
    const std::string path = Write("fuzz.cset", data, size);
    // The reader gets no path argument, so the path travels in the set's name. calloc leaves the
    // remaining fields zero.
    auto* set = static_cast<zur_counter_set_t*>(calloc(1, sizeof(zur_counter_set_t)));
    set->name = strdup(path.c_str());
    // Starts null so that the release below never sees an indeterminate pointer, whatever the
    // reader does with it.
    zur_string_array_t* tokens = nullptr;
    zur_read_cset_file(set, &tokens);
    zur_free_string_array(tokens);
    zur_free_counter_set(set);
}

void ExtendedCounterSetFile(const uint8_t* data, size_t size)
{
    const std::string path = Write("fuzz.xcset", data, size);
    try {
        // Declared inside the try block, so the lookups last for one input and are destroyed even
        // when the reader throws. An exception not derived from std::exception is not caught here
        // and would end the run.
        zur::data::LookupStorage lookups;
        zur::data::CounterSetFactory::constructExtendedCounterSet(path, {}, false, lookups);
    } catch (const std::exception&) {
        // Refusals of the extended reader are exceptions its callers answer.
    }
}

void IniFile(const uint8_t* data, size_t size)
{
    const std::string path = Write("fuzz.ini", data, size);
    if (json_value_t* ini = zur_read_ini(path.c_str())) json_value_free(ini);
    Inikit kit;
    // The explicit length keeps NUL bytes in the text; building the string from the pointer alone
    // would stop at the first one.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    if (kit.parse(in)) {
        std::ostringstream out;
        kit.write(out);
    }
}

void MetadataCollectionFile(const uint8_t* data, size_t size)
{
    const std::string path = Write("fuzz.metadata.txt", data, size);
    zur::data::MetadataStorage storage;
    if (!storage.insert(path, "root")) return;
    storage.refresh();
    storage.serializeMetadataJson();
    // Only serializeTxt runs with the mutex held; the calls above run without it. The guard is
    // declared after the storage, so it unlocks before the storage and its mutex are destroyed.
    std::lock_guard<std::mutex> lock(storage.mutex_);
    storage.serializeTxt();
}

// One empty dictionary serves all inputs, handed out as const and kept for the life of the
// process.
const zur_custom_options* Options()
{
    static zur_custom_options* options = zur_dict_create();
    return options;
}

void LevelLabelsFile(const uint8_t* data, size_t size)
{
    const std::string path = Write("fuzz.labels.ini", data, size);
    zur_metadata_storage_t* storage = zur_metadata_storage_create(nullptr);
    if (!storage) return;
    // The JSON text is rendered only when the labels were accepted, and the caller owns it, hence
    // the free.
    if (zur_metadata_storage_set_level_labels(storage, path.c_str(), false, false, Options()))
        free(zur_metadata_storage_serialize_json(storage));
    zur_metadata_storage_destroy(storage);
    // Level labels put their labels in front of these settings, once per
    // process in a collector; here every input starts without them.
    for (const char* name :
         {"PROMETHEUS_CONSTANT_LABELS", "ZUR_PROMETHEUS_CONSTANT_LABELS", "ZUR_COUNTERS_LABELS_PER_PORT"})
        unsetenv(name);
}

void SavedMetadataJson(const uint8_t* data, size_t size)
{
    const std::string path = Write("fuzz.metadata.json", data, size);
    zur_metadata_storage_t* storage = zur_metadata_storage_create(nullptr);
    if (!storage) return;
    // As with the level labels, only a storage that loaded successfully is rendered, and the
    // storage is destroyed on either outcome.
    if (zur_metadata_storage_load_from_file(storage, path.c_str()))
        free(zur_metadata_storage_serialize_json(storage));
    zur_metadata_storage_destroy(storage);
}

// The number given with each seed is its reader's case in LLVMFuzzerTestOneInput, 0 to 6.
// Renumbering the cases there means renumbering the seeds here.
void Seeds(const std::string& dir)
{
    using zur::fuzz::BytesOf;
    using zur::fuzz::WriteSeed;
    WriteSeed(dir, "fset", 0, BytesOf("[port]\nnode\nrx=received\ntx\n[cable]\nstate\n"));
    WriteSeed(dir, "fset_wildcard", 0, BytesOf("#meta: a=b\n[*]\n*\n[port:cable]\nrx\n"));
    WriteSeed(dir, "cset", 1, BytesOf("#caption: my set\nport_rcv_data\nport_xmit_data=tx\n-port_*\n"));
    WriteSeed(dir, "xcset", 2,
              BytesOf("port.rx=rx,hint=counter\nlookup: node=lookup.csv\nfilter: rx__gt__0\n"
                      "include: other.xcset\n"));
    WriteSeed(dir, "ini", 3,
              BytesOf("; comment\n[zur]\nlog-level=debug\nport = 9100\n\n[other]\nkey=\"a b\"\n"));
    // Mixes line forms on purpose: spaces around a comma, empty fields in "j||", a repeated
    // #type_name and one CRLF ending.
    WriteSeed(dir, "metadata", 4,
              BytesOf("#key_indexes: a=b,c\n#type_name: x , y\nk|l|1|m|2\nj||\n#type_name:\nz|a|1\r\n"
                      "#include: other.txt\n"));
    WriteSeed(dir, "level_labels", 5,
              BytesOf("[global_labels]\na=1\n[device_labels]\nbrx4_0=role|uplink\n0000:d8:00.0=owner|gpu\n"
                      "[data_types_mapping]\nports=dev|dvk\n[source_id_mapping]\nsrc=dev|hca\n"));
    WriteSeed(dir, "metadata_json", 6,
              BytesOf("{\"counter_metadata\": {\"port\": {\"rx_*\": {\"unit\": \"bytes\"}}}, "
                      "\"level_labels\": {\"site\": \"lab\"}}"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zur::fuzz::Quiet();
    zur::fuzz::HandleSeedFlag(argc, argv, &Seeds);
    // Both one-time setups are done here rather than during the first input. Folder() must also
    // come before atexit: exit handlers and static destructors run in reverse order of
    // registration, so the handler below still finds the folder string alive.
    Folder();
    Types();
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(Folder(), error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The selector byte must exist before it is read. An input of exactly one byte is valid and
    // gives the reader an empty file.
    if (size < 1) return 0;
    const zur::fuzz::Input input(data + 1, size - 1);
    // The remainder maps every byte value to a reader: 9 gives 2, the extended counter set, while
    // 6 and 13 both give 6 and reach the default. A new reader needs the divisor raised along with
    // its case.
    switch (data[0] % 7) {
    case 0: FieldSetFile(input.data(), input.size()); break;
    case 1: CounterSetFile(input.data(), input.size()); break;
    case 2: ExtendedCounterSetFile(input.data(), input.size()); break;
    case 3: IniFile(input.data(), input.size()); break;
    case 4: MetadataCollectionFile(input.data(), input.size()); break;
    case 5: LevelLabelsFile(input.data(), input.size()); break;
    default: SavedMetadataJson(input.data(), input.size()); break;
    }
    return 0;
}

// A host's preset browser on the built plug-in: the preset-discovery factory
// crawled as a DAW or a validator crawls it, over a user preset folder of
// the test's own (XDG_DATA_HOME pointed at a temporary directory), every
// preset it lists loaded through clap.preset-load into a fresh instance and
// checked against what its text says, and states loaded for a context.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>

#include "host/block.h"
#include "host/discovery.h"
#include "host/events.h"
#include "host/host.h"
#include "support/byte_writer.h"

namespace {

namespace fs = std::filesystem;
using kestrel_host::DiscoveredPreset;
using kestrel_host::Host;
using kestrel_host::HostOffers;
using kestrel_host::InputEvents;
using kestrel_host::OutputEvents;
using kestrel_host::PluginInstance;
using kestrel_host::PluginLibrary;
using kestrel_host::ProviderCrawl;
using kestrel_host::StereoBlock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// The plug-in id every discovered preset must name and every instance is created with, and the id
// of the only provider the factory lists.
constexpr const char* PLUGIN_ID = "labs.marrow.kestrel";
constexpr const char* PROVIDER_ID = "labs.marrow.kestrel.presets";

// Builds a preset text: fixed header lines, the name, any extra lines, then one "p{id} = {value}"
// line per pair in the given order, repeats kept. For example, preset_text("Cold", {{10, "12"},
// {10, "99"}}) ends with "p10 = 12" and then "p10 = 99".
std::string preset_text(const std::string& name, const std::vector<std::pair<int, std::string>>& values,
                        const std::string& extra = "", const std::string& product = "Kestrel") {
    std::string out = "# lithograph preset\nformat = 1\nproduct = " + product + "\nversion = 0.3.0\nname = " + name + "\n" + extra;
    for (const auto& [id, v] : values) out += "p" + std::to_string(id) + " = " + v + "\n";
    return out;
}

// Missing parent folders are made first, so a case can write below folders that do not exist yet.
// Binary mode keeps the newlines as given.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file byte for byte. A missing file gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The user's data folder pointed at a directory of the test's own (or at
// nothing usable), put back as it was afterwards.
class DataHome {
public:
    // Both variables are read into saved_ before either is changed, so the destructor restores the
    // values from before this object. A nullopt argument unsets the variable rather than setting
    // it empty.
    DataHome(std::optional<std::string> xdg, std::optional<std::string> home) {
        for (auto& [name, value] : saved_) {
            const char* v = std::getenv(name);
            value = v ? std::optional<std::string>(v) : std::nullopt;
        }
        set("XDG_DATA_HOME", xdg);
        set("HOME", home);
    }
    ~DataHome() {
        for (const auto& [name, value] : saved_) set(name, value);
    }
    // Copying is deleted because each copy's destructor would restore the environment again,
    // possibly after a later change.
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::pair<const char*, std::optional<std::string>> saved_[2] = {{"XDG_DATA_HOME", {}}, {"HOME", {}}};
};

struct ParamInfo {
    clap_id id;
    double min, max, def;
    bool stepped;
};

// Collects every parameter in get_info index order. A failed call is recorded as a failure, but
// its zeroed info is still added, so the list keeps its length.
std::vector<ParamInfo> param_table(const PluginInstance& instance) {
    const auto* params = instance.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    std::vector<ParamInfo> out;
    for (uint32_t i = 0; i < params->count(instance.plugin()); ++i) {
        clap_param_info_t info{};
        EXPECT_TRUE(params->get_info(instance.plugin(), i, &info));
        out.push_back({info.id, info.min_value, info.max_value, info.default_value,
                       (info.flags & CLAP_PARAM_IS_STEPPED) != 0});
    }
    return out;
}

// What a preset text says each parameter is, read here on its own: the
// first "p{id} = {number}" line of each id, limited to the parameter's
// range and rounded for stepped ones; the default for ids it leaves out.
std::map<clap_id, float> expected_values(const std::string& text, const std::vector<ParamInfo>& params) {
    // The lines are read on their own here, so the expected values do not depend on the plug-in's
    // own reader.
    std::map<clap_id, float> said;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Everything from '#' on is dropped, so the header's comment line becomes empty and is
        // skipped.
        line = line.substr(0, line.find('#'));
        const auto eq = line.find('=');
        if (line.size() < 2 || line[0] != 'p' || eq == std::string::npos) continue;
        char* end = nullptr;
        const unsigned long id = std::strtoul(line.c_str() + 1, &end, 10);
        // Lines such as "product = ..." also start with 'p' and contain '=', but no digit follows
        // the 'p'. strtoul then consumes nothing, end stays at the start, and the line is skipped.
        if (end == line.c_str() + 1) continue;
        // strtof skips the spaces after '=', so "p10 = 40" gives 40.
        const float v = std::strtof(line.c_str() + eq + 1, nullptr);
        // emplace keeps the first value of a repeated id: Cold's two p10 lines, 12 and 99, give
        // 12.
        said.emplace(static_cast<clap_id>(id), v);
    }
    std::map<clap_id, float> out;
    for (const ParamInfo& p : params) {
        float v = static_cast<float>(p.def);
        if (const auto it = said.find(p.id); it != said.end()) {
            // Clamped in float: Warm's "p7 = 9999" becomes Width's maximum of 200. Cold's "p2 =
            // 2.6" is stepped and rounds to 3.
            v = std::clamp(it->second, static_cast<float>(p.min), static_cast<float>(p.max));
            if (p.stepped) v = std::round(v);
        }
        out[p.id] = v;
    }
    return out;
}

std::map<clap_id, float> values_of(const PluginInstance& instance, const std::vector<ParamInfo>& params) {
    const auto* ext = instance.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    std::map<clap_id, float> out;
    for (const ParamInfo& p : params) {
        // The sentinel makes a refused get_value also show as a wrong value. Values are cast to
        // float so they compare exactly with expected_values.
        double v = -12345;
        EXPECT_TRUE(ext->get_value(instance.plugin(), p.id, &v)) << "param " << p.id;
        out[p.id] = static_cast<float>(v);
    }
    return out;
}

// The last value each parameter was given in these output events.
std::map<clap_id, float> output_values(const OutputEvents& out) {
    std::map<clap_id, float> values;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const clap_event_header_t* h = out.at(i);
        // Events of another space or another type are passed over. A later value for the same id
        // overwrites an earlier one.
        if (h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        const auto* e = reinterpret_cast<const clap_event_param_value_t*>(h);
        values[e->param_id] = static_cast<float>(e->value);
    }
    return values;
}

// ---- state streams and the settings a saved state carries ----

Bytes save_with(const clap_plugin_t* p, const std::function<bool(const clap_ostream_t*)>& save) {
    Bytes data;
    // Every write is appended to data and reported as fully written, so a save never sees a short
    // write.
    clap_ostream_t out{&data, [](const clap_ostream_t* s, const void* buf, uint64_t size) -> int64_t {
                           auto* d = static_cast<Bytes*>(s->ctx);
                           const auto* b = static_cast<const std::uint8_t*>(buf);
                           d->insert(d->end(), b, b + size);
                           return static_cast<int64_t>(size);
                       }};
    // The bytes are returned even when save fails, and the failure is recorded as an expectation.
    EXPECT_TRUE(save(&out));
    return data;
}

// The stream's context: the bytes being read and the offset of the next unread byte.
struct Reader {
    const Bytes* data;
    std::size_t at = 0;
};

bool load_with(const Bytes& bytes, const std::function<bool(const clap_istream_t*)>& load) {
    Reader r{&bytes};
    clap_istream_t in{&r, [](const clap_istream_t* s, void* buf, uint64_t size) -> int64_t {
                          auto* me = static_cast<Reader*>(s->ctx);
                          // Gives at most the bytes that are left, and 0 once everything is read,
                          // which the loader sees as end of stream.
                          const std::size_t n = std::min<std::size_t>(size, me->data->size() - me->at);
                          if (n > 0) std::memcpy(buf, me->data->data() + me->at, n);
                          me->at += n;
                          return static_cast<int64_t>(n);
                      }};
    return load(&in);
}

Bytes save_state(const PluginInstance& instance) {
    const auto* state = instance.extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    return save_with(instance.plugin(), [&](const clap_ostream_t* s) { return state->save(instance.plugin(), s); });
}

// The editor settings of a saved state (format 3: magic, version, count,
// the values, the zoom, then the settings pairs).
std::map<std::string, std::string> settings_of(const Bytes& b) {
    // Reads a little-endian 32-bit number. at() throws on a short state instead of reading past
    // its end.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
               std::uint32_t{b.at(at + 3)} << 24;
    };
    std::map<std::string, std::string> out;
    // Skips the 12 bytes of magic, version and count, then 8 bytes per stored value, then the
    // 4-byte zoom. For crafted(), the count at offset 8 is 1, so the pair count is read at 12 + 8
    // + 4 = 24.
    std::size_t at = 12 + 8 * std::size_t{u32(8)} + 4;
    const std::uint32_t pairs = u32(at);
    at += 4;
    auto text = [&] {
        // Each text is a 2-byte little-endian length followed by that many bytes, with no
        // terminator.
        const std::size_t n = std::size_t{b.at(at)} | std::size_t{b.at(at + 1)} << 8;
        std::string s(reinterpret_cast<const char*>(b.data() + at + 2), n);
        at += 2 + n;
        return s;
    };
    for (std::uint32_t k = 0; k < pairs; ++k) {
        std::string key = text();
        // Key and value are read in that order within a pair. A repeated key keeps its last value.
        out[key] = text();
    }
    return out;
}

// Returns nullopt when the key is absent, so a test can tell a missing setting from an empty one.
std::optional<std::string> setting(const Bytes& state, const std::string& key) {
    const auto all = settings_of(state);
    const auto it = all.find(key);
    return it == all.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// ---- the user's presets for these tests ----

struct UserPresetCase {
    const char* file;  // below the user folder
    const char* name;  // as listed
    const char* key;   // null for a preset file
    std::vector<std::string> features;
    std::vector<std::string> creators;
    const char* description;  // null: none
};

// Five presets the crawl must list from the user folder: three preset files and two entries of one
// library file. The fields pair each text's folder and category lines with features, author lines
// with creators, and comment lines with descriptions.
const std::vector<UserPresetCase>& user_cases() {
    static const std::vector<UserPresetCase> cases = {
        {"Root One.preset", "Root One", nullptr, {}, {"Ada"}, "In the root"},
        {"Pads/Cold.preset", "Cold", nullptr, {"Pads"}, {}, nullptr},
        {"Pads/Warm.preset", "Warm", nullptr, {"Pads", "Atmosphere"}, {}, nullptr},
        {"Bank.presetbank", "Soft", "Soft", {}, {"Bo"}, nullptr},
        {"Bank.presetbank", "Bright", "Keys/Bright", {"Keys"}, {}, "Bright keys"},
    };
    return cases;
}

// The texts of the user presets, and of the bank's entries by load key.
const std::map<std::string, std::string>& user_texts() {
    // Preset files are keyed by their path below the user folder and library entries by their load
    // key, the same forms the load tests look them up by.
    static const std::map<std::string, std::string> texts = {
        {"Root One.preset", preset_text("Root One", {{10, "40"}, {1, "80"}}, "author = Ada\ncomment = In the root\n")},
        {"Pads/Cold.preset", preset_text("Cold", {{2, "2.6"}, {10, "12"}, {10, "99"}})},
        // Out of range, and a category line besides its folder.
        {"Pads/Warm.preset", preset_text("Warm", {{7, "9999"}, {14, "1"}, {8, "70"}}, "category = Atmosphere\n")},
        {"Soft", preset_text("Soft", {{10, "25"}}, "author = Bo\n")},
        {"Keys/Bright", preset_text("Bright", {{10, "90"}, {13, "-3"}}, "comment = Bright keys\n")},
    };
    return texts;
}

std::string bank_text() {
    const auto& t = user_texts();
    // Each "[key]" header is followed by that entry's text. "[Drafts/]" ends in a slash and has no
    // text, so it adds no preset, and the library lists only Soft and Bright.
    return "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n\n[Soft]\n" + t.at("Soft") +
           "\n[Drafts/]\n\n[Keys/Bright]\n" + t.at("Keys/Bright");
}

// The factory presets as kept in the source tree: (load key, text), groups
// in their listed order, each group's presets by file name.
std::vector<std::pair<std::string, std::string>> factory_sources() {
    // Without KESTREL_PRESETS_DIR the list is empty, and the factory checks have nothing to
    // compare with. GROUPS gives the group order, one per line, with blank lines skipped.
    std::vector<std::pair<std::string, std::string>> out;
#ifdef KESTREL_PRESETS_DIR
    const fs::path dir = KESTREL_PRESETS_DIR;
    std::ifstream groups(dir / "GROUPS");
    for (std::string group; std::getline(groups, group);) {
        if (group.empty()) continue;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / group))
            if (e.path().extension() == ".preset") names.push_back(e.path().stem().string());
        // Names within a group are sorted, so the keys come out in the order the crawl is expected
        // to list them.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) out.emplace_back(group + "/" + n, slurp(dir / group / (n + ".preset")));
    }
#endif
    return out;
}

// ---- a test receiver for single get_metadata calls ----

struct Told {
    std::vector<std::pair<std::string, std::string>> presets;  // (name, key or "-")
    std::vector<std::pair<int32_t, std::string>> errors;
    // Value-initialised, so the callbacks a reduced receiver does not set stay null.
    clap_preset_discovery_metadata_receiver_t r{};
    bool stop_after_first = false;

    explicit Told(bool full = true) {
        r.receiver_data = this;
        r.on_error = [](const clap_preset_discovery_metadata_receiver_t* r, int32_t os, const char* m) {
            // A null message is recorded as "(null)", so it still counts as an error.
            static_cast<Told*>(r->receiver_data)->errors.emplace_back(os, m ? m : "(null)");
        };
        r.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* n, const char* k) {
            auto* me = static_cast<Told*>(r->receiver_data);
            me->presets.emplace_back(n ? n : "(null)", k ? k : "-");
            // Returning false asks the provider to stop after this preset.
            return !me->stop_after_first;
        };
        // A reduced receiver sets only on_error and begin_preset, and the provider must cope with
        // the other callbacks being null.
        if (!full) return;
        // The full receiver accepts every other piece of metadata and ignores it.
        r.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t*, const clap_universal_plugin_id_t*) {};
        r.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        r.set_flags = [](const clap_preset_discovery_metadata_receiver_t*, uint32_t) {};
        r.add_creator = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        r.set_description = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        r.set_timestamps = [](const clap_preset_discovery_metadata_receiver_t*, clap_timestamp_t, clap_timestamp_t) {};
        r.add_feature = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        r.add_extra_info = [](const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {};
    }
};

// An indexer that takes every declaration and keeps the locations.
struct Indexer {
    std::vector<std::tuple<uint32_t, std::string, uint32_t, std::optional<std::string>>> locations;
    std::vector<std::tuple<std::string, std::string, std::string>> types;
    clap_preset_discovery_indexer_t clap{};

    Indexer() {
        clap.clap_version = CLAP_VERSION;
        clap.name = "test";
        clap.indexer_data = this;
        // Null strings are kept as empty text so the tuples can be compared, and every declaration
        // is accepted.
        clap.declare_filetype = [](const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_filetype_t* t) {
            static_cast<Indexer*>(i->indexer_data)
                ->types.emplace_back(t->name ? t->name : "", t->description ? t->description : "",
                                     t->file_extension ? t->file_extension : "");
            return true;
        };
        clap.declare_location = [](const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_location_t* l) {
            static_cast<Indexer*>(i->indexer_data)
                ->locations.emplace_back(l->flags, l->name ? l->name : "", l->kind,
                                         l->location ? std::optional<std::string>(l->location) : std::nullopt);
            return true;
        };
        clap.declare_soundpack = [](const clap_preset_discovery_indexer_t*, const clap_preset_discovery_soundpack_t*) {
            return true;
        };
        // The indexer offers no extensions.
        clap.get_extension = [](const clap_preset_discovery_indexer_t*, const char*) -> const void* { return nullptr; };
    }
};

// ---- fixtures ----

class PresetDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing X's in place, so pattern afterwards names the folder that
        // was made.
        std::string pattern = ::testing::TempDir() + "kestrel-discovery-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = fs::path(pattern);
        data_ = dir_ / "data";
        // XDG_DATA_HOME points at data_ and HOME is unset for each test. user_ below it is where
        // the provider is expected to find user presets.
        env_.emplace(data_.string(), std::nullopt);
        user_ = data_ / "Kestrel" / "presets";
        for (const UserPresetCase& c : user_cases())
            if (!c.key) write(user_ / c.file, user_texts().at(c.file));
        write(user_ / "Bank.presetbank", bank_text());
        // Not preset files: the crawl passes them by.
        write(user_ / "notes.txt", "not a preset");
        // A dot file with a preset extension, and a file of another extension, which the crawl
        // must not list.
        write(user_ / ".hidden.preset", preset_text("Hidden", {}));
        lib_.emplace(KESTREL_CLAP_PATH);
        factory_ = kestrel_host::discovery_factory(*lib_);
        ASSERT_NE(factory_, nullptr);
    }
    void TearDown() override {
        // The library is unloaded first, then the environment is restored and the folder removed.
        // remove_all reports errors through ec, so a leftover folder does not fail the test.
        lib_.reset();
        env_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A provider with this indexer; destroyed by the caller.
    const clap_preset_discovery_provider_t* provider(Indexer& indexer) {
        // Create and then init. Init is when locations and filetypes are declared; the factory
        // test checks that create alone declares nothing.
        const auto* p = factory_->create(factory_, &indexer.clap, PROVIDER_ID);
        EXPECT_NE(p, nullptr);
        if (p) {
            EXPECT_TRUE(p->init(p));
        }
        return p;
    }

    fs::path dir_, data_, user_;
    std::optional<DataHome> env_;
    std::optional<PluginLibrary> lib_;
    const clap_preset_discovery_factory_t* factory_ = nullptr;
};

TEST_F(PresetDiscovery, TheFactoryAnswersOneProviderUnderBothIds) {
    // The current id and the compat id must give the same factory. Older, draft, padded and
    // upper-case spellings must give null.
    const void* current = lib_->entry().get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID);
    EXPECT_EQ(current, lib_->entry().get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT));
    EXPECT_EQ(current, factory_);
    for (const char* id : {"clap.preset-discovery-factory/1", "clap.preset-discovery-factory",
                           "clap.preset-discovery-factory/2 ", "CLAP.PRESET-DISCOVERY-FACTORY/2",
                           "clap.preset-discovery-factory/draft-1", "clap.preset-discovery-factory/draft-2x"})
        EXPECT_EQ(lib_->entry().get_factory(id), nullptr) << '"' << id << '"';

    // Called twice to show the count stays the same between calls.
    ASSERT_EQ(factory_->count(factory_), 1u);
    ASSERT_EQ(factory_->count(factory_), 1u) << "the count does not change between calls";
    const auto* d = factory_->get_descriptor(factory_, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, PROVIDER_ID);
    EXPECT_STREQ(d->name, "Kestrel presets");
    EXPECT_STREQ(d->vendor, "Marrow Labs");
    EXPECT_TRUE(clap_version_is_compatible(d->clap_version));
    EXPECT_EQ(factory_->get_descriptor(factory_, 1), nullptr);
    EXPECT_EQ(factory_->get_descriptor(factory_, 0xFFFFFFFFu), nullptr);

    Indexer indexer;
    // An unknown id, an empty id, a null id and a null indexer are each refused with null.
    EXPECT_EQ(factory_->create(factory_, &indexer.clap, "labs.marrow.kestrel.other"), nullptr);
    EXPECT_EQ(factory_->create(factory_, &indexer.clap, ""), nullptr);
    EXPECT_EQ(factory_->create(factory_, &indexer.clap, nullptr), nullptr);
    EXPECT_EQ(factory_->create(factory_, nullptr, PROVIDER_ID), nullptr);
    EXPECT_TRUE(indexer.locations.empty() && indexer.types.empty()) << "nothing is declared before init";

    const auto* p = factory_->create(factory_, &indexer.clap, PROVIDER_ID);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->desc, nullptr);
    EXPECT_STREQ(p->desc->id, d->id);
    EXPECT_STREQ(p->desc->name, d->name);
    EXPECT_STREQ(p->desc->vendor, d->vendor);
    EXPECT_TRUE(indexer.locations.empty()) << "create declares nothing";
    EXPECT_EQ(p->get_extension(p, "anything"), nullptr);
    p->destroy(p);
}

TEST_F(PresetDiscovery, ACrawlFindsWhatTheProviderDeclares) {
    // Runs the crawl a host would run over the library and gathers what the provider declares and
    // reports.
    const kestrel_host::DiscoveryReport report = kestrel_host::crawl_presets(*lib_);
    EXPECT_EQ(report.factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID);
    ASSERT_EQ(report.providers.size(), 1u);
    const ProviderCrawl& p = report.providers[0];
    EXPECT_THAT(p.problems, ElementsAre());
    EXPECT_THAT(p.failed_reads, ElementsAre());
    // The streamed message is only evaluated when the check fails, and that is when errors is
    // non-empty.
    EXPECT_THAT(p.errors, ElementsAre()) << p.errors.front().message;
    ASSERT_TRUE(p.initialised);

    ASSERT_EQ(p.filetypes.size(), 2u);
    EXPECT_EQ(p.filetypes[0].extension, "preset");
    EXPECT_EQ(p.filetypes[0].name, "Kestrel preset");
    EXPECT_EQ(p.filetypes[1].extension, "presetbank");
    EXPECT_EQ(p.filetypes[1].name, "Kestrel preset library");

    const auto sources = factory_sources();
    std::optional<std::size_t> factory_at, user_at;
    // Each location is either of the plug-in kind (factory content, no path) or of the file kind
    // (the user folder). Seeing either kind twice fails.
    for (std::size_t i = 0; i < p.locations.size(); ++i) {
        const auto& l = p.locations[i];
        if (l.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
            EXPECT_FALSE(factory_at) << "one location for the factory presets";
            factory_at = i;
            EXPECT_EQ(l.flags, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
            EXPECT_FALSE(l.location);
        } else {
            ASSERT_EQ(l.kind, CLAP_PRESET_DISCOVERY_LOCATION_FILE);
            EXPECT_FALSE(user_at) << "one location for the user presets";
            user_at = i;
            EXPECT_EQ(l.flags, CLAP_PRESET_DISCOVERY_IS_USER_CONTENT);
            ASSERT_TRUE(l.location);
            EXPECT_TRUE(fs::path(*l.location).is_absolute());
            EXPECT_TRUE(fs::is_directory(*l.location));
            // Compared with the canonical form of user_, since the location must be absolute and
            // be that folder.
            EXPECT_EQ(fs::path(*l.location), fs::canonical(user_));
        }
        EXPECT_FALSE(l.name.empty());
    }
    ASSERT_TRUE(user_at);
#ifdef KESTREL_PRESETS_DIR
    EXPECT_EQ(factory_at.has_value(), !sources.empty()) << "a factory location exactly when there are factory presets";
#endif

    // What every browser needs of every preset.
    for (const DiscoveredPreset& preset : p.presets) {
        SCOPED_TRACE(preset.name.value_or("(no name)"));
        ASSERT_TRUE(preset.name);
        EXPECT_FALSE(preset.name->empty());
        EXPECT_THAT(preset.plugin_ids, ElementsAre(std::pair<std::string, std::string>("clap", PLUGIN_ID)));
        // factory_at is nullopt when no factory location was seen, and then no preset counts as
        // factory.
        const bool factory = preset.location == factory_at;
        const bool in_library = preset.file && fs::path(*preset.file).extension() == ".presetbank";
        // Only factory presets and library entries carry a load key; a preset file is found by its
        // path alone.
        EXPECT_EQ(preset.load_key.has_value(), factory || in_library);
        EXPECT_EQ(preset.flags, factory ? CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT : CLAP_PRESET_DISCOVERY_IS_USER_CONTENT);
        // A factory preset must have exactly one creator. A user preset may have any number, so
        // its check compares the size with itself.
        EXPECT_EQ(preset.creators.size(), factory ? 1u : preset.creators.size()) << "a factory preset has its creator";
    }

    // The factory presets: one per source file, by "{group}/{name}", filed
    // under their group.
    std::vector<std::string> factory_keys, factory_features;
    for (const DiscoveredPreset& preset : p.presets) {
        if (preset.location != factory_at) continue;
        factory_keys.push_back(preset.load_key.value_or("?"));
        // A factory preset named N in group G must have the key "G/N" and G as its first feature,
        // and it has no file.
        EXPECT_EQ(*preset.load_key, preset.features.at(0) + "/" + *preset.name);
        EXPECT_FALSE(preset.file);
    }
#ifdef KESTREL_PRESETS_DIR
    std::vector<std::string> source_keys;
    for (const auto& [key, text] : sources) source_keys.push_back(key);
    // ElementsAreArray checks order as well as content, against the sorted source order.
    EXPECT_THAT(factory_keys, ElementsAreArray(source_keys));
#endif

    // The user presets: every preset and library file once, hidden and
    // foreign files passed by.
    std::vector<const DiscoveredPreset*> users;
    for (const DiscoveredPreset& preset : p.presets)
        if (preset.location == user_at) users.push_back(&preset);
    // notes.txt and .hidden.preset must not be listed, so the count is exactly the five cases.
    ASSERT_EQ(users.size(), user_cases().size());
    for (const UserPresetCase& c : user_cases()) {
        SCOPED_TRACE(c.name);
        const auto found = std::find_if(users.begin(), users.end(), [&](const DiscoveredPreset* d) {
            // The listed path is compared with canonical user_ joined with the case's file. Both
            // library entries share Bank.presetbank and are told apart by name.
            return d->name == c.name && d->file && fs::path(*d->file) == fs::canonical(user_) / c.file;
        });
        ASSERT_NE(found, users.end());
        const DiscoveredPreset& d = **found;
        EXPECT_EQ(d.load_key, c.key ? std::optional<std::string>(c.key) : std::nullopt);
        EXPECT_EQ(d.features, c.features);
        EXPECT_EQ(d.creators, c.creators);
        EXPECT_EQ(d.description, c.description ? std::optional<std::string>(c.description) : std::nullopt);
    }
}

TEST_F(PresetDiscovery, InitMakesAMissingUserFolder) {
    std::error_code ec;
    // The whole data folder is removed, so init must make user_ and its parents again.
    fs::remove_all(data_, ec);
    ASSERT_FALSE(fs::exists(user_));
    Indexer indexer;
    const auto* p = provider(indexer);
    ASSERT_NE(p, nullptr);
    p->destroy(p);
    ASSERT_TRUE(fs::is_directory(user_));
    const auto file = std::find_if(indexer.locations.begin(), indexer.locations.end(),
                                   [](const auto& l) { return std::get<2>(l) == CLAP_PRESET_DISCOVERY_LOCATION_FILE; });
    ASSERT_NE(file, indexer.locations.end());
    // The declared location is the canonical path of the folder init made.
    EXPECT_EQ(std::get<3>(*file), fs::canonical(user_).string());
    // Both filetypes are declared with their descriptions, in this order.
    EXPECT_THAT(indexer.types, ElementsAre(std::make_tuple("Kestrel preset", "One Kestrel preset", "preset"),
                                           std::make_tuple("Kestrel preset library",
                                                           "Many Kestrel presets in folders, in one file",
                                                           "presetbank")));
}

struct NoDataFolder {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
};

class PresetDiscoveryWithoutData : public PresetDiscovery, public ::testing::WithParamInterface<NoDataFolder> {};

TEST_P(PresetDiscoveryWithoutData, DeclaresNoUserLocation) {
    NoDataFolder c = GetParam();
    // A data folder that is a file cannot hold the preset folder.
    if (c.xdg && *c.xdg == "FILE") {
        write(dir_ / "a-file", "x");
        c.xdg = (dir_ / "a-file").string();
    }
    // This DataHome overrides the fixture's settings for the rest of the test and restores them at
    // the end of scope, before the fixture tears down.
    DataHome env(c.xdg, c.home);
    Indexer indexer;
    const auto* p = provider(indexer);
    ASSERT_NE(p, nullptr);
    // No file location may be declared; a plug-in location is still allowed.
    for (const auto& l : indexer.locations) EXPECT_NE(std::get<2>(l), CLAP_PRESET_DISCOVERY_LOCATION_FILE);
    // A file can still be read when the host names one.
    Told told;
    // The user files still exist from SetUp, even though the provider no longer knows their
    // folder.
    const std::string root_one = (user_ / "Root One.preset").string();
    EXPECT_TRUE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, root_one.c_str(), &told.r));
    EXPECT_THAT(told.presets, ElementsAre(std::make_pair(std::string("Root One"), std::string("-"))));
    p->destroy(p);
}

INSTANTIATE_TEST_SUITE_P(Folders, PresetDiscoveryWithoutData,
                         ::testing::Values(NoDataFolder{"NeitherSet", std::nullopt, std::nullopt},
                                           NoDataFolder{"RelativeHome", std::nullopt, std::string("relative/home")},
                                           NoDataFolder{"RelativeBoth", std::string("data"), std::string("home")},
                                           NoDataFolder{"DataFolderIsAFile", std::string("FILE"), std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// One faulty input for get_metadata. Missing and Fifo are made specially; the others write content
// to case.preset.
struct HostileFile {
    const char* name;
    std::string content;  // written to the file "case" (ignored for the special ones)
    std::size_t presets;  // told before or despite the fault
    bool fails;
};

class PresetDiscoveryHostile : public PresetDiscovery, public ::testing::WithParamInterface<HostileFile> {};

TEST_P(PresetDiscoveryHostile, IsReportedAndNeverCrashes) {
    const HostileFile& c = GetParam();
    const std::string path = (dir_ / "case.preset").string();
    // Fifo puts a named pipe at the path instead of a regular file. Missing leaves the path empty.
    if (std::string(c.name) == "Fifo") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (std::string(c.name) != "Missing") {
        write(path, c.content);
    }
    Indexer indexer;
    const auto* p = provider(indexer);
    ASSERT_NE(p, nullptr);
    Told told;
    // get_metadata returns the opposite of fails. Errors are told exactly when it fails, and
    // presets counts those announced before or despite the fault.
    EXPECT_EQ(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), &told.r), !c.fails);
    EXPECT_EQ(told.presets.size(), c.presets);
    EXPECT_EQ(!told.errors.empty(), c.fails);
    for (const auto& [os, message] : told.errors) EXPECT_FALSE(message.empty());
    if (std::string(c.name) == "Missing") {
        ASSERT_FALSE(told.errors.empty());
        // A missing file's first error carries ENOENT as its system error.
        EXPECT_EQ(told.errors[0].first, ENOENT);
    }
    p->destroy(p);
}

std::string library_of(const std::string& body) {
    return "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n" + body;
}

// A library with one broken entry tells its good entry and still fails. A library holding only an
// empty folder succeeds with no presets. A preset without a product line is accepted, and one of
// an older version is refused. The length 10 keeps NotUtf8's embedded zero byte in the content.
INSTANTIATE_TEST_SUITE_P(
    Files, PresetDiscoveryHostile,
    ::testing::Values(
        HostileFile{"Missing", "", 0, true}, HostileFile{"Fifo", "", 0, true},
        HostileFile{"Empty", "", 0, true}, HostileFile{"NotUtf8", std::string("\xff\xfe\x00garbage", 10), 0, true},
        HostileFile{"NotAPreset", "hello\nworld\n", 0, true},
        HostileFile{"AnotherProduct", preset_text("Other", {{10, "1"}}, "", "Osprey"), 0, true},
        HostileFile{"ANewerFormat", "# lithograph preset\nformat = 9\nname = Soon\n", 0, true},
        HostileFile{"ALibraryWithOneBrokenEntry", library_of("\n[Good]\n" + preset_text("Good", {}) + "\n[Bad]\nnonsense\n"),
                    1, true},
        HostileFile{"ALibraryOfAnotherProduct",
                    "# lithograph preset library\nlibrary = 1\nproduct = Osprey\n\n[A]\n" + preset_text("A", {}), 0, true},
        HostileFile{"AnEmptyLibrary", library_of("\n[Only/]\n"), 0, false},
        HostileFile{"APresetWithoutAProductLine", "# lithograph preset\nformat = 1\nversion = 0.3.0\nname = Plain\np10 = 3\n", 1,
                    false},
        HostileFile{"APresetOfAnOlderVersion",
                    "# lithograph preset\nformat = 1\nproduct = Kestrel\nversion = 0.1.0\nname = Old\n", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresetDiscovery, OddCallsAreAnsweredFalse) {
    Indexer indexer;
    const auto* p = provider(indexer);
    ASSERT_NE(p, nullptr);
    // With a null receiver there is nothing to report to, so this refusal adds no error.
    EXPECT_FALSE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, user_.c_str(), nullptr));
    Told told;
    EXPECT_FALSE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, nullptr, &told.r));
    EXPECT_FALSE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "", &told.r));
    EXPECT_FALSE(p->get_metadata(p, 7, nullptr, &told.r));
    // One error for each of the three refused calls that had a receiver.
    EXPECT_EQ(told.errors.size(), 3u);
    EXPECT_TRUE(told.presets.empty());

    // A receiver with nothing but begin_preset and on_error still hears of
    // every preset; one that says stop is not called again.
    Told bare(false);
    // The user folder, named as a file location, is walked whole, and the reduced receiver still
    // hears all five presets.
    EXPECT_TRUE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, user_.c_str(), &bare.r));
    EXPECT_EQ(bare.presets.size(), user_cases().size()) << "a folder is walked as the store lists it";
    Told stops;
    stops.stop_after_first = true;
    EXPECT_TRUE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, user_.c_str(), &stops.r));
    EXPECT_EQ(stops.presets.size(), 1u);
    Told stops_in_factory;
    stops_in_factory.stop_after_first = true;
    // At most one, because the factory list may be empty.
    EXPECT_TRUE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &stops_in_factory.r));
    EXPECT_LE(stops_in_factory.presets.size(), 1u);
    p->destroy(p);
}

// ---- loading what was crawled ----

class PresetLoad : public PresetDiscovery {
protected:
    // A fresh instance, activated and processing, as a host has it when the
    // user picks a preset in its browser.
    struct Running {
        // host is declared before instance because the instance is constructed with it; members
        // are built in declaration order.
        Host host;
        PluginInstance instance;
        StereoBlock block{512, false};
        InputEvents in;
        OutputEvents out;
        const clap_plugin_preset_load_t* load = nullptr;

        // The host is built with the given offers. load stays null when the extension is absent,
        // which each test asserts before use.
        explicit Running(const PluginLibrary& lib, HostOffers offers = {})
            : host(offers), instance(lib, host, PLUGIN_ID) {
            load = instance.extension<clap_plugin_preset_load_t>(CLAP_EXT_PRESET_LOAD);
        }
        // ASSERT in a void helper returns only from the helper; the calling test goes on unless it
        // checks for fatal failures.
        void start() {
            ASSERT_TRUE(instance.activate(48000, 1, 512));
            ASSERT_TRUE(instance.plugin()->start_processing(instance.plugin()));
        }
        void process() {
            // out is cleared first, so after the call it holds only this block's events.
            out.clear();
            clap_process_t proc = block.make(512, in, out);
            instance.plugin()->process(instance.plugin(), &proc);
        }
    };

    static std::optional<std::string> text(const char* s) {
        return s ? std::optional<std::string>(s) : std::nullopt;
    }

    // Asserts the host heard exactly this one report.
    static void expect_report(const Host& host, bool error, uint32_t kind, const char* location, const char* key) {
        // Exactly one report is expected. A null location or key must show as has_location or
        // has_key false with empty text, and an error must carry a message.
        ASSERT_EQ(host.preset_loads().size(), 1u);
        const auto& r = host.preset_loads()[0];
        EXPECT_EQ(r.error, error);
        EXPECT_EQ(r.kind, kind);
        EXPECT_EQ(r.has_location, location != nullptr);
        EXPECT_EQ(r.location, location ? location : "");
        EXPECT_EQ(r.has_key, key != nullptr);
        EXPECT_EQ(r.key, key ? key : "");
        if (error) {
            EXPECT_FALSE(r.message.empty());
        }
    }
};

TEST_F(PresetLoad, BothIdsReachTheSameExtension) {
    Running r(*lib_);
    ASSERT_NE(r.load, nullptr);
    // Both ids must reach the same extension, and the state-context extension must be offered too.
    EXPECT_EQ(r.instance.extension<clap_plugin_preset_load_t>(CLAP_EXT_PRESET_LOAD_COMPAT), r.load);
    EXPECT_NE(r.instance.extension<clap_plugin_state_context_t>(CLAP_EXT_STATE_CONTEXT), nullptr);
}

TEST_F(PresetLoad, EveryCrawledPresetLoadsAsItsTextSays) {
    const auto report = kestrel_host::crawl_presets(*lib_);
    ASSERT_EQ(report.providers.size(), 1u);
    const ProviderCrawl& crawl = report.providers[0];
    std::map<std::string, std::string> factory_texts;
    for (const auto& [key, t] : factory_sources()) factory_texts[key] = t;

    std::size_t loaded = 0;
    for (const DiscoveredPreset& preset : crawl.presets) {
        // The preset's location index must name a declared location; at() throws otherwise.
        const auto& location = crawl.locations.at(preset.location);
        SCOPED_TRACE(preset.file.value_or("(plug-in)") + " " + preset.load_key.value_or("-"));
        // The text the preset came from, to know what it should load as.
        std::string source;
        if (location.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
            // The crawl may list factory presets while this build has no source tree to compare
            // them with. Those are skipped and not counted.
            if (!factory_texts.count(*preset.load_key)) continue;  // no source tree to compare with
            source = factory_texts.at(*preset.load_key);
        } else if (preset.load_key) {
            // User presets with a key are library entries, looked up by that key.
            source = user_texts().at(*preset.load_key);
        } else {
            source = slurp(*preset.file);
        }

        Running r(*lib_);
        ASSERT_NE(r.load, nullptr);
        r.start();
        // One block runs before the load, so the preset is loaded into an instance that is already
        // processing.
        r.process();
        const auto params = param_table(r.instance);
        const std::map<clap_id, float> expected = expected_values(source, params);
        const char* file = preset.file ? preset.file->c_str() : nullptr;
        const char* key = preset.load_key ? preset.load_key->c_str() : nullptr;
        ASSERT_TRUE(r.load->from_location(r.instance.plugin(), location.kind, file, key));
        expect_report(r.host, false, location.kind, file, key);
        // The new values must be readable at once, before another block runs.
        EXPECT_EQ(values_of(r.instance, params), expected);

        // The host hears the new values as the next block's output events.
        r.process();
        const auto told = output_values(r.out);
        for (const ParamInfo& p : params) {
            // A value equal to its default may be left unsent; every other value must be sent with
            // exactly the expected value.
            if (expected.at(p.id) == static_cast<float>(p.def)) continue;
            ASSERT_TRUE(told.count(p.id)) << "param " << p.id << " was not sent to the host";
            EXPECT_EQ(told.at(p.id), expected.at(p.id)) << "param " << p.id;
        }
        // No host call may have come from a thread the host does not allow for it.
        EXPECT_EQ(r.host.wrong_thread_calls(), 0);
        ++loaded;
    }
    // Every user preset and every factory preset with a source must have been loaded.
    EXPECT_EQ(loaded, user_cases().size() + factory_texts.size());
}

// The instance is never activated. The values are readable at once, the host is asked for one
// flush, and that flush sends Root One's 40 and 80 as output events.
TEST_F(PresetLoad, AnInactiveInstanceLoadsAndAsksForAFlush) {
    Running r(*lib_);
    const auto params = param_table(r.instance);
    const std::string path = (user_ / "Root One.preset").string();
    ASSERT_TRUE(r.load->from_location(r.instance.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), nullptr));
    const auto expected = expected_values(user_texts().at("Root One.preset"), params);
    EXPECT_EQ(values_of(r.instance, params), expected);
    EXPECT_EQ(r.host.flush_requests(), 1) << "the edits wait for a flush the host is asked for";

    const auto* ext = r.instance.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    ext->flush(r.instance.plugin(), r.in.clap(), r.out.clap());
    const auto told = output_values(r.out);
    EXPECT_EQ(told.at(10), 40.0f);
    EXPECT_EQ(told.at(1), 80.0f);
}

struct PlaceCase {
    const char* name;
    uint32_t kind;
    std::string file;  // below the user folder; "@" + name: outside it
    const char* key;
    const char* listed;            // the session's preset name
    std::optional<std::string> place;  // the session's place, as the state writes it
};

class PresetLoadPlaces : public PresetLoad, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PresetLoadPlaces, TheSessionKnowsWhatWasLoaded) {
    const PlaceCase& c = GetParam();
    std::string path;
    // An "@" file is written outside the user folder with the name line "Name Line", yet the
    // listed name expected below is "Loose Name", taken from the file name.
    if (!c.file.empty() && c.file.front() == '@') {
        path = (dir_ / "elsewhere" / c.file.substr(1)).string();
        write(path, preset_text("Name Line", {{10, "7"}}));
    } else if (!c.file.empty()) {
        path = (user_ / c.file).string();
    }
    Running r(*lib_);
    ASSERT_TRUE(r.load->from_location(r.instance.plugin(), c.kind, path.empty() ? nullptr : path.c_str(), c.key));
    const Bytes state = save_state(r.instance);
    // The state names what was loaded. The place is "user:" plus the folder below the user folder;
    // library entries and files outside it have no place. Right after a load there is no modified
    // flag.
    EXPECT_EQ(setting(state, "preset.name"), std::optional<std::string>(c.listed));
    EXPECT_EQ(setting(state, "preset.place"), c.place);
    EXPECT_EQ(setting(state, "preset.modified"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, PresetLoadPlaces,
    ::testing::Values(PlaceCase{"RootUserPreset", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "Root One.preset", nullptr,
                                "Root One", "user:"},
                      PlaceCase{"FolderUserPreset", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "Pads/Warm.preset", nullptr,
                                "Warm", "user:Pads"},
                      PlaceCase{"LibraryEntry", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "Bank.presetbank", "Keys/Bright",
                                "Bright", std::nullopt},
                      PlaceCase{"FileElsewhere", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "@Loose Name.preset", nullptr,
                                "Loose Name", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresetLoad, AFactoryPresetBecomesTheCurrentFactoryPreset) {
    const auto sources = factory_sources();
    // Without a source tree there is nothing to compare with, so the test is skipped rather than
    // passing empty.
    if (sources.empty()) GTEST_SKIP() << "no factory presets in this build";
    for (const auto& [key, t] : sources) {
        SCOPED_TRACE(key);
        Running r(*lib_);
        ASSERT_TRUE(r.load->from_location(r.instance.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, key.c_str()));
        const Bytes state = save_state(r.instance);
        // The group is the key up to the first '/', and the name is the rest.
        const std::string group = key.substr(0, key.find('/'));
        EXPECT_EQ(setting(state, "preset.name"), key.substr(key.find('/') + 1));
        EXPECT_EQ(setting(state, "preset.place"), "factory:" + group);
    }
}

struct BadLoad {
    const char* name;
    uint32_t kind;
    std::string location;  // "" for null; "U/..." below the user folder; "D/..." below the test folder
    const char* key;
    int32_t os_error;      // -1: any
};

class PresetLoadRefuses : public PresetLoad, public ::testing::WithParamInterface<BadLoad> {};

TEST_P(PresetLoadRefuses, WithOnErrorAndFalseAndChangesNothing) {
    const BadLoad& c = GetParam();
    write(dir_ / "broken.preset", "not a preset at all\n");
    write(dir_ / "osprey.preset", preset_text("Osprey Preset", {{10, "5"}}, "", "Osprey"));
    std::string location;
    // "U/..." lies below the user folder, "D/..." below the test folder, and "D" is the test
    // folder itself. Any other code leaves the location null.
    if (c.location.rfind("U/", 0) == 0) location = (user_ / c.location.substr(2)).string();
    if (c.location.rfind("D/", 0) == 0) location = (dir_ / c.location.substr(2)).string();
    if (c.location == "D") location = dir_.string();

    Running r(*lib_);
    // A preset loaded first, so that a refusal that forgot it would show.
    const std::string first = (user_ / "Pads/Warm.preset").string();
    ASSERT_TRUE(r.load->from_location(r.instance.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_FILE, first.c_str(), nullptr));
    // Earlier reports are cleared, so expect_report sees only the refusal.
    r.host.clear_preset_loads();
    // The state and the flush count are taken now, so the refusal can be shown to change neither.
    const Bytes before = save_state(r.instance);
    const int flushes = r.host.flush_requests();

    const char* loc = location.empty() ? nullptr : location.c_str();
    EXPECT_FALSE(r.load->from_location(r.instance.plugin(), c.kind, loc, c.key));
    expect_report(r.host, true, c.kind, loc, c.key);
    // os_error -1 accepts any system error.
    if (c.os_error >= 0 && !r.host.preset_loads().empty()) {
        EXPECT_EQ(r.host.preset_loads()[0].os_error, c.os_error);
    }
    // The state must be byte for byte as before.
    EXPECT_EQ(save_state(r.instance), before) << "values, preset and zoom stay as they were";
    EXPECT_EQ(r.host.flush_requests(), flushes);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, PresetLoadRefuses,
    ::testing::Values(
        BadLoad{"UnknownFactoryKey", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "", "No Such/Preset", -1},
        BadLoad{"FactoryWithoutKey", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "", nullptr, -1},
        BadLoad{"MissingFile", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "U/Gone.preset", nullptr, ENOENT},
        BadLoad{"FileWithoutPath", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "", nullptr, -1},
        BadLoad{"AFolder", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "D", nullptr, -1},
        BadLoad{"UnknownLibraryKey", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "U/Bank.presetbank", "Keys/Gone", -1},
        BadLoad{"LibraryWithoutKey", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "U/Bank.presetbank", nullptr, -1},
        BadLoad{"KeyIntoAPresetFile", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "U/Root One.preset", "Soft", -1},
        BadLoad{"NotAPreset", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "D/broken.preset", nullptr, -1},
        BadLoad{"AnotherProductsPreset", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "D/osprey.preset", nullptr, -1},
        BadLoad{"UnknownKind", 7, "", nullptr, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresetLoad, AHostWithoutThePresetLoadExtensionHearsThroughItsLog) {
    HostOffers offers;
    // The host does not offer preset-load. A refusal then reaches the host's log, naming the key,
    // and a good load still returns true.
    offers.preset_load = false;
    Running r(*lib_, offers);
    EXPECT_FALSE(r.load->from_location(r.instance.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "No/Such"));
    ASSERT_FALSE(r.host.logs().empty());
    EXPECT_THAT(r.host.logs().back().message, HasSubstr("No/Such"));
    const std::string path = (user_ / "Root One.preset").string();
    EXPECT_TRUE(r.load->from_location(r.instance.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), nullptr));
}

TEST_F(PresetLoad, ACallBeforeInitIsRefused) {
    Host host;
    const clap_plugin_factory_t& f = lib_->factory();
    // The plug-in is created straight from the factory and never initialised.
    const clap_plugin_t* p = f.create_plugin(&f, host.clap(), PLUGIN_ID);
    ASSERT_NE(p, nullptr);
    const auto* load = static_cast<const clap_plugin_preset_load_t*>(p->get_extension(p, CLAP_EXT_PRESET_LOAD));
    ASSERT_NE(load, nullptr);
    const std::string path = (user_ / "Root One.preset").string();
    EXPECT_FALSE(load->from_location(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), nullptr));
    // A null plug-in pointer is refused as well.
    EXPECT_FALSE(load->from_location(nullptr, CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), nullptr));
    p->destroy(p);
}

// ---- state for a context ----

struct ContextCase {
    const char* name;
    uint32_t context;
    bool keeps_editor;
};

class StateContext : public PresetLoad, public ::testing::WithParamInterface<ContextCase> {
protected:
    // A state of the given A Amount at zoom 2, saved while "Crafted" was
    // the current user preset.
    static Bytes crafted(float a_amount) {
        test_support::ByteWriter w;
        // Magic, format 3, one stored value (id 1 with a_amount), zoom 2.0, then two settings
        // pairs: the layout settings_of reads.
        w.raw("LTHG").u32(3).u32(1).u32(1).f32(a_amount).f32(2.0f).u32(2);
        w.text("preset.name").text("Crafted").text("preset.place").text("user:");
        return w.b;
    }
    static std::pair<uint32_t, uint32_t> size(const PluginInstance& instance) {
        const auto* gui = instance.extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(gui->get_size(instance.plugin(), &w, &h));
        return {w, h};
    }
};

TEST_P(StateContext, LoadsTheSoundAndTheEditorAsTheContextAsks) {
    const ContextCase& c = GetParam();
    Running r(*lib_);
    const auto* ctx = r.instance.extension<clap_plugin_state_context_t>(CLAP_EXT_STATE_CONTEXT);
    ASSERT_NE(ctx, nullptr);
    const std::string path = (user_ / "Pads/Warm.preset").string();
    ASSERT_TRUE(r.load->from_location(r.instance.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), nullptr));
    // The size at the preset's zoom, to compare against after the context load.
    const auto base = size(r.instance);
    ASSERT_GT(base.first, 0u);

    // The crafted state is loaded through the context under test.
    ASSERT_TRUE(load_with(crafted(60.0f), [&](const clap_istream_t* s) {
        return ctx->load(r.instance.plugin(), s, c.context);
    }));
    const auto params = param_table(r.instance);
    EXPECT_EQ(values_of(r.instance, params).at(1), 60.0f) << "every context loads the sound";
    const Bytes after = save_state(r.instance);
    // The preset context keeps the editor's zoom and shown preset, and marks the preset as
    // modified. The other contexts take the zoom and preset from the state.
    if (c.keeps_editor) {
        EXPECT_EQ(size(r.instance), base) << "the zoom stays";
        EXPECT_EQ(setting(after, "preset.name"), "Warm");
        EXPECT_EQ(setting(after, "preset.place"), "user:Pads");
        EXPECT_EQ(setting(after, "preset.modified"), "1") << "the preset shown no longer matches the sound";
    } else {
        const auto zoomed = size(r.instance);
        // Within one pixel, allowing for rounding of the doubled size.
        EXPECT_NEAR(static_cast<double>(zoomed.first), 2.0 * base.first, 1.0) << "the zoom is the state's";
        EXPECT_NEAR(static_cast<double>(zoomed.second), 2.0 * base.second, 1.0);
        EXPECT_EQ(setting(after, "preset.name"), "Crafted");
        EXPECT_EQ(setting(after, "preset.place"), "user:");
        EXPECT_EQ(setting(after, "preset.modified"), std::nullopt);
    }

    // Every context saves what clap.state saves, and clap.state reads it.
    const Bytes saved = save_with(r.instance.plugin(), [&](const clap_ostream_t* s) {
        return ctx->save(r.instance.plugin(), s, c.context);
    });
    // Every context must save the same bytes as clap.state. A second instance then loads them
    // through clap.state and must save them back unchanged.
    EXPECT_EQ(saved, after);
    Running other(*lib_);
    const auto* state = other.instance.extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    ASSERT_TRUE(load_with(saved, [&](const clap_istream_t* s) { return state->load(other.instance.plugin(), s); }));
    EXPECT_EQ(save_state(other.instance), after);
}

INSTANTIATE_TEST_SUITE_P(Contexts, StateContext,
                         ::testing::Values(ContextCase{"Preset", CLAP_STATE_CONTEXT_FOR_PRESET, true},
                                           ContextCase{"Duplicate", CLAP_STATE_CONTEXT_FOR_DUPLICATE, false},
                                           ContextCase{"Project", CLAP_STATE_CONTEXT_FOR_PROJECT, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresetLoad, AContextOutsideTheThreeIsRefused) {
    Running r(*lib_);
    const auto* ctx = r.instance.extension<clap_plugin_state_context_t>(CLAP_EXT_STATE_CONTEXT);
    ASSERT_NE(ctx, nullptr);
    const Bytes before = save_state(r.instance);
    // 0, 4 and the largest value lie outside the three contexts and are refused for both save and
    // load.
    for (const uint32_t context : {0u, 4u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(context);
        Bytes data;
        // This stream discards the bytes but reports them written, so a refusal cannot come from
        // the stream.
        clap_ostream_t out{&data, [](const clap_ostream_t*, const void*, uint64_t size) -> int64_t {
                               return static_cast<int64_t>(size);
                           }};
        EXPECT_FALSE(ctx->save(r.instance.plugin(), &out, context));
        EXPECT_FALSE(load_with(before, [&](const clap_istream_t* s) { return ctx->load(r.instance.plugin(), s, context); }));
    }
    // The refused loads must have left the state as it was.
    EXPECT_EQ(save_state(r.instance), before);
    // A null stream is refused for both save and load.
    EXPECT_FALSE(ctx->save(r.instance.plugin(), nullptr, CLAP_STATE_CONTEXT_FOR_PRESET));
    EXPECT_FALSE(ctx->load(r.instance.plugin(), nullptr, CLAP_STATE_CONTEXT_FOR_PRESET));
}

}  // namespace

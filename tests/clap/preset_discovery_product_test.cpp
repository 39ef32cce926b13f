// The preset-discovery factory and preset loading of a staged product with
// two factory presets of its own (and a broken one where asked), so the
// factory location is proven whatever presets the real product ships.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <clap/ext/params.h>

#include "host/host.h"
#include "lithograph/clap/clap_ext.h"
#include "lithograph/clap/entry.h"
#include "support/fake_product.h"

namespace {

using lithograph::FactoryPreset;
using test_support::spec;
using ::testing::ElementsAre;
using ::testing::Pair;

// The load test shows the defaults: One starts at 10 and Two at 0.
const std::array PARAMS = {spec(1, "One", 0, 100, 10), spec(2, "Two", 0, 10, 0)};

// Builds preset text with a fixed header and the given name, followed by the extra lines. In the
// presets below, p1 and p2 set the parameters with ids 1 and 2.
std::string text(const std::string& name, const std::string& lines) {
    return "# lithograph preset\nformat = 1\nproduct = Kestrel\nversion = 0.3.0\nname = " + name + "\n" + lines;
}

// The staged product with these factory presets and no user folder, so
// nothing is made in the home of whoever runs the tests.
class FactoryProduct final : public lithograph::LithographPlugin {
public:
    // Forwards everything to a FakeProduct except preset_store and factory_presets.
    explicit FactoryProduct(std::vector<FactoryPreset> presets) : inner_(PARAMS), presets_(std::move(presets)) {}
    const lithograph::PluginInfo& info() const override { return inner_.info(); }
    std::span<const lithograph::ParamSpec> params() const override { return inner_.params(); }
    std::unique_ptr<lithograph::Engine> make_engine(float rate) const override { return inner_.make_engine(rate); }
    std::unique_ptr<lithograph::EditorState> state(std::unique_ptr<lithograph::EngineLink> link) const override {
        return inner_.state(std::move(link));
    }
    std::unique_ptr<lithograph::RasterSource> raster() const override { return inner_.raster(); }
    // With no store there is no user folder, so only the plug-in location can be declared.
    std::unique_ptr<lithograph::PresetStore> preset_store() const override { return nullptr; }
    std::vector<FactoryPreset> factory_presets() const override { return presets_; }

private:
    test_support::FakeProduct inner_;
    std::vector<FactoryPreset> presets_;
};

// The first preset names an author and a comment. The second names neither, to show the vendor
// default and the empty description.
const std::vector<FactoryPreset> TWO = {
    {"Group A", "First", text("First", "author = Someone\ncomment = The first\np1 = 70\n")},
    {"Group B", "Second", text("Second", "p2 = 4\n")},
};

// What one get_metadata call told, preset by preset.
struct Told {
    struct Preset {
        std::string name, key;
        std::vector<std::string> creators, features;
        std::string description;
        std::uint32_t flags = 0;
        std::vector<std::string> plugin_ids;
    };
    std::vector<Preset> presets;
    std::vector<std::string> errors;
    // The C receiver handed to get_metadata. Each callback finds this Told through receiver_data.
    clap_preset_discovery_metadata_receiver_t r{};

    // receiver_data points at this object, so the receiver reports only into it. A copy of a Told
    // would still report into the original.
    Told() {
        r.receiver_data = this;
        r.on_error = [](const clap_preset_discovery_metadata_receiver_t* r, int32_t, const char* m) {
            me(r).errors.emplace_back(m);
        };
        r.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* n, const char* k) {
            // Null name or key arguments are recorded as "(null)" rather than dereferenced.
            me(r).presets.push_back({n ? n : "(null)", k ? k : "(null)", {}, {}, {}, 0, {}});
            return true;
        };
        r.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id) {
            // Recorded as "abi:id", for example "clap:labs.marrow.kestrel".
            me(r).presets.back().plugin_ids.push_back(std::string(id->abi) + ":" + id->id);
        };
        // This callback and the ones after it fill in the last preset, so they depend on
        // begin_preset having come first.
        r.set_flags = [](const clap_preset_discovery_metadata_receiver_t* r, uint32_t f) { me(r).presets.back().flags = f; };
        r.add_creator = [](const clap_preset_discovery_metadata_receiver_t* r, const char* c) {
            me(r).presets.back().creators.emplace_back(c);
        };
        r.set_description = [](const clap_preset_discovery_metadata_receiver_t* r, const char* d) {
            me(r).presets.back().description = d;
        };
        r.add_feature = [](const clap_preset_discovery_metadata_receiver_t* r, const char* f) {
            me(r).presets.back().features.emplace_back(f);
        };
    }
    static Told& me(const clap_preset_discovery_metadata_receiver_t* r) { return *static_cast<Told*>(r->receiver_data); }
};

struct Locations {
    // Records each declared location's kind and whether it came with a path. Every file type is
    // accepted without being recorded.
    std::vector<std::pair<std::uint32_t, bool>> kinds;  // (kind, has a path)
    clap_preset_discovery_indexer_t clap{};
    Locations() {
        clap.clap_version = CLAP_VERSION;
        clap.name = "test";
        clap.indexer_data = this;
        clap.declare_filetype = [](const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t*) {
            return true;
        };
        clap.declare_location = [](const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_location_t* l) {
            static_cast<Locations*>(i->indexer_data)->kinds.emplace_back(l->kind, l->location != nullptr);
            return true;
        };
    }
};

class StagedDiscovery : public ::testing::Test {
protected:
    // Builds a fresh product and entry for the given presets, product first because the entry
    // refers to it. Locations are declared during provider init, so kinds is complete once this
    // returns.
    void use(std::vector<FactoryPreset> presets) {
        product_.emplace(std::move(presets));
        entry_.emplace(*product_);
        factory_ = static_cast<const clap_preset_discovery_factory_t*>(
            entry_->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
        ASSERT_NE(factory_, nullptr);
        provider_ = factory_->create(factory_, &locations_.clap, "labs.marrow.kestrel.presets");
        ASSERT_NE(provider_, nullptr);
        ASSERT_TRUE(provider_->init(provider_));
    }
    // Both are guarded because a test may never call use, or may stop at an ASSERT part way
    // through it.
    void TearDown() override {
        if (provider_) provider_->destroy(provider_);
        if (entry_) entry_->deinit();
    }

    std::optional<FactoryProduct> product_;
    std::optional<lithograph::EntryHolder> entry_;
    Locations locations_;
    const clap_preset_discovery_factory_t* factory_ = nullptr;
    const clap_preset_discovery_provider_t* provider_ = nullptr;
};

// Factory presets are addressed as "group/name". Each is flagged as factory content, has its group
// as its one feature, and is tied to the plug-in's id.
TEST_F(StagedDiscovery, TwoFactoryPresetsAreOneLocationInsideThePlugIn) {
    use(TWO);
    EXPECT_THAT(locations_.kinds, ElementsAre(Pair(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, false)))
        << "no user location without a user folder";
    Told told;
    ASSERT_TRUE(provider_->get_metadata(provider_, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &told.r));
    EXPECT_TRUE(told.errors.empty());
    ASSERT_EQ(told.presets.size(), 2u);
    const Told::Preset& first = told.presets[0];
    EXPECT_EQ(first.name, "First");
    EXPECT_EQ(first.key, "Group A/First");
    EXPECT_THAT(first.creators, ElementsAre("Someone"));
    EXPECT_EQ(first.description, "The first");
    EXPECT_THAT(first.features, ElementsAre("Group A"));
    EXPECT_EQ(first.flags, static_cast<std::uint32_t>(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
    EXPECT_THAT(first.plugin_ids, ElementsAre("clap:labs.marrow.kestrel"));
    const Told::Preset& second = told.presets[1];
    EXPECT_EQ(second.key, "Group B/Second");
    // The second preset names no author, so the vendor is reported as its creator.
    EXPECT_THAT(second.creators, ElementsAre("Marrow Labs")) << "the vendor made what names no author";
    EXPECT_EQ(second.description, "");
    EXPECT_THAT(second.features, ElementsAre("Group B"));
}

// With no factory presets no location is declared. Asking for the plug-in location still succeeds
// and lists nothing.
TEST_F(StagedDiscovery, NoFactoryPresetsNoFactoryLocation) {
    use({});
    EXPECT_TRUE(locations_.kinds.empty());
    Told told;
    EXPECT_TRUE(provider_->get_metadata(provider_, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &told.r));
    EXPECT_TRUE(told.presets.empty());
}

// The broken preset is inserted between the two good ones. get_metadata returns false and reports
// one error naming its key, but both good presets are still listed in order.
TEST_F(StagedDiscovery, ABrokenFactoryPresetIsReportedAndTheRestListed) {
    std::vector<FactoryPreset> presets = TWO;
    presets.insert(presets.begin() + 1, FactoryPreset{"Group A", "Broken", "no preset here\n"});
    use(presets);
    Told told;
    EXPECT_FALSE(provider_->get_metadata(provider_, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &told.r));
    ASSERT_EQ(told.errors.size(), 1u);
    EXPECT_THAT(told.errors[0], ::testing::HasSubstr("Group A/Broken"));
    ASSERT_EQ(told.presets.size(), 2u);
    EXPECT_EQ(told.presets[1].key, "Group B/Second");
}

TEST_F(StagedDiscovery, AListedFactoryPresetLoadsIntoAnInstance) {
    use(TWO);
    kestrel_host::Host host;
    const auto* f = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_t* plugin = f->create_plugin(f, host.clap(), "labs.marrow.kestrel");
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
    const auto* load = static_cast<const clap_plugin_preset_load_t*>(plugin->get_extension(plugin, CLAP_EXT_PRESET_LOAD));
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    ASSERT_NE(load, nullptr);
    // Second is loaded before First to show that a load resets what the preset leaves out. After
    // First, Two is back at its default 0 rather than keeping 4.
    for (const auto& [key, one, two] : {std::tuple{"Group B/Second", 10.0, 4.0}, std::tuple{"Group A/First", 70.0, 0.0}}) {
        SCOPED_TRACE(key);
        host.clear_preset_loads();
        ASSERT_TRUE(load->from_location(plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, key));
        double v = -1;
        ASSERT_TRUE(params->get_value(plugin, 1, &v));
        EXPECT_EQ(v, one);
        ASSERT_TRUE(params->get_value(plugin, 2, &v));
        EXPECT_EQ(v, two);
        // Each load is reported to the host exactly once, with its key and no error.
        ASSERT_EQ(host.preset_loads().size(), 1u);
        EXPECT_FALSE(host.preset_loads()[0].error);
        EXPECT_EQ(host.preset_loads()[0].key, key);
    }
    // Only the plugin is destroyed here. The entry is deinitialised in TearDown.
    plugin->destroy(plugin);
}

}  // namespace

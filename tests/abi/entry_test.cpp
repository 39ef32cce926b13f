// The library's entry, factory and descriptor, seen through dlopen as a host
// sees them. Each test runs in its own process, so the entry starts
// uninitialised every time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include "host/host.h"

namespace {

// Fixture that loads the built plug-in with dlopen and looks up its exported clap_entry record, as
// a host would. Tests call init and deinit on that record themselves.
class RawEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol at load time, so a library with an unresolved symbol
        // fails here, with dlerror's message, rather than on some later call.
        handle_ = dlopen(KESTREL_CLAP_PATH, RTLD_LOCAL | RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
        // dlsym returns void*, so the record is cast to the CLAP entry type. A null result means
        // the library does not export clap_entry.
        entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(handle_, "clap_entry"));
        ASSERT_NE(entry_, nullptr);
    }
    void TearDown() override {
        // The guard covers a failed dlopen, after which the ASSERT in SetUp returns early and
        // leaves handle_ null.
        if (handle_) dlclose(handle_);
    }
    // Asks the entry anew on each call. Tests compare the returned pointers, so repeated calls
    // must yield the same factory object.
    const clap_plugin_factory_t* factory() {
        return static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }

    void* handle_ = nullptr;
    const clap_plugin_entry_t* entry_ = nullptr;
};

TEST_F(RawEntry, EntryDeclaresACompatibleClapVersion) {
    EXPECT_TRUE(clap_version_is_compatible(entry_->clap_version));
    EXPECT_EQ(entry_->clap_version.major, 1u);
}

TEST_F(RawEntry, FactoryIsServedBeforeInitAndOnlyForItsExactId) {
    // A host that skips init still gets the factory.
    const void* f = entry_->get_factory("clap.plugin-factory");
    ASSERT_NE(f, nullptr);
    // Near misses of the factory id: a suffix, a truncation, a trailing space, upper case and the
    // empty string. Since each must give null, the match has to be exact and case-sensitive.
    for (const char* id : {"clap.plugin-factory2", "clap.plugin-factor", "clap.plugin-factory ",
                           "CLAP.PLUGIN-FACTORY", ""}) {
        EXPECT_EQ(entry_->get_factory(id), nullptr) << '"' << id << '"';
    }
    EXPECT_EQ(entry_->get_factory(nullptr), nullptr);
    // A deinit that follows no init at all must still return cleanly.
    entry_->deinit();
}

TEST_F(RawEntry, InitTwiceDeinitOnceKeepsTheDescriptor) {
    ASSERT_TRUE(entry_->init(KESTREL_CLAP_PATH));
    // The second init also succeeds, leaving two inits to be matched by two deinits.
    ASSERT_TRUE(entry_->init(KESTREL_CLAP_PATH));
    const clap_plugin_factory_t* f = factory();
    ASSERT_NE(f, nullptr);
    const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    entry_->deinit();
    // Still initialised once: the same descriptor stays readable and the
    // factory is the same.
    EXPECT_EQ(factory(), f);
    // The descriptor pointer taken before the first deinit is still read here, so it must stay
    // valid while any init is outstanding.
    EXPECT_STREQ(d->id, "labs.marrow.kestrel");
    entry_->deinit();
    // A deinit too many is harmless, and a fresh init works again.
    entry_->deinit();
    ASSERT_TRUE(entry_->init(KESTREL_CLAP_PATH));
    ASSERT_NE(factory(), nullptr);
    EXPECT_STREQ(factory()->get_plugin_descriptor(factory(), 0)->name, "Kestrel");
    entry_->deinit();
}

TEST_F(RawEntry, FactoryOffersOnePluginWithItsDescriptor) {
    ASSERT_TRUE(entry_->init(KESTREL_CLAP_PATH));
    const clap_plugin_factory_t* f = factory();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    // 0xFFFFFFFF, the largest uint32_t, checks that an index far past the single plug-in is
    // refused as well.
    EXPECT_EQ(f->get_plugin_descriptor(f, 0xFFFFFFFFu), nullptr);

    const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(d->clap_version));
    EXPECT_STREQ(d->id, "labs.marrow.kestrel");
    EXPECT_STREQ(d->name, "Kestrel");
    EXPECT_STREQ(d->vendor, "Marrow Labs");
    EXPECT_STREQ(d->version, "0.3.0");
    // Unused descriptor strings must be empty strings, never null, so a host can print them
    // directly.
    for (const char* s : {d->url, d->manual_url, d->support_url, d->description}) {
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, "");
    }
    std::vector<std::string> features;
    // The features array ends with a null pointer, and this loop stops there.
    for (const char* const* p = d->features; *p; ++p) features.emplace_back(*p);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "filter"}));
    entry_->deinit();
}

TEST_F(RawEntry, CreateNeedsTheExactIdAndAHost) {
    ASSERT_TRUE(entry_->init(KESTREL_CLAP_PATH));
    const clap_plugin_factory_t* f = factory();
    kestrel_host::Host host;
    for (const char* id : {"labs.marrow.kestre", "labs.marrow.kestrel2", "labs.marrow.kestrel ",
                           "Labs.marrow.kestrel", "labs.marrow.kestrEl", "", "Kestrel"}) {
        EXPECT_EQ(f->create_plugin(f, host.clap(), id), nullptr) << '"' << id << '"';
    }
    EXPECT_EQ(f->create_plugin(f, host.clap(), nullptr), nullptr);
    // A null host is refused even when the id is correct.
    EXPECT_EQ(f->create_plugin(f, nullptr, "labs.marrow.kestrel"), nullptr);

    const clap_plugin_t* p = f->create_plugin(f, host.clap(), "labs.marrow.kestrel");
    ASSERT_NE(p, nullptr);
    // The instance's desc must be the very descriptor the factory hands out, not a copy of it.
    EXPECT_EQ(p->desc, f->get_plugin_descriptor(f, 0));
    p->destroy(p);  // never initialised: destroy alone must be fine
    entry_->deinit();
}

}  // namespace

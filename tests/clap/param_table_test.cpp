// Parameter tables with missing or repeated ids, and the id lookup, tested
// against small products of our own so the faults can be staged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "lithograph/clap/entry.h"
#include "lithograph/clap/instance.h"
#include "lithograph/clap/param_ids.h"
#include "host/host.h"
#include "support/capture_stderr.h"
#include "support/fake_product.h"

namespace {

using lithograph::NO_PARAM_ID;
using lithograph::ParamIds;
using lithograph::ParamSpec;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test_support::spec;
using TableProduct = test_support::FakeProduct;

// Each id maps to its position in spec order, whatever the order of the ids. Id 0 is at index 3
// and id 30 at index 0. Ids between the used ones, and NO_PARAM_ID, have no index.
TEST(ParamIds, MapsIdsToIndicesWhateverTheirOrder) {
    const std::array specs = {spec(30, "c"), spec(1, "a"), spec(12, "b"), spec(0, "zero")};
    auto ids = ParamIds::build(specs);
    ASSERT_TRUE(ids.ok()) << ids.error();
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {{0, 3}, {1, 1}, {12, 2}, {30, 0}};
    for (auto [id, index] : expected) EXPECT_EQ(ids->index(id), index) << id;
    for (std::uint32_t missing : {2u, 11u, 29u, 31u, NO_PARAM_ID}) {
        EXPECT_EQ(ids->index(missing), std::nullopt) << missing;
    }
    // An empty table builds successfully, so it is dereferenced directly, and it finds no id.
    EXPECT_EQ(ParamIds::build({})->index(0), std::nullopt);
}

// Only the first spec without an id is named, by its zero-based position 3 and its name. "Five"
// does not appear in the message.
TEST(ParamIds, RefusesTheFirstSpecWithoutAnId) {
    const std::array specs = {spec(1, "One"), spec(2, "Two"), spec(3, "Three"),
                              spec(NO_PARAM_ID, "Four"), spec(NO_PARAM_ID, "Five")};
    auto ids = ParamIds::build(specs);
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error(),
              "param 3 (\"Four\") has no id. Give every ParamSpec a stable `.id(n)`; hosts save "
              "automation and projects against it");
}

// The message names the two specs sharing id 7, with "Dup A" before "Dup B", and names no other
// spec.
TEST(ParamIds, RefusesSharedIdsNamingBothInIdOrder) {
    const std::array specs = {spec(9, "Late"), spec(5, "First"), spec(7, "Dup A"),
                              spec(7, "Dup B")};
    auto ids = ParamIds::build(specs);
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error(), "params \"Dup A\" and \"Dup B\" share id 7. Param ids must be unique");
}

// ---- an instance built from a faulty table -----------------------------------

struct BadTable {
    const char* what;
    // Four specs, so each bad table keeps three good entries beside the faulty one.
    std::array<ParamSpec, 4> specs;
    // Text that must appear in what init writes to standard error.
    const char* detail;
};

class FaultyTable : public ::testing::TestWithParam<BadTable> {};

// Table faults show up only at plugin init, not at entry init or create_plugin. The full detail
// goes to standard error behind the plugin id, and the host receives one short error log.
TEST_P(FaultyTable, FailsInitWithTheDetailOnStandardError) {
    const BadTable& t = GetParam();
    TableProduct product(t.specs);
    lithograph::EntryHolder entry(product);
    ASSERT_TRUE(entry.init("unused"));
    const auto* factory = static_cast<const clap_plugin_factory_t*>(
        entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    kestrel_host::Host host;
    const clap_plugin_t* p = factory->create_plugin(factory, host.clap(), "labs.marrow.kestrel");
    ASSERT_NE(p, nullptr);

    // Captures standard error for the init call that follows.
    test_support::CaptureStderr err;
    EXPECT_FALSE(p->init(p));
    const std::string text = err.text();
    EXPECT_THAT(text, StartsWith("labs.marrow.kestrel: "));
    EXPECT_THAT(text, HasSubstr(t.detail));
    ASSERT_EQ(host.logs().size(), 1u);
    EXPECT_EQ(host.logs()[0].severity, CLAP_LOG_ERROR);
    EXPECT_EQ(host.logs()[0].message, "invalid parameter table (details on stderr)");
    p->destroy(p);
    entry.deinit();
}

// Each instantiation is named by the case's what field.
INSTANTIATE_TEST_SUITE_P(
    Tables, FaultyTable,
    ::testing::Values(
        BadTable{"FourthSpecWithoutId",
                 {spec(1, "A"), spec(2, "B"), spec(3, "C"), spec(NO_PARAM_ID, "Dry Cut")},
                 "param 3 (\"Dry Cut\") has no id"},
        BadTable{"SharedId",
                 {spec(1, "A"), spec(17, "Mode"), spec(3, "C"), spec(17, "Mix")},
                 "params \"Mode\" and \"Mix\" share id 17"}),
    [](const auto& info) { return std::string(info.param.what); });

// get_factory initialises the entry when its count is zero, which takes the count to 1. Each init
// adds one and each deinit takes one away. A deinit at zero leaves the count at zero.
TEST(EntryHolder, CountsInitsAndReleasesOnTheLastDeinit) {
    TableProduct product({});
    lithograph::EntryHolder entry(product);
    EXPECT_EQ(entry.count(), 0u);
    EXPECT_NE(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);  // initialises
    EXPECT_EQ(entry.count(), 1u);
    entry.init(nullptr);
    entry.init(nullptr);
    EXPECT_EQ(entry.count(), 3u);
    entry.deinit();
    entry.deinit();
    EXPECT_EQ(entry.count(), 1u);
    entry.deinit();
    EXPECT_EQ(entry.count(), 0u);
    entry.deinit();
    EXPECT_EQ(entry.count(), 0u);
}

}  // namespace

// Host parameter answers that need a staged product or a busy editor.
#include <gtest/gtest.h>

#include <string>

#include <clap/ext/params.h>

#include "host/host.h"
#include "lithograph/clap/instance.h"
#include "support/fake_product.h"

namespace {

using test_support::spec;

// 300 characters is longer than the 256-byte name field of clap_param_info_t.
const std::string LONG_NAME(300, 'n');
const std::array PARAMS = {spec(1, LONG_NAME, 0, 10, 3), spec(2, "Short", 0, 1, 0)};

class StagedParams : public ::testing::Test {
protected:
    // get_factory initialises the entry on first use, so SetUp makes no init call of its own.
    void SetUp() override {
        const auto* f = static_cast<const clap_plugin_factory_t*>(
            entry_.get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin_ = f->create_plugin(f, host_.clap(), "labs.marrow.kestrel");
        ASSERT_TRUE(plugin_->init(plugin_));
        params_ = static_cast<const clap_plugin_params_t*>(
            plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    }
    void TearDown() override {
        plugin_->destroy(plugin_);
        entry_.deinit();
    }
    // The product is declared before the entry because the entry holds a reference to it and must
    // be destroyed first.
    test_support::FakeProduct product_{PARAMS};
    lithograph::EntryHolder entry_{product_};
    kestrel_host::Host host_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
};

TEST_F(StagedParams, LongNamesAreCutToTheRecord) {
    clap_param_info_t info{};
    ASSERT_TRUE(params_->get_info(plugin_, 0, &info));
    // 255 characters plus the terminating null fill the name field.
    EXPECT_EQ(std::string(info.name), std::string(255, 'n'));
}

// get_value answers from state that an editor borrow may hold. While such a borrow is alive it
// returns false instead of waiting.
TEST_F(StagedParams, GetValueWhileTheEditorIsBusyAnswersFalse) {
    double v = 0;
    ASSERT_TRUE(params_->get_value(plugin_, 1, &v));
    EXPECT_EQ(v, 3.0);
    // A host call that re-enters while an editor call holds the state.
    auto busy = lithograph::Instance::from(plugin_)->main()->editor.try_borrow();
    ASSERT_TRUE(busy);
    EXPECT_FALSE(params_->get_value(plugin_, 1, &v));
}

}  // namespace

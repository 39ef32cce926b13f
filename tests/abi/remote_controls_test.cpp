// The pages of controls a host maps onto a hardware controller, read
// through the built plug-in's ABI as a host with controller support reads
// them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <clap/ext/params.h>

#include "host/host.h"

namespace {

using kestrel_host::Host;
using kestrel_host::PluginInstance;
using kestrel_host::PluginLibrary;
using ::testing::ElementsAre;

class RemoteControls : public ::testing::Test {
protected:
    // The parameters' names by their CLAP ids, as the host lists them.
    std::map<clap_id, std::string> names() const {
        const auto* params = instance_.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        std::map<clap_id, std::string> out;
        for (uint32_t i = 0; i < params->count(instance_.plugin()); ++i) {
            clap_param_info_t info{};
            EXPECT_TRUE(params->get_info(instance_.plugin(), i, &info));
            out[info.id] = info.name;
        }
        return out;
    }
    // A page's knobs by parameter name, "-" for a free knob.
    std::vector<std::string> knobs(const clap_remote_controls_page_t& page) const {
        const auto by_id = names();
        std::vector<std::string> out;
        for (const clap_id id : page.param_ids) {
            if (id == CLAP_INVALID_ID) {
                out.push_back("-");
            } else {
                EXPECT_TRUE(by_id.count(id)) << "no parameter has id " << id;
                out.push_back(by_id.count(id) ? by_id.at(id) : "?");
            }
        }
        return out;
    }

    PluginLibrary lib_{KESTREL_CLAP_PATH};
    Host host_;
    PluginInstance instance_{lib_, host_, "labs.marrow.kestrel"};
};

TEST_F(RemoteControls, TwoPagesOfEightNameTheSoundAndTheTuning) {
    // Hosts built against CLAP 1.2 ask by the first id, older ones by the
    // draft id; both reach the same table.
    const auto* rc = instance_.extension<clap_plugin_remote_controls_t>(CLAP_EXT_REMOTE_CONTROLS);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(instance_.extension<clap_plugin_remote_controls_t>(CLAP_EXT_REMOTE_CONTROLS_COMPAT), rc);
    EXPECT_EQ(instance_.extension<clap_plugin_remote_controls_t>("clap.remote-controls"), rc);

    ASSERT_EQ(rc->count(instance_.plugin()), 2u);
    clap_remote_controls_page_t sound{}, tuning{};
    ASSERT_TRUE(rc->get(instance_.plugin(), 0, &sound));
    ASSERT_TRUE(rc->get(instance_.plugin(), 1, &tuning));

    EXPECT_STREQ(sound.page_name, "Sound");
    EXPECT_STREQ(tuning.page_name, "Tuning");
    EXPECT_STREQ(sound.section_name, "Kestrel");
    EXPECT_NE(sound.page_id, tuning.page_id);
    EXPECT_FALSE(sound.is_for_preset);
    EXPECT_FALSE(tuning.is_for_preset);
    EXPECT_THAT(knobs(sound),
                ElementsAre("Mix", "Resonance", "Decay", "Width", "Focus", "Tone", "A Amount", "B Amount"));
    EXPECT_THAT(knobs(tuning), ElementsAre("A Multiplier", "A Divisor", "B Multiplier", "B Divisor", "Grid", "Speed",
                                           "Threshold", "Latch"));
}

TEST_F(RemoteControls, PagesThatDoNotExistAndNullRecordsAreRefused) {
    const auto* rc = instance_.extension<clap_plugin_remote_controls_t>(CLAP_EXT_REMOTE_CONTROLS);
    ASSERT_NE(rc, nullptr);
    clap_remote_controls_page_t page;
    std::memset(&page, 0x5A, sizeof page);
    EXPECT_FALSE(rc->get(instance_.plugin(), 2, &page));
    EXPECT_FALSE(rc->get(instance_.plugin(), 0xFFFFFFFFu, &page));
    EXPECT_EQ(page.page_name[0], 0x5A) << "a refused page leaves the record alone";
    EXPECT_FALSE(rc->get(instance_.plugin(), 0, nullptr));
    ASSERT_FALSE(host_.logs().empty()) << "the host hears of its null record";
    EXPECT_NE(host_.logs().back().message.find("null"), std::string::npos);
}

}  // namespace

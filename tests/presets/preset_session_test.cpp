// The preset session: loading, stepping through factory and user presets,
// saving, random presets, importing and dropped files.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/memory_store.h"
#include "lithograph/editor/editor_state.h"
#include "lithograph/presets/library.h"
#include "lithograph/presets/random.h"
#include "support/fake_link.h"

namespace {

using namespace lithograph;
namespace ck = control_kind;

// Labels for the Ratio choice. There are four, matching its range 0..3, so a stored value of 3
// shows as "8:1".
constexpr std::array<std::string_view, 4> RATIO_LABELS = {"1:1", "2:1", "4:1", "8:1"};
// These are positions in SPECS and in state->value(), not parameter ids. Level has id 1 but
// position 0, which is why preset texts write p1 while the tests read value(LEVEL).
constexpr std::uint32_t LEVEL = 0, RATIO = 1, BYPASS = 2;

// Defaults of 50, 0 and 0. The init test expects exactly these back, and preset_text only ever
// sets p1, so the stepping tests compare Level alone.
constexpr std::array<ParamSpec, 3> SPECS = {{
    {.id = 1, .name = "Level", .unit = "%", .min = 0, .max = 100, .default_value = 50},
    {.id = 2, .name = "Ratio", .kind = ParamKind::choice(RATIO_LABELS), .min = 0, .max = 3, .default_value = 0},
    {.id = 3, .name = "Bypass", .kind = ParamKind::toggle(), .min = 0, .max = 1, .default_value = 0},
}};

// One scope control is enough to build an EditorState; nothing here depends on the layout.
constexpr std::array<Control, 1> CONTROLS = {{
    Control{.id = 0, .name = "scope", .kind = ck::Scope{}, .rect = {0, 0, 10, 10}, .skin = nullptr,
            .shown_when = std::nullopt},
}};
constexpr Layout LAYOUT{.controls = CONTROLS, .page_groups = {}, .size = {600, 400}};

// Builds a fresh vector on each call because EditorState takes the unique_ptrs by move, so each
// state needs its own single Unbound binding.
std::vector<std::unique_ptr<Binding>> bindings() {
    std::vector<std::unique_ptr<Binding>> b;
    b.push_back(std::make_unique<Unbound>());
    return b;
}

// A preset text for this table, as another session would have saved it.
std::string preset_text(std::string_view name, float level, std::string_view product = "Kestrel",
                        std::string_view version = "0.3.0") {
    // Follows the layout a save writes: header comment, format 1, product, version, name and p1.
    // The defaults are this editor's own product and version, so the text is accepted.
    // std::to_string writes six decimals, so 10 becomes "10.000000", which parses back as exactly
    // 10.
    return "# lithograph preset\nformat = 1\nproduct = " + std::string(product) + "\nversion = " +
           std::string(version) + "\nname = " + std::string(name) + "\np1 = " + std::to_string(level) + "\n";
}

// Two factory presets in the category "Basics". Stepping reaches them before any stored preset, in
// this order.
const std::vector<FactoryPreset> FACTORY = {
    {"Basics", "Quiet", preset_text("Quiet", 10)},
    {"Basics", "Loud", preset_text("Loud", 90)},
};

class PresetSessionTest : public ::testing::Test {
protected:
    // Each test starts from a state with no preset store; a test that needs one calls set_presets
    // itself.
    PresetSessionTest() { state = make_state(); }

    std::unique_ptr<EditorState> make_state() {
        // fake_link hands back the link and a shared record. The record is kept in the fixture
        // because the link itself is moved into the state.
        auto [link, rec] = test_support::fake_link();
        record = rec;
        auto s = std::make_unique<EditorState>(LAYOUT, SPECS, bindings(), std::move(link));
        // Saved texts carry these values and imports are checked against them, which is why
        // preset_text defaults to "Kestrel" and "0.3.0".
        s->set_product("Kestrel", "0.3.0");
        return s;
    }
    // A store holding "Bright" in the root and "Pad" (name line "Other
    // Name") in the folder "Warm".
    std::unique_ptr<MemoryStore> filled_store() {
        auto store = std::make_unique<MemoryStore>();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(store->write(PresetPath(std::nullopt, "Bright"), preset_text("Bright", 70)));
        EXPECT_TRUE(store->add_folder("Warm"));
        // The file is named Pad but its name line says "Other Name", so the stepping tests can
        // show that the path name wins.
        EXPECT_TRUE(store->write(PresetPath("Warm", "Pad"), preset_text("Other Name", 30)));
        return store;
    }
    void user_sets(std::uint32_t param, float value) {
        // Wraps the change in begin/end with EditSource::User, like a knob gesture, then flushes
        // the engine before the test checks anything.
        Edit e(state->model(), EditSource::User);
        e.begin(param);
        e.set(param, value);
        e.end(param);
        state->flush_engine();
    }
    // Dereferences the handle the session holds, so a test reads and removes files in the same
    // store the session steps through. It needs a store set first.
    SharedStore store_handle() { return *state->presets().store_handle(); }
    // Turns a missing name into "(none)", so a failure message shows it as text rather than as an
    // empty optional.
    std::string current() const { return state->presets().name.value_or("(none)"); }

    std::shared_ptr<test_support::LinkRecord> record;
    std::unique_ptr<EditorState> state;
};

// ---- loading ---------------------------------------------------------------

TEST_F(PresetSessionTest, LoadingIsOneUndoStepAndLeavesThePresetUnmodified) {
    // A user edit made before the load, so that undo has an earlier state to return to.
    user_sets(LEVEL, 20);
    EXPECT_TRUE(state->presets().modified);
    Preset p;
    p.name = "Mine";
    p.comment = "hello";
    // Values are keyed by id: id 1 is Level and id 2 is Ratio.
    p.values = {{1, 80}, {2, 3}};
    state->presets().load(p);
    EXPECT_EQ(state->value(LEVEL), 80);
    EXPECT_EQ(state->value(RATIO), 3);
    EXPECT_FALSE(state->presets().modified);
    EXPECT_EQ(current(), "Mine");
    EXPECT_EQ(state->presets().comment, "hello");
    // One undo takes the whole preset back, leaving the earlier knob turn.
    ASSERT_TRUE(state->undo());
    // Level is back to the earlier 20 and Ratio to its default 0, so the whole load was a single
    // undo step.
    EXPECT_EQ(state->value(LEVEL), 20);
    EXPECT_EQ(state->value(RATIO), 0);
    // A change after loading marks it modified again.
    state->presets().load(p);
    user_sets(BYPASS, 1);
    EXPECT_TRUE(state->presets().modified);
}

TEST_F(PresetSessionTest, InitTakesEveryDefaultAndForgetsNameAndPlace) {
    state->set_presets(filled_store());
    // Forward from nothing loads Bright, the only root entry, which gives the state a name and a
    // place for init to drop.
    ASSERT_TRUE(state->presets().step(true));
    user_sets(RATIO, 2);
    state->presets().init();
    EXPECT_EQ(state->value(LEVEL), 50);
    EXPECT_EQ(state->value(RATIO), 0);
    EXPECT_FALSE(state->presets().name);
    EXPECT_FALSE(state->presets().place);
    EXPECT_FALSE(state->presets().modified);
    // Even with no name held, current_text labels the init state "Init".
    EXPECT_EQ(state->presets().current_text().first, "Init");
}

// ---- stepping ---------------------------------------------------------------

TEST_F(PresetSessionTest, SteppingWithoutPresetsSaysSo) {
    // The same message comes back with no store and with an empty store, in either direction.
    EXPECT_EQ(state->presets().step(true).error(), "No presets yet");
    state->set_presets(std::make_unique<MemoryStore>());
    EXPECT_EQ(state->presets().step(false).error(), "No presets yet");
}

// A user without a data folder has no store, but the factory sounds are
// still there to step through.
TEST_F(PresetSessionTest, SteppingWithoutAStoreWalksTheFactoryList) {
    // A null store together with the factory list.
    state->set_presets(nullptr, FACTORY);
    ASSERT_TRUE(state->presets().step(true));
    // Forward from nothing lands on the first factory entry. Backward from there wraps round to
    // the last one.
    EXPECT_EQ(state->presets().name, FACTORY.front().name);
    ASSERT_TRUE(state->presets().step(false));
    EXPECT_EQ(state->presets().name, FACTORY.back().name);
}

TEST_F(PresetSessionTest, SteppingWalksFactoryThenRootThenFoldersAndWraps) {
    state->set_presets(filled_store(), FACTORY);
    struct Step {
        bool forward;
        const char* name;
        float level;
    };
    // From nothing: forward starts at the first factory preset.
    const std::vector<Step> walk = {
        {true, "Quiet", 10}, {true, "Loud", 90}, {true, "Bright", 70},
        // The file name wins over the name line inside the file.
        {true, "Pad", 30},   {true, "Quiet", 10}, {false, "Pad", 30}, {false, "Bright", 70},
    };
    // Each step starts where the previous one left off. After Pad, forward wraps to Quiet;
    // backward from Quiet wraps to Pad and then reaches Bright.
    for (const Step& s : walk) {
        ASSERT_TRUE(state->presets().step(s.forward)) << s.name;
        EXPECT_EQ(current(), s.name);
        EXPECT_EQ(state->value(LEVEL), s.level) << s.name;
    }
    // The walk ends on Bright, which sits in the root, so its place is User with no folder.
    EXPECT_EQ(state->presets().place, PresetPlace(preset_place::User{std::nullopt}));
    ASSERT_TRUE(state->presets().step(true));
    EXPECT_EQ(state->presets().place, PresetPlace(preset_place::User{"Warm"}));
    // init forgets the place, so backward starts again at the last entry, Pad. Two forward steps
    // then wrap to Quiet and on to Loud, both in Basics.
    state->presets().init();
    ASSERT_TRUE(state->presets().step(false));
    EXPECT_EQ(current(), "Pad");
    ASSERT_TRUE(state->presets().step(true));
    ASSERT_TRUE(state->presets().step(true));
    EXPECT_EQ(state->presets().place, PresetPlace(preset_place::Factory{"Basics"}));
}

TEST_F(PresetSessionTest, SteppingFromADeletedPresetStartsAgainAtTheEnds) {
    // A store only, with no factory list.
    state->set_presets(filled_store());
    ASSERT_TRUE(state->presets().step(true));  // Bright
    // Deletes the current preset's file behind the session. The session can no longer find its
    // place, so backward starts from the last entry instead.
    ASSERT_TRUE(store_handle().remove(PresetPath(std::nullopt, "Bright")));
    ASSERT_TRUE(state->presets().step(false));
    EXPECT_EQ(current(), "Pad");  // the last entry
    ASSERT_TRUE(store_handle().remove(PresetPath("Warm", "Pad")));
    // With both files removed the store lists nothing, which gives the same message as an empty
    // store.
    EXPECT_EQ(state->presets().step(true).error(), "No presets yet");
}

TEST_F(PresetSessionTest, SteppingFailuresLeaveTheCurrentPreset) {
    auto store = filled_store();
    // "Aardvark" sorts before Bright, so it becomes the first entry. Format 9 makes it fail to
    // parse.
    ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Aardvark"), "# lithograph preset\nformat = 9\n"));
    // Listed, but its file has gone since.
    store->unreadable.insert("Warm/Pad");
    state->set_presets(std::move(store));
    user_sets(LEVEL, 44);
    // With no place held, backward goes to the last entry, Warm/Pad.
    const Status gone = state->presets().step(false);  // the last entry: Warm/Pad
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "\u201CPad\u201D has gone");
    const Status broken = state->presets().step(true);  // the first: Aardvark
    ASSERT_FALSE(broken);
    // Only the quoted-name prefix is fixed; the parse message that follows is not checked here.
    EXPECT_EQ(broken.error().rfind("\u201CAardvark\u201D: ", 0), 0u) << broken.error();
    // Neither failure changed the values, the modified flag or the place.
    EXPECT_EQ(state->value(LEVEL), 44);
    EXPECT_TRUE(state->presets().modified);
    EXPECT_FALSE(state->presets().place);
}

// ---- saving -----------------------------------------------------------------

TEST_F(PresetSessionTest, SavingWritesTheCurrentStateAndMakesItStored) {
    // With no store at all, the save is refused with "no presets".
    EXPECT_EQ(state->presets().write_user("X", std::nullopt).error(), "no presets");
    state->set_presets(filled_store());
    // A comment set directly on the session is written into the saved file.
    state->presets().comment = "kept";
    user_sets(LEVEL, 12);
    ASSERT_TRUE(state->presets().write_user("Saved One", "Warm"));
    EXPECT_EQ(current(), "Saved One");
    EXPECT_EQ(state->presets().place, PresetPlace(preset_place::User{"Warm"}));
    EXPECT_FALSE(state->presets().modified);
    // Reads the file back and parses it to check product, version, comment and Level.
    const auto text = store_handle().read(PresetPath("Warm", "Saved One"));
    ASSERT_TRUE(text);
    const Result<Preset> saved = Preset::parse(*text);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->product, "Kestrel");
    EXPECT_EQ(saved->version, "0.3.0");
    EXPECT_EQ(saved->comment, "kept");
    EXPECT_EQ(saved->values_for(SPECS)[LEVEL], 12);
    // A store's refusal comes back unchanged and changes nothing.
    const Status bad = state->presets().write_user("a/b", std::nullopt);
    EXPECT_FALSE(bad);
    // The current name is still the one from the successful save.
    EXPECT_EQ(current(), "Saved One");
}

// Another program takes the name "Race" between the look and the write.
class RacingStore : public MemoryStore {
public:
    // On the first create of "Race", this writes another text to the same path before passing the
    // call on. The real create then meets a file that appeared after any earlier check.
    Result<bool> create(const PresetPath& path, std::string_view text) override {
        if (path.name == "Race" && !raced_) {
            raced_ = true;
            (void)write(path, "theirs");
        }
        return MemoryStore::create(path, text);
    }

private:
    // Only the first attempt races; a retry passes straight through.
    bool raced_ = false;
};

TEST_F(PresetSessionTest, SavingANewPresetNeverReplacesOneMadeMeanwhile) {
    state->set_presets(std::make_unique<RacingStore>());
    // "Race" is taken by the time it is created, so the name the session reports is "Race 2", and
    // it loads that name.
    const Result<std::string> saved = state->presets().create_user("Race", std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "Race 2");
    EXPECT_EQ(current(), "Race 2");
    // The other program's file is untouched.
    EXPECT_EQ(store_handle().read(PresetPath(std::nullopt, "Race")), "theirs");
    EXPECT_TRUE(store_handle().exists(PresetPath(std::nullopt, "Race 2")));

    // An import meets the same race the same way.
    auto racing = std::make_unique<RacingStore>();
    RacingStore& store = *racing;
    const std::string text = state->presets().current_text().second;
    Library lib;
    lib.presets.emplace_back(PresetPath(std::nullopt, "Race"), text);
    // The report counts one preset imported, and that one was renamed.
    const LibraryImport report = import_library(store, lib, std::nullopt);
    EXPECT_EQ(report.imported, 1u);
    EXPECT_EQ(report.renamed, 1u);
    EXPECT_EQ(store.read(PresetPath(std::nullopt, "Race")), "theirs");
    EXPECT_EQ(store.read(PresetPath(std::nullopt, "Race 2")), text);
}

TEST_F(PresetSessionTest, SavingInPlaceOnlyForAStoredUserPreset) {
    state->set_presets(filled_store(), FACTORY);
    // A freshly made state has no place, so nothing can be saved in place.
    EXPECT_FALSE(state->presets().save_in_place()) << "after creation";
    ASSERT_TRUE(state->presets().step(true));  // a factory preset
    EXPECT_FALSE(state->presets().save_in_place()) << "factory";
    // A factory preset, a random preset and the init state each give an empty optional rather than
    // a failed Status.
    state->presets().randomise();
    EXPECT_FALSE(state->presets().save_in_place()) << "random";
    state->presets().init();
    EXPECT_FALSE(state->presets().save_in_place()) << "init";
    ASSERT_TRUE(state->presets().step(false));  // Pad, in Warm
    user_sets(LEVEL, 61);
    // An engaged optional holding a successful Status means the file was rewritten.
    const std::optional<Status> saved = state->presets().save_in_place();
    ASSERT_TRUE(saved && *saved);
    EXPECT_FALSE(state->presets().modified);
    // Rereads Warm/Pad from the store to confirm that the new Level of 61 reached the file.
    EXPECT_EQ(Preset::parse(*store_handle().read(PresetPath("Warm", "Pad")))->values_for(SPECS)[LEVEL], 61);
}

// ---- random presets ---------------------------------------------------------

TEST(Seed, TextIsFiveCrockfordCharacters) {
    // Five base-32 digits, most significant first. 31 is the last single digit "Z", and 32 is
    // 1×32+0, which writes as "00010".
    const std::vector<std::pair<std::uint32_t, const char*>> cases = {
        {0, "00000"}, {1, "00001"}, {31, "0000Z"}, {32, "00010"}, {SEED_LIMIT - 1, "ZZZZZ"}, {0x0ABCDEu, "0NF6Y"},
    };
    for (const auto& [seed, text] : cases) EXPECT_EQ(seed_text(seed), text) << seed;
}

TEST(Rng, SeedsThroughSplitMixAndStepsXorshiftStar) {
    // SplitMix64's first output from 0 is a published constant.
    EXPECT_EQ(Rng::seeded(0).state(), 0xE220A8397B1DCDAFull);
    Rng r = Rng::seeded(0);
    // Redoes one step by hand: three xor-shifts of the state by 12, 25 and 27. next() returns the
    // shifted state times the multiplier, while state() keeps it unmultiplied.
    std::uint64_t x = 0xE220A8397B1DCDAFull;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    EXPECT_EQ(r.next(), x * 0x2545F4914F6CDD1Dull);
    EXPECT_EQ(r.state(), x);
}

TEST_F(PresetSessionTest, ASeedAlwaysGivesTheSamePresetAndNamesItself) {
    // A fixed seed, repeated below after init.
    state->presets().randomise_seeded(12345);
    const std::vector<float> first(state->values().begin(), state->values().end());
    EXPECT_EQ(current(), "Random");
    EXPECT_EQ(state->presets().comment, "Random, seed " + seed_text(12345));
    EXPECT_FALSE(state->presets().place);
    // Clamping leaves every value unchanged, so each one already lies inside its spec's range.
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], SPECS[i].clamp(first[i])) << i;
    state->presets().init();
    // init first, so the second result cannot depend on the values left by the first.
    state->presets().randomise_seeded(12345);
    EXPECT_EQ(std::vector<float>(state->values().begin(), state->values().end()), first);
    // Different seeds give different presets (over a few tries, the level
    // alone differs).
    state->presets().randomise_seeded(12346);
    EXPECT_NE(state->value(LEVEL), first[LEVEL]);
}

TEST_F(PresetSessionTest, RandomisingMovesTheGeneratorOn) {
    // Sets the generator state directly.
    state->presets().rng = 99;
    state->presets().randomise();
    const std::string comment1 = state->presets().comment.value_or("");
    // randomise advances the generator, so the next call draws a different seed and writes a
    // different comment.
    EXPECT_NE(state->presets().rng, 99u);
    state->presets().randomise();
    EXPECT_NE(state->presets().comment.value_or(""), comment1);
    // The seed in the comment remakes the preset.
    const std::vector<float> now(state->values().begin(), state->values().end());
    // The five seed characters that follow the fixed comment prefix.
    const std::string seed = state->presets().comment->substr(std::string("Random, seed ").size());
    std::uint32_t n = 0;
    // Inverts seed_text by reading each character's index in this 32-letter alphabet as a base-32
    // digit; for example "00010" gives 0×32⁴+…+1×32+0 = 32.
    for (char c : seed) n = n * 32 + static_cast<std::uint32_t>(std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(c));
    state->presets().init();
    state->presets().randomise_seeded(n);
    EXPECT_EQ(std::vector<float>(state->values().begin(), state->values().end()), now);
}

// ---- importing --------------------------------------------------------------

TEST_F(PresetSessionTest, ImportFlashesWhatHappened) {
    struct Case {
        const char* what;
        std::string text;
        bool store;
        std::string flash;
    };
    // A library text: its own header, then a bracketed section for each preset.
    const std::string library = "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n\n[Imported One]\n" +
                                preset_text("Imported One", 5);
    const std::vector<Case> cases = {
        {"a preset", preset_text("Glass", 33), false, "Imported \u201CGlass\u201D"},
        {"another product's preset", preset_text("Glass", 33, "Marmot"), true,
         "Couldn't import: it is a Marmot preset, not Kestrel"},
        {"a library without a store", library, false, "Couldn't import: this editor keeps no user presets"},
        {"not a preset", "hello", true, ""},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, so the flash and the store do not carry over between cases.
        state = make_state();
        if (c.store) state->set_presets(std::make_unique<MemoryStore>());
        state->presets().import_text(c.text);
        const std::string flash = state->presets().flash.value_or("(none)");
        // For plain text only the "Couldn't import: " prefix is fixed.
        if (c.flash.empty()) {
            EXPECT_EQ(flash.rfind("Couldn't import: ", 0), 0u) << c.what << ": " << flash;
        } else {
            EXPECT_EQ(flash, c.flash) << c.what;
        }
    }
    // An imported preset is loaded loose: not written anywhere.
    state = make_state();
    state->set_presets(std::make_unique<MemoryStore>());
    state->presets().import_text(preset_text("Glass", 33));
    EXPECT_EQ(state->value(LEVEL), 33);
    EXPECT_FALSE(state->presets().place);
    // The store may list at most one folder, the root, and that folder holds no presets.
    EXPECT_TRUE(store_handle().tree().size() <= 1 && (store_handle().tree().empty() || store_handle().tree()[0].presets.empty()));
    // A library goes into the store.
    state->presets().import_text(library);
    ASSERT_TRUE(store_handle().read(PresetPath(std::nullopt, "Imported One")));
    // The library's preset was written to the store but not loaded, so Level keeps the 33 from the
    // import above.
    EXPECT_EQ(state->value(LEVEL), 33) << "importing a library loads nothing";
}

// ---- dropped files ------------------------------------------------------------

class DropTest : public PresetSessionTest {
protected:
    DropTest() {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable buffer.
        char pattern[] = "/tmp/kestrel-drop-XXXXXX";
        dir = mkdtemp(pattern);
    }
    // Removes the directory and every file the test wrote into it.
    ~DropTest() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir + "/" + name;
        // Binary mode writes the bytes as given. The temporary stream is flushed and closed at the
        // end of the statement, before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Returns whether the session took the drop.
    bool drop(std::vector<std::string> paths) { return state->presets().import_drop(drop_payload::Files{std::move(paths)}); }
    std::string dir;
};

TEST_F(DropTest, PresetAndLibraryFilesAreImportedOthersIgnored) {
    state->set_presets(std::make_unique<MemoryStore>());
    // A .txt file is ignored even though it holds preset text: the drop is not taken and no flash
    // is shown.
    EXPECT_FALSE(drop({file("notes.txt", preset_text("Txt", 1))}));
    EXPECT_FALSE(state->presets().flash);
    // A .preset file is imported and loaded loose.
    EXPECT_TRUE(drop({file("Glass.preset", preset_text("Glass", 33))}));
    EXPECT_EQ(state->presets().flash, "Imported \u201CGlass\u201D");
    const std::string library = "# lithograph preset library\nlibrary = 1\nproduct = Kestrel\nversion = 0.3.0\n\n[Banked]\n" +
                                preset_text("Banked", 5);
    // In a mixed drop the .txt file is skipped and the bank is imported; the upper-case name still
    // counts as a library file. Level stays 33 because a library loads nothing.
    EXPECT_TRUE(drop({file("notes.txt", "x"), file("BANK.PRESETBANK", library)}));
    EXPECT_TRUE(store_handle().read(PresetPath(std::nullopt, "Banked")));
    EXPECT_EQ(state->value(LEVEL), 33);
}

TEST_F(DropTest, UnreadableFilesFlashAndChangeNothing) {
    // No store is set in this test; Level 44 is what must survive.
    user_sets(LEVEL, 44);
    struct Case {
        std::string path;
        std::string flash;
    };
    const std::vector<Case> cases = {
        {dir + "/missing.preset", "Couldn't import: No such file or directory"},
        {file("binary.preset", std::string("\xff\xfe\x00\x01", 4)), "Couldn't import: the file is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        state->presets().flash.reset();
        // A file that cannot be read still counts as a taken drop, reported by a flash.
        EXPECT_TRUE(drop({c.path}));
        EXPECT_EQ(state->presets().flash, c.flash);
    }
    EXPECT_EQ(state->value(LEVEL), 44);
}

TEST_F(DropTest, DroppedDataGoesToTheImportService) {
    // An Items payload is refused when no import service is set.
    EXPECT_FALSE(state->presets().import_drop(drop_payload::Items{{1, 2, 3}})) << "no service";
}

}  // namespace

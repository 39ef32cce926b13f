// Panel replies and the overlay adapter that shows a panel.
#include "lithograph/editor/panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lithograph/editor/list.h"
#include "lithograph/editor/prompt.h"

namespace {

using namespace lithograph;

// A panel that is only ever compared by identity.
class Stub final : public Panel {
public:
    // Empty rect, draws nothing and never handles input, so it can only be told apart by its
    // address.
    Rect rect() const override { return {}; }
    void draw(Canvas&, const Transform&) override {}
    CursorKind cursor(float, float) const override { return CursorKind::Arrow; }
    Reply input(const RawInput&, EditorState&) override { return reply::Unhandled{}; }
};

// Panels made for one case, named so that a mismatch reads.
struct Panels {
    // Raw pointers to each panel handed out, in order, so a panel's index names it; the replies
    // own the panels themselves.
    std::vector<const Panel*> made;
    std::unique_ptr<Panel> make() {
        auto p = std::make_unique<Stub>();
        made.push_back(p.get());
        return p;
    }
    // Linear search over made; "?" marks a panel this instance never made.
    std::string name(const Panel* p) const {
        for (std::size_t i = 0; i < made.size(); ++i)
            if (made[i] == p) return "p" + std::to_string(i);
        return "?";
    }
};

// Checks the reply's alternatives in turn, and whatever is left is read as a Redraw.
std::string describe(const Reply& r, const Panels& panels) {
    if (std::holds_alternative<reply::Unhandled>(r.kind)) return "Unhandled";
    if (std::holds_alternative<reply::Handled>(r.kind)) return "Handled";
    if (std::holds_alternative<reply::Close>(r.kind)) return "Close";
    if (const auto* p = std::get_if<reply::Push>(&r.kind)) return "Push " + panels.name(p->panel.get());
    if (const auto* p = std::get_if<reply::Replace>(&r.kind)) return "Replace " + panels.name(p->panel.get());
    std::string s = "Redraw";
    // A redraw is spelt by each rect's x cast to int, so rects at x 1 and 2 give "Redraw 1 2".
    for (const Rect& x : std::get<reply::Redraw>(r.kind).rects) s += " " + std::to_string(static_cast<int>(x.x));
    return s;
}

// Replies by a short spelling: "U", "H", "C", "P" (push), "R" (replace),
// or "D" followed by the x of each redraw rectangle ("D1 2").
Reply make(const std::string& spelling, Panels& panels) {
    // Only the first character picks the kind; any other letter, such as 'D', falls through to the
    // redraw parser.
    switch (spelling[0]) {
        case 'U': return reply::Unhandled{};
        case 'H': return reply::Handled{};
        case 'C': return reply::Close{};
        case 'P': return reply::Push{panels.make()};
        case 'R': return reply::Replace{panels.make()};
        default: break;
    }
    // std::stof sets used to the characters it consumed, leading blanks included: for "D1 2" it
    // reads 1 at position 1 (used 1), then " 2" at position 2 (used 2), ending at 4. Each rect is
    // {x, 0, 1, 1}.
    reply::Redraw d;
    std::size_t at = 1;
    while (at < spelling.size()) {
        std::size_t used = 0;
        d.rects.push_back({std::stof(spelling.substr(at), &used), 0, 1, 1});
        at += used;
    }
    return d;
}

TEST(ReplyCombine, FollowsThePrecedenceOfPanelChangesThenUseThenRedraws) {
    // p0 is always the first reply's panel, p1 the second's.
    const struct {
        const char* a;
        const char* b;
        const char* combined;
    } cases[] = {
        {"D1", "D2", "Redraw 1 2"},
        {"D1 2", "D3", "Redraw 1 2 3"},
        {"D1", "H", "Handled"},
        {"H", "D1", "Handled"},
        {"H", "H", "Handled"},
        {"C", "P", "Close"},
        {"C", "U", "Close"},
        {"P", "C", "Push p0"},
        {"R", "P", "Replace p0"},
        {"H", "P", "Push p0"},
        {"D1", "R", "Replace p0"},
        {"H", "C", "Close"},
        {"U", "D4", "Redraw 4"},
        {"U", "U", "Unhandled"},
        {"D5", "U", "Redraw 5"},
        {"H", "U", "Handled"},
        {"U", "H", "Handled"},
    };
    // A fresh Panels per case, so p0 is always a's panel and p1 b's. The cases show that of Push,
    // Replace and Close the first one wins; any of them beats Handled, Handled beats Redraw and
    // Unhandled, two Redraws join their rects in order, and Unhandled yields to anything.
    for (const auto& c : cases) {
        Panels panels;
        Reply a = make(c.a, panels);
        Reply b = make(c.b, panels);
        EXPECT_EQ(describe(Reply::combine(std::move(a), std::move(b)), panels), c.combined) << c.a << " and " << c.b;
    }
}

// Of two pushes, the result holds the first panel; the second is released with b.
TEST(ReplyCombine, KeepsTheFirstOfTwoPanelChanges) {
    Panels panels;
    Reply a = reply::Push{panels.make()};
    Reply b = reply::Push{panels.make()};
    const Reply r = Reply::combine(std::move(a), std::move(b));
    ASSERT_TRUE(std::holds_alternative<reply::Push>(r.kind));
    EXPECT_EQ(std::get<reply::Push>(r.kind).panel.get(), panels.made[0]);
}

TEST(PanelDrawn, ReportsTheOpaqueAreaOnlyWhenTheThemeFillIsOpaque) {
    // The editor view marks the adapter opaque only for a fully opaque panel
    // fill: with a see-through fill the faceplate under it must keep
    // repainting.
    auto list = std::make_shared<List>(Rect{10, 20, 100, 60}, std::vector<std::string>{"a"},
                                       [](std::size_t, EditorState&) -> Reply { return reply::Close{}; });
    // The same list is shown both ways; only the flag passed to Drawn differs.
    const panel::Drawn opaque(list, true), see_through(list, false);
    // The opaque area is the list's rect inset by 3 on every side: {10, 20, 100, 60} becomes {13,
    // 23, 94, 54}.
    EXPECT_EQ(opaque.opaque(), (Rect{13, 23, 94, 54}));
    EXPECT_EQ(see_through.opaque(), std::nullopt);
    // rect() is the list's full rect whether or not the area is opaque.
    EXPECT_EQ(see_through.rect(), (Rect{10, 20, 100, 60}));
}

// ---- prompts ---------------------------------------------------------------------

TEST(PromptAnswer, IsTakenOnceAndThenLetsThePlatformSideGo) {
    auto slot = std::make_shared<PromptSlot>();
    auto dialog = std::make_shared<int>(7);
    // watch observes the shared int the prompt holds as its platform side; once dialog is moved
    // in, the test keeps no strong reference of its own.
    const std::weak_ptr<int> watch = dialog;
    Prompt prompt(slot, std::move(dialog));

    EXPECT_EQ(prompt.answer(), PromptAnswer(prompt_answer::Pending{}));
    EXPECT_FALSE(watch.expired()) << "kept while the question is open";

    // Putting an answer makes the next answer() return it and release the platform side; the slot
    // is then empty again, so a second answer() reads Pending.
    slot->put(prompt_answer::Text{"Warm Pad"});
    EXPECT_EQ(prompt.answer(), PromptAnswer(prompt_answer::Text{"Warm Pad"}));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(prompt.answer(), PromptAnswer(prompt_answer::Pending{})) << "taken, not copied";
}

TEST(PromptAnswer, ReleasesThePlatformSideOnCancelToo) {
    auto slot = std::make_shared<PromptSlot>();
    Prompt prompt(slot, std::make_shared<int>(1));
    slot->put(prompt_answer::Cancelled{});
    // alive() stays true after the slot is filled and turns false only once the answer has been
    // taken.
    EXPECT_TRUE(prompt.alive());
    EXPECT_EQ(prompt.answer(), PromptAnswer(prompt_answer::Cancelled{}));
    EXPECT_FALSE(prompt.alive());
}

}  // namespace

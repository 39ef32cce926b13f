#include "lithograph/core/input.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace lithograph {
namespace {

TEST(KeyFromName, NamedKeysMatchExactly) {
    struct Case {
        const char* name;
        Key key;
    };
    const Case cases[] = {
        {"Enter", Key::Enter},         {"Escape", Key::Escape},
        {"Backspace", Key::Backspace}, {"Delete", Key::Delete},
        {"Tab", Key::Tab},             {"ArrowUp", Key::ArrowUp},
        {"ArrowDown", Key::ArrowDown}, {"ArrowLeft", Key::ArrowLeft},
        {"ArrowRight", Key::ArrowRight}, {"Home", Key::Home},
        {"End", Key::End},             {"PageUp", Key::PageUp},
        {"PageDown", Key::PageDown},   {"Shift", Key::Modifier},
        {"Control", Key::Modifier},    {"Alt", Key::Modifier},
        {"AltGraph", Key::Modifier},   {"Meta", Key::Modifier},
        {"Fn", Key::Modifier},         {"CapsLock", Key::Modifier},
        // Case-sensitive, whole-name comparison only.
        {"enter", Key::Other},         {"ENTER", Key::Other},
        {"Enter ", Key::Other},        {"Arrow", Key::Other},
        {"shift", Key::Other},
        // Real key values the editor has no use for.
        {"F1", Key::Other},            {"Unidentified", Key::Other},
        {"Dead", Key::Other},          {"NumLock", Key::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Key::from_name(c.name), c.key) << c.name;
    }
}

TEST(KeyFromName, OneCharacterOfAnyLengthIsAChar) {
    struct Case {
        std::string name;
        char32_t ch;
    };
    const Case cases[] = {
        {"a", U'a'},
        {"A", U'A'},
        {" ", U' '},
        {"+", U'+'},
        {"\xC3\xA9", U'\u00E9'},          // é, two bytes
        {"\xE2\x82\xAC", U'\u20AC'},      // €, three bytes
        {"\xEF\xBF\xBF", U'\uFFFF'},      // highest three-byte value
        {"\xF0\x9F\x8E\xB9", U'\U0001F3B9'},  // 🎹, four bytes
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},  // highest scalar value
        {std::string(1, '\0'), U'\0'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Key::from_name(c.name), Key::character(c.ch)) << c.name;
    }
}

TEST(KeyFromName, AnythingButExactlyOneScalarValueIsOther) {
    const std::string cases[] = {
        "",
        "ab",
        "e\xCC\x81",              // e + combining acute: two scalar values
        "\xC3\xA9\xC3\xA9",       // éé
        "\xC3",                   // truncated two-byte sequence
        "\xE2\x82",               // truncated three-byte sequence
        "\xA9",                   // a lone continuation byte
        "\xC0\x80",               // overlong NUL
        "\xE0\x80\xAF",           // overlong '/'
        "\xF0\x80\x80\xAF",       // overlong '/' in four bytes
        "\xED\xA0\x80",           // a surrogate (U+D800)
        "\xF4\x90\x80\x80",       // above U+10FFFF
        "\xF5\x80\x80\x80",       // a lead byte that never occurs
        "\xFF",
        "\xC3\x28",               // a lead byte followed by a non-continuation
    };
    for (const auto& name : cases) {
        EXPECT_EQ(Key::from_name(name), Key{Key::Other}) << testing::PrintToString(name);
    }
}

TEST(Key, CharactersCompareByCharacter) {
    EXPECT_EQ(Key::character(U'a'), Key::from_name("a"));
    EXPECT_NE(Key::character(U'a'), Key::character(U'b'));
    EXPECT_NE(Key::character(U'a'), Key{Key::Other});
    EXPECT_EQ(Key{}, Key{Key::Other});
}

// The alternatives' order is part of the records' meaning (a variant's index
// identifies the kind), so check it where a reordering would slip through.
static_assert(std::is_same_v<std::variant_alternative_t<0, ControlEvent>, control_event::Drop>);
static_assert(std::is_same_v<std::variant_alternative_t<5, ControlEvent>, control_event::Drag>);
static_assert(std::is_same_v<std::variant_alternative_t<12, ControlEvent>, control_event::Key>);
static_assert(std::variant_size_v<ControlEvent> == 13);
static_assert(std::is_same_v<std::variant_alternative_t<0, RawKind>, raw_kind::Down>);
static_assert(std::is_same_v<std::variant_alternative_t<7, RawKind>, raw_kind::Drop>);
static_assert(std::variant_size_v<RawKind> == 8);

TEST(ControlEvent, RecordsCarryTheirPayloads) {
    const Modifiers shift{.shift = true};
    std::vector<AddressedEvent> events;
    events.push_back({3, control_event::Press{shift, 10, 20, PRIMARY_BUTTON, 0}});
    events.push_back({3, control_event::Drag{shift, 1.5f, -2, 11.5f, 18}});
    events.push_back({3, control_event::DragEnd{std::nullopt, {}}});
    events.push_back({4, control_event::Drop{drop_payload::Files{{"/tmp/a.kpreset"}}}});
    events.push_back({4, control_event::Key{Key::from_name("Escape"), {}, true}});

    const auto* drag = std::get_if<control_event::Drag>(&events[1].event);
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->dx, 1.5f);
    EXPECT_EQ(drag->dy, -2.0f);
    EXPECT_EQ(drag->x, 11.5f);
    EXPECT_TRUE(drag->mods.shift);

    // Equality looks at every field, payloads included.
    EXPECT_EQ(events[1].event, (ControlEvent{control_event::Drag{shift, 1.5f, -2, 11.5f, 18}}));
    EXPECT_NE(events[1].event, (ControlEvent{control_event::Drag{shift, 1.5f, -2, 11.5f, 19}}));
    EXPECT_NE(events[2].event, (ControlEvent{control_event::DragEnd{ControlId{0}, {}}}));
    EXPECT_NE(events[3].event,
              (ControlEvent{control_event::Drop{drop_payload::Files{{"/tmp/b.kpreset"}}}}));
    EXPECT_NE((DropPayload{drop_payload::Files{}}), (DropPayload{drop_payload::Items{}}));
    EXPECT_EQ(std::get<control_event::Key>(events[4].event).key, Key::Escape);
}

}  // namespace
}  // namespace lithograph

#pragma once
// A question put to the platform for one line of text (a native dialog, say),
// answered later. A text field that asks polls its prompt on every editor
// tick until the answer is there.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lithograph {

namespace prompt_answer {
// The platform has not answered yet.
struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
};
// The user dismissed the question.
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
}  // namespace prompt_answer

using PromptAnswer = std::variant<prompt_answer::Pending, prompt_answer::Cancelled, prompt_answer::Text>;

// Where the platform puts its answer. A native dialog may well answer from a
// thread of its own, so the slot is locked although the editor reads it only
// on its thread.
class PromptSlot {
public:
    void put(PromptAnswer answer) {
        const std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    // The content, leaving no answer behind.
    PromptAnswer take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(answer_, prompt_answer::Pending{});
    }

private:
    std::mutex mutex_;
    PromptAnswer answer_;
};

class Prompt {
public:
    // `keep_alive` is whatever the platform needs kept until the answer
    // arrives (its dialog, its window); the prompt owns it.
    Prompt(std::shared_ptr<PromptSlot> slot, std::shared_ptr<void> keep_alive)
        : slot_(std::move(slot)), keep_alive_(std::move(keep_alive)) {}

    // Takes the answer once it is there, and lets the platform's side go
    // then; before that, Pending, with the platform's side kept.
    PromptAnswer answer() {
        PromptAnswer a = slot_ ? slot_->take() : PromptAnswer{};
        if (!std::holds_alternative<prompt_answer::Pending>(a)) keep_alive_.reset();
        return a;
    }
    // Whether the platform's side is still held.
    bool alive() const { return keep_alive_ != nullptr; }

private:
    std::shared_ptr<PromptSlot> slot_;
    std::shared_ptr<void> keep_alive_;
};

// The platform's way of asking for text. The editor state is made without
// one, and then text fields take their text from keys.
class PromptProvider {
public:
    virtual ~PromptProvider() = default;
    virtual Prompt ask(std::string_view label, std::string_view initial) = 0;
};

}  // namespace lithograph

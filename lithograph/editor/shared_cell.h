#pragma once
// A single-threaded shared cell with a run-time borrow flag.
//
// The editor state is reached from host callbacks and from the open editor
// window, all on the main thread. A host callback can re-enter while an
// editor call is under way; rather than wait (which would deadlock) the
// second caller finds the cell borrowed and skips or refuses its work.
#include <memory>
#include <utility>

namespace lithograph {

template <class T>
class SharedCell {
    struct Box {
        std::unique_ptr<T> value;
        bool borrowed = false;
    };

public:
    class Borrow {
    public:
        Borrow() = default;
        explicit Borrow(Box* b) : box_(b) { box_->borrowed = true; }
        Borrow(Borrow&& o) noexcept : box_(std::exchange(o.box_, nullptr)) {}
        Borrow& operator=(Borrow&& o) noexcept {
            if (this != &o) {
                release();
                box_ = std::exchange(o.box_, nullptr);
            }
            return *this;
        }
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        ~Borrow() { release(); }

        explicit operator bool() const { return box_ != nullptr; }
        T& operator*() const { return *box_->value; }
        T* operator->() const { return box_->value.get(); }

    private:
        void release() {
            if (box_) box_->borrowed = false;
            box_ = nullptr;
        }
        Box* box_ = nullptr;
    };

    explicit SharedCell(std::unique_ptr<T> value) : box_(std::make_shared<Box>()) {
        box_->value = std::move(value);
    }

    // Empty when the value is already borrowed.
    Borrow try_borrow() const {
        if (box_->borrowed) return Borrow();
        return Borrow(box_.get());
    }
    bool is_borrowed() const { return box_->borrowed; }
    long holders() const { return box_.use_count(); }

private:
    std::shared_ptr<Box> box_;
};

}  // namespace lithograph

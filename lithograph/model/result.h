#pragma once
// A value or a message text: how fallible operations answer throughout the
// framework, so that nothing needs to throw across the host boundary.
#include <string>
#include <utility>
#include <variant>

namespace lithograph {

template <class T>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    static Result fail(std::string message) {
        return Result(std::in_place_index<1>, std::move(message));
    }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_); }

private:
    template <std::size_t I, class A>
    Result(std::in_place_index_t<I> tag, A&& a) : v_(tag, std::forward<A>(a)) {}
    std::variant<T, std::string> v_;
};

// For operations that answer only success or a message.
struct Done {};
using Status = Result<Done>;
inline Status ok_status() { return Status(Done{}); }

}  // namespace lithograph

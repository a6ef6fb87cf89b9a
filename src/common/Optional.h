// The engine's optional value: a T and an "engaged" flag.
#pragma once

#include <stdexcept>
#include <utility>

namespace Util {

class bad_optional_access : public std::logic_error {
public:
    bad_optional_access() : std::logic_error("optional<T>::value: not engaged") {}
};

// value_ exists even while empty, so T must be default-constructible.
template <typename T>
class optional {
public:
    optional() : value_(), engaged_(false) {}
    // Not explicit, so a function returning optional<T> can simply return a T.
    optional(T value) : value_(std::move(value)), engaged_(true) {}

    bool has_value() const { return engaged_; }
    explicit operator bool() const { return engaged_; }

    // Throws bad_optional_access when empty.
    T& value() {
        if (!engaged_) throw bad_optional_access();
        return value_;
    }
    const T& value() const {
        if (!engaged_) throw bad_optional_access();
        return value_;
    }
    T value_or(T fallback) const { return engaged_ ? value_ : fallback; }
    // Checked like value(): dereferencing an empty optional throws, where std::optional would be
    // undefined.
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    // Assigning a fresh T releases whatever the old value owned.
    void reset() { engaged_ = false; value_ = T(); }

private:
    T value_;
    bool engaged_;
};

} // namespace Util

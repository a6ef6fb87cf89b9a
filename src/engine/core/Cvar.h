// Typed cvars: global objects that own a cvar, parse every text the registry
// stores and hold the value for plain reads. Writes go through the registry.
// Main thread, except where a wrapper publishes its value atomically.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "engine/core/CvarSystem.h"
#include "engine/core/Errors.h"

namespace Cvar {

// Type name, parser and serialiser of each value type.
template <typename T> struct CvarTraits;

template <> struct CvarTraits<bool> {
    static constexpr const char* TypeName = "bool";
    static bool Parse(Str::StringRef text, bool& out) {
        for (const char* t : {"1", "on", "yes", "true", "enable"})
            if (text == t) return out = true, true;
        for (const char* f : {"0", "off", "no", "false", "disable"})
            if (text == f) return out = false, true;
        return false;
    }
    static std::string Serialize(bool value) { return value ? "on" : "off"; }
};

template <> struct CvarTraits<int> {
    static constexpr const char* TypeName = "int";
    static bool Parse(Str::StringRef text, int& out) { return Str::ParseInt(out, text); }
    static std::string Serialize(int value) { return Str::Format("%d", value); }
};

template <> struct CvarTraits<float> {
    static constexpr const char* TypeName = "float";
    static bool Parse(Str::StringRef text, float& out) {
        std::string copy = text.str();
        char* end = nullptr;
        errno = 0;
        float value = std::strtof(copy.c_str(), &end);
        if (end == copy.c_str() || errno == ERANGE) return false;
        out = value;
        return true;
    }
    static std::string Serialize(float value) { return Str::Format("%f", value); }
};

template <> struct CvarTraits<unsigned long> {
    static constexpr const char* TypeName = "uint";
    static bool Parse(Str::StringRef text, unsigned long& out) {
        if (text.empty() || text[0] < '0' || text[0] > '9') return false;
        std::string copy = text.str();
        errno = 0;
        unsigned long value = std::strtoul(copy.c_str(), nullptr, 10);
        if (errno == ERANGE) return false;
        out = value;
        return true;
    }
    static std::string Serialize(unsigned long value) { return Str::Format("%lu", value); }
};

template <> struct CvarTraits<std::string> {
    static constexpr const char* TypeName = "text";
    static bool Parse(Str::StringRef text, std::string& out) {
        out = text.str();
        return true;
    }
    static std::string Serialize(const std::string& value) { return value; }
};

// Reads a cvar by name as a typed value; a text of the wrong type is fatal.
template <typename T> T ParseCvarValue(const std::string& name) {
    std::string text = GetValue(name);
    T value{};
    if (!CvarTraits<T>::Parse(text, value)) Sys::FatalError("Failed to deserialize cvar %s with value: %s", name, text);
    return value;
}

template <typename T> class Cvar : public CvarProxy {
public:
    using value_type = T;

    Cvar(std::string name, std::string description, int flags, T defaultValue)
        : Cvar(NoRegistration{}, std::move(name), std::move(description), flags, std::move(defaultValue)) {
        Register(ComposeDescription());
    }

    // A plain read: no lookup, no parsing.
    const T& Get() const { return value; }
    // Through the registry, so read-only, cheat and latch rules apply; an
    // invalid value is ignored silently.
    void Set(const T& newValue) {
        if (!Validate(newValue).success) return;
        SetValue(CvarTraits<T>::Serialize(newValue));
    }

    ApplyResult OnValueChanged(Str::StringRef text) override {
        T parsed{};
        if (!CvarTraits<T>::Parse(text, parsed))
            return {false, Str::Format("value \"%s\" is not of type '%s' as expected", text, CvarTraits<T>::TypeName)};
        ApplyResult valid = Validate(parsed);
        if (!valid.success) return valid;
        value = std::move(parsed);
        return {true, ComposeDescription()};
    }

protected:
    struct NoRegistration {};
    // For wrappers, which register once their own fields are set.
    Cvar(NoRegistration, std::string name, std::string description, int flags, T defaultValue)
        : CvarProxy(std::move(name), flags, CvarTraits<T>::Serialize(defaultValue)), value(std::move(defaultValue)),
          description(std::move(description)) {}

    virtual ApplyResult Validate(const T&) { return {true, ""}; }
    virtual std::string DescriptionSuffix() { return ""; }
    std::string ComposeDescription() {
        return Str::Format("%s - %s%s", CvarTraits<T>::TypeName, description, DescriptionSuffix());
    }

    T value;
    std::string description;
};

template <typename Base> class Range : public Base {
    using T = typename Base::value_type;
    using Traits = CvarTraits<T>;

public:
    Range(std::string name, std::string description, int flags, T defaultValue, T min, T max)
        : Base(typename Base::NoRegistration{}, std::move(name), std::move(description), flags, std::move(defaultValue)),
          min_(min), max_(max) {
        this->Register(this->ComposeDescription());
    }

protected:
    ApplyResult Validate(const T& v) override {
        if (v > max_ || !(v >= min_))
            return {false,
                    Str::Format("%s is not between %s and %s", Traits::Serialize(v), Traits::Serialize(min_),
                                Traits::Serialize(max_))};
        return {true, ""};
    }
    std::string DescriptionSuffix() override {
        return Str::Format(" - between %s and %s", Traits::Serialize(min_), Traits::Serialize(max_));
    }

private:
    T min_, max_;
};

template <typename Base> class Callback : public Base {
    using T = typename Base::value_type;

public:
    Callback(std::string name, std::string description, int flags, T defaultValue, std::function<void(T)> callback)
        : Base(typename Base::NoRegistration{}, std::move(name), std::move(description), flags, std::move(defaultValue)),
          callback_(std::move(callback)) {
        this->Register(this->ComposeDescription());
    }

    ApplyResult OnValueChanged(Str::StringRef text) override {
        ApplyResult result = Base::OnValueChanged(text);
        if (result.success) callback_(this->value);
        return result;
    }

private:
    std::function<void(T)> callback_;
};

template <typename Base> class Modified : public Base {
    using T = typename Base::value_type;

public:
    Modified(std::string name, std::string description, int flags, T defaultValue)
        : Base(typename Base::NoRegistration{}, std::move(name), std::move(description), flags, std::move(defaultValue)) {
        this->Register(this->ComposeDescription());
    }

    ApplyResult OnValueChanged(Str::StringRef text) override {
        ApplyResult result = Base::OnValueChanged(text);
        if (result.success) modified = true;
        return result;
    }

    bool modified = true;
};

} // namespace Cvar

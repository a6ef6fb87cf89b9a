// Text views, the type-safe printf-style formatter and UTF-8/UTF-32 helpers.
// Everything here touches only its arguments and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace Str {

// Non-owning view of characters; need not be NUL-terminated.
template <typename T>
class BasicStringRef {
public:
    constexpr BasicStringRef() : ptr_(empty_), len_(0) {}
    BasicStringRef(const T* text) : ptr_(text ? text : empty_), len_(text ? std::char_traits<T>::length(text) : 0) {}
    constexpr BasicStringRef(const T* text, size_t len) : ptr_(text), len_(len) {}
    BasicStringRef(const std::basic_string<T>& text) : ptr_(text.data()), len_(text.size()) {}

    const T* data() const { return ptr_; }
    const T* begin() const { return ptr_; }
    const T* end() const { return ptr_ + len_; }
    size_t size() const { return len_; }
    size_t length() const { return len_; }
    bool empty() const { return len_ == 0; }
    const T& operator[](size_t i) const { return ptr_[i]; }
    const T& back() const { return ptr_[len_ - 1]; }

    BasicStringRef substr(size_t pos, size_t count = std::basic_string<T>::npos) const {
        if (pos > len_) pos = len_;
        if (count > len_ - pos) count = len_ - pos;
        return {ptr_ + pos, count};
    }
    std::basic_string<T> str() const { return {ptr_, len_}; }
    operator std::basic_string<T>() const { return str(); }

    friend bool operator==(BasicStringRef a, BasicStringRef b) {
        return a.len_ == b.len_ && std::char_traits<T>::compare(a.ptr_, b.ptr_, a.len_) == 0;
    }
    friend bool operator!=(BasicStringRef a, BasicStringRef b) { return !(a == b); }

private:
    static constexpr T empty_[1] = {T()};
    const T* ptr_;
    size_t len_;
};

using StringRef = BasicStringRef<char>;

std::string ToLower(StringRef text);
bool IsPrefix(StringRef prefix, StringRef text);
bool IsIPrefix(StringRef prefix, StringRef text);
bool IsSuffix(StringRef suffix, StringRef text);
bool IsIEqual(StringRef a, StringRef b);
// Equal for texts that IsIEqual finds equal: for maps keyed without case.
size_t HashIgnoringCase(StringRef text);
// True when the whole text is a decimal int; out is unspecified on false.
bool ParseInt(int& out, StringRef text);
char NibbleToHex(int v);

std::string UTF32To8(const char32_t* text, size_t len);
inline std::string UTF32To8(const std::u32string& text) { return UTF32To8(text.data(), text.size()); }
// One code point, as UTF-8.
inline std::string UTF32To8(char32_t c) { return UTF32To8(&c, 1); }
std::u32string UTF8To32(StringRef text);

namespace detail {

// One parsed conversion specification.
struct FormatSpec {
    bool left = false, zero = false, plus = false, space = false, alt = false;
    int width = -1;
    int precision = -1;
    char conversion = 's';
};

// A value erased to a pointer and the function that formats its type.
struct FormatArg {
    const void* value;
    void (*format)(std::string& out, const FormatSpec& spec, const void* value);
    // For '*' widths and precisions: the value as an int, when it is an integer.
    bool (*asInt)(const void* value, int& out);
};

void FormatSigned(std::string& out, const FormatSpec& spec, long long value, unsigned long long asUnsigned);
void FormatUnsigned(std::string& out, const FormatSpec& spec, unsigned long long value);
void FormatChar(std::string& out, const FormatSpec& spec, char value);
void FormatBool(std::string& out, const FormatSpec& spec, bool value);
void FormatDouble(std::string& out, const FormatSpec& spec, double value);
void FormatText(std::string& out, const FormatSpec& spec, const char* text, size_t len);
void FormatCString(std::string& out, const FormatSpec& spec, const char* text);
void FormatPointer(std::string& out, const FormatSpec& spec, const void* ptr);
void FormatStreamed(std::string& out, const FormatSpec& spec, const std::string& streamed);

void FormatList(std::string& out, const char* format, size_t formatLen, const FormatArg* args, size_t count);

template <typename T>
std::string StreamToString(const T& value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

template <typename T>
void FormatOne(std::string& out, const FormatSpec& spec, const void* p) {
    const T& v = *static_cast<const T*>(p);
    if constexpr (std::is_same_v<T, bool>) {
        FormatBool(out, spec, v);
    } else if constexpr (std::is_same_v<T, char>) {
        FormatChar(out, spec, v);
    } else if constexpr (std::is_enum_v<T>) {
        using U = std::underlying_type_t<T>;
        U u = static_cast<U>(v);
        FormatOne<U>(out, spec, &u);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        FormatSigned(out, spec, static_cast<long long>(v),
                     static_cast<unsigned long long>(static_cast<std::make_unsigned_t<T>>(v)));
    } else if constexpr (std::is_integral_v<T>) {
        FormatUnsigned(out, spec, static_cast<unsigned long long>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        FormatDouble(out, spec, static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        FormatCString(out, spec, v);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, StringRef>) {
        FormatText(out, spec, v.data(), v.size());
    } else if constexpr (std::is_pointer_v<T>) {
        FormatPointer(out, spec, static_cast<const void*>(v));
    } else {
        FormatStreamed(out, spec, StreamToString(v));
    }
}

template <typename T>
bool AsInt(const void* p, int& out) {
    if constexpr (std::is_integral_v<T>) {
        out = static_cast<int>(*static_cast<const T*>(p));
        return true;
    } else {
        (void)p;
        (void)out;
        return false;
    }
}

inline void FormatCArray(std::string& out, const FormatSpec& spec, const void* p) {
    FormatCString(out, spec, static_cast<const char*>(p));
}
inline bool NotInt(const void*, int&) { return false; }

template <typename T>
FormatArg MakeArg(const T& value) {
    return {&value, &FormatOne<T>, &AsInt<T>};
}
// String literals and other char arrays format as text.
template <size_t N>
FormatArg MakeArg(const char (&value)[N]) {
    return {value, &FormatCArray, &NotInt};
}

} // namespace detail

// printf-style formatting, each value formatted by its own type. A faulty
// format (too few or too many values, unknown conversions) never throws.
inline std::string Format(StringRef format) {
    std::string out;
    detail::FormatList(out, format.data(), format.size(), nullptr, 0);
    return out;
}

template <typename... Args>
std::string Format(StringRef format, const Args&... args) {
    const detail::FormatArg list[] = {detail::MakeArg(args)...};
    std::string out;
    detail::FormatList(out, format.data(), format.size(), list, sizeof...(Args));
    return out;
}

} // namespace Str

// Legacy string helpers.
#include "engine/core/LegacyString.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"

namespace {

// Bounded string work on caller-owned buffers, comparison and matching of C strings, UTF-8
// stepping, extension handling and a growable pointer array. Case folding covers ASCII letters
// only and yields signed chars, so bytes from 0x80 up compare as negative and sort before ASCII.
// Appending goes through Q_strncpyz, which does the cutting and terminating, and the substring
// search builds on Q_stricmpn. Only va keeps state between calls: a static pool whose strings are
// overwritten once it wraps.
signed char Upper(char c) { return static_cast<signed char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c); }

} // namespace

// At most destsize - 1 bytes are read, so src needs no terminator within that range. With destsize
// 4, "abcdef" becomes "abc" plus the terminator.
void Q_strncpyz(char* dest, const char* src, int destsize) {
    if (!dest) Sys::ThrowDropError("Q_strncpyz: NULL dest");
    if (!src) Sys::ThrowDropError("Q_strncpyz: NULL src");
    if (destsize < 1) Sys::ThrowDropError("Q_strncpyz: destsize < 1");
    size_t len = strnlen(src, static_cast<size_t>(destsize - 1));
    // The two ranges may overlap, for instance when a string is shifted within its own buffer,
    // which memcpy would not allow.
    std::memmove(dest, src, len);
    dest[len] = '\0';
}

void Q_strcat(char* dest, int size, const char* src) {
    // The scan stops at size, so a dest without a terminator gives length == size and is caught
    // below. With size 8 and "abcde" in dest, 3 bytes remain: two characters and the terminator.
    int length = static_cast<int>(strnlen(dest, static_cast<size_t>(size > 0 ? size : 0)));
    if (length >= size) Sys::FatalError("Q_strcat: already overflowed");
    Q_strncpyz(dest + length, src, size - length);
}

// Returns the length the whole text would have had, not what fitted. A result of size or more
// therefore means the output was cut, since the terminator needs a byte too.
int Com_sprintf(char* dest, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int len = std::vsnprintf(dest, size > 0 ? static_cast<size_t>(size) : 0, format, args);
    va_end(args);
    if (len < 0) {
        Log::Notice("Com_sprintf: overflow of %i bytes buffer\n", size);
    } else if (len >= size) {
        Log::Notice("Com_sprintf: Output length %d too short, %d bytes required.\n", size, len + 1);
    }
    return len;
}

char* va(const char* format, ...) {
    constexpr int POOL_SIZE = 32000;
    static char pool[POOL_SIZE];
    static char scratch[POOL_SIZE + 1];
    static int offset = 0;
    va_list args;
    va_start(args, format);
    // Formatting goes to scratch first because an argument may itself be an earlier result of va,
    // still lying in the pool.
    std::vsnprintf(scratch, sizeof(scratch), format, args);
    va_end(args);
    scratch[POOL_SIZE] = '\0';
    int len = static_cast<int>(std::strlen(scratch));
    if (len >= POOL_SIZE) Sys::ThrowDropError("Attempted to overrun string in call to va()");
    // Strings lie one after another in the pool and are never split. With offset 31990, a text of
    // 8 characters still fits there, while one of 9 starts again at 0 and overwrites the oldest
    // results.
    int start = offset + len <= POOL_SIZE - 2 ? offset : 0;
    std::memcpy(pool + start, scratch, static_cast<size_t>(len) + 1);
    offset = start + len + 1;
    return pool + start;
}

// Yields exactly -1, 0 or 1. The signed comparison puts byte 0xE9 (-23) before 'a' (97), whereas
// the standard strncmp compares unsigned bytes.
int Q_strncmp(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        signed char ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb) return ca > cb ? 1 : -1;
        if (!ca) return 0;
    }
    return 0;
}

int Q_stricmpn(const char* a, const char* b, int n) {
    // A null string sorts before any other, and two nulls are equal, so callers may pass null.
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    for (int i = 0; i < n; ++i) {
        signed char ca = Upper(a[i]), cb = Upper(b[i]);
        if (ca != cb) return ca > cb ? 1 : -1;
        if (!ca) return 0;
    }
    return 0;
}

int Q_stricmp(const char* a, const char* b) {
    if (!a && !b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    for (;; ++a, ++b) {
        signed char ca = Upper(*a), cb = Upper(*b);
        if (ca != cb) return ca > cb ? 1 : -1;
        if (!ca) return 0;
    }
}

char* Q_strlwr(char* s) {
    for (char* p = s; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
    return s;
}

// An empty needle matches at the start. Otherwise the first character is tested before the rest is
// compared; a haystack that ends early mismatches at its terminator, so nothing is read beyond it.
const char* Q_stristr(const char* haystack, const char* needle) {
    if (!*needle) return haystack;
    signed char first = Upper(*needle);
    int rest = static_cast<int>(std::strlen(needle + 1));
    for (const char* p = haystack; *p; ++p)
        if (Upper(*p) == first && Q_stricmpn(p + 1, needle + 1, rest) == 0) return p;
    return nullptr;
}

int Com_Filter(const char* filter, const char* name, int caseSensitive) {
    auto fold = [caseSensitive](char c) { return caseSensitive ? static_cast<signed char>(c) : Upper(c); };
    while (*filter) {
        if (*filter == '*') {
            ++filter;
            // The run after '*' is compared in place: no scratch buffer, so
            // no length limit and nothing is cut.
            const char* run = filter;
            while (*filter && *filter != '*' && *filter != '?') ++filter;
            size_t runLen = static_cast<size_t>(filter - run);
            // A '*' with nothing literal after it consumes no characters. At the end of the filter
            // it accepts whatever is left of name.
            if (runLen == 0) continue;
            size_t nameLen = std::strlen(name);
            bool found = false;
            // The leftmost place where the run fits is taken. For "*.cfg" and "a.cfg.bak" that is
            // i = 1; name moves on to ".bak", the filter is used up and the result is 1.
            for (size_t i = 0; i + runLen <= nameLen && !found; ++i) {
                size_t k = 0;
                while (k < runLen && fold(run[k]) == fold(name[i + k])) ++k;
                if (k == runLen) {
                    name += i + runLen;
                    found = true;
                }
            }
            if (!found) return 0;
            continue;
        }
        if (*filter == '?') {
            if (!*name) return 0;
            ++filter;
            ++name;
            continue;
        }
        if (*filter == '[') {
            ++filter;
            while (*filter == '[') ++filter;
            if (!*name) return 0;
            signed char c = fold(*name);
            bool matched = false;
            while (*filter && !matched) {
                if (filter[0] == ']') {
                    // Inside a class "]]" stands for a literal ']'; a single one ends the class.
                    if (filter[1] != ']') break; // closes the class
                    matched = c == fold(']');
                    filter += 2;
                    continue;
                }
                char x = filter[2];
                // A ']' is the upper bound of a range only when doubled. In "[a-]" the '-' is
                // therefore an ordinary character and the ']' closes the class.
                if (filter[1] == '-' && x && (x != ']' || filter[3] == ']')) {
                    matched = fold(filter[0]) <= c && c <= fold(x);
                    filter += x == ']' ? 4 : 3;
                    continue;
                }
                matched = c == fold(filter[0]);
                ++filter;
            }
            if (!matched) return 0;
            // The match may come early in the class, so the remainder is skipped up to its closing
            // ']', again stepping over doubled ones.
            while (*filter) {
                if (filter[0] == ']') {
                    if (filter[1] != ']') break;
                    filter += 2;
                    continue;
                }
                ++filter;
            }
            if (*filter) ++filter;
            ++name;
            continue;
        }
        // At the end of name this compares a non-zero filter character with the terminator and
        // fails, so name never moves past its end.
        if (fold(*filter) != fold(*name)) return 0;
        ++filter;
        ++name;
    }
    return 1;
}

// Counts the bytes to step over. Bytes that cannot lead a sequence count as 1, and a sequence cut
// off by the terminator counts only the bytes present: 0xE2 0x82 and then the end gives 2.
int Q_UTF8_Width(const char* s) {
    if (!s) return 0;
    unsigned char lead = static_cast<unsigned char>(*s);
    int width = 1;
    if (lead >= 0xC2 && lead <= 0xDF) width = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) width = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) width = 4;
    for (int i = 1; i < width; ++i)
        if (!s[i]) return i;
    return width;
}

int Q_UTF8_CodePoint(const char* s) {
    int n = Q_UTF8_Width(s);
    if (n < 1) n = 1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    if (n == 1) return p[0] & 0x7F;
    // The mask keeps the payload bits of the lead byte: 5, 4 or 3 of them for widths 2, 3 and 4.
    // The bytes C3 A9 give 3 << 6 | 0x29 = 233.
    int cp = p[0] & ((1 << (7 - n)) - 1);
    for (int i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    return cp;
}

void COM_DefaultExtension(char* path, int maxSize, const char* extension) {
    size_t len = std::strlen(path);
    // Searches backwards down to index 1, so a leading dot, as in ".cfg", does not count as an
    // extension. The slash test keeps a dot in a directory name from counting.
    for (size_t i = len; i-- > 1;) {
        if (path[i] == '/') break;
        if (path[i] == '.') return;
    }
    // A std::string copy: a path longer than a fixed scratch must not be cut.
    std::string copy = path;
    Com_sprintf(path, maxSize, "%s%s", copy.c_str(), extension);
}

void COM_StripExtension(const char* in, char* out) {
    // Every later step works on this copy, which holds at most 63 characters.
    Q_strncpyz(out, in, 64);
    // Only the last extension goes: "a.tar.gz" becomes "a.tar". A dot at index 0 is kept.
    for (int i = static_cast<int>(std::strlen(out)) - 1; i >= 1; --i) {
        if (out[i] == '.') {
            out[i] = '\0';
            return;
        }
        if (out[i - 1] == '/') return;
    }
}

void Com_InitGrowList(growList_t* list, int maxElements) {
    list->maxElements = maxElements;
    list->currentElements = 0;
    // At least one slot is allocated even when maxElements is 0; the first add then replaces that
    // block.
    list->elements = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(maxElements > 0 ? maxElements : 1)));
}

// Frees the pointer array only; what the elements point to stays with the caller. The list is left
// empty and can be added to again.
void Com_DestroyGrowList(growList_t* list) {
    std::free(list->elements);
    list->elements = nullptr;
    list->currentElements = 0;
    list->maxElements = 0;
}

int Com_AddToGrowList(growList_t* list, void* data) {
    if (list->currentElements == list->maxElements) {
        if (list->maxElements < 0) Sys::FatalError("Com_AddToGrowList: maxElements = %i", list->maxElements);
        // A full list doubles, say from 4 to 8, and one with no capacity starts at 100. The list
        // is changed only after the allocation has succeeded.
        int capacity = list->maxElements == 0 ? 100 : list->maxElements * 2;
        void** grown = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(capacity)));
        if (!grown) Sys::ThrowDropError("Growlist alloc failed");
        if (list->currentElements > 0)
            std::memcpy(grown, list->elements, sizeof(void*) * static_cast<size_t>(list->currentElements));
        std::free(list->elements);
        list->elements = grown;
        list->maxElements = capacity;
    }
    list->elements[list->currentElements] = data;
    // The index handed back stays valid when the list grows, because elements are copied in order.
    return list->currentElements++;
}

void* Com_GrowListElement(const growList_t* list, int index) {
    if (index < 0 || index >= list->currentElements)
        Sys::ThrowDropError("Com_GrowListElement: %i out of range of %i", index, list->currentElements);
    return list->elements[index];
}

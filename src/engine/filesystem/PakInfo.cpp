// Package file names, the version order, lookups and discovery.
#include "engine/filesystem/PakInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/Path.h"

namespace FS {

namespace {

// Finds packages below the search paths and answers lookups by name, version and checksum.
// RefreshPaks walks the paths, AddPak parses each name and appends a record, and a single sort
// with PakOrderLess follows. The FindPak functions run binary searches on that list, so they rely
// on the sort having been done and must compare in the same order. List and paths share one static
// state, and a refresh clears the list, so pointers returned by earlier lookups no longer hold.
struct PakState {
    std::vector<PakInfo> available;
    std::vector<std::string> searchPaths;
};

PakState& State() {
    static PakState state;
    return state;
}

bool EndsWith(const char* begin, const char* end, const char* suffix) {
    // The length is compared first, since a text shorter than the suffix would make memcmp read
    // before begin.
    size_t n = std::strlen(suffix);
    return static_cast<size_t>(end - begin) >= n && std::memcmp(end - n, suffix, n) == 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Written out by hand because the standard isdigit is undefined for negative char values, which
// bytes above 127 can be.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Weight of the character at i in the non-digit part of a version.
int VersionWeight(Str::StringRef s, size_t i) {
    // The end of the text and a digit both weigh 0, so "~" at -1 sorts before the end and
    // everything else after it.
    if (i >= s.size() || IsDigit(s[i])) return 0;
    char c = s[i];
    if (IsLetter(c)) return c;
    if (c == '~') return -1;
    // Taken as a signed byte, every value is below 128 and gets 256 added,
    // so punctuation sorts after letters and high bytes between the two.
    return static_cast<signed char>(c) + 256;
}

// Compares bytes, then lengths, so "map" comes before "map-a". memcmp is skipped for an empty
// text, whose data pointer may not be usable.
int CompareNames(Str::StringRef a, Str::StringRef b) {
    size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Checksum part of the package order: present before absent, larger first.
int CompareChecksums(const Util::optional<uint32_t>& a, const Util::optional<uint32_t>& b) {
    // Putting records without a checksum last matters to the lookups, which take the last record
    // of a run.
    if (a.has_value() != b.has_value()) return a.has_value() ? -1 : 1;
    if (!a.has_value() || *a == *b) return 0;
    return *a > *b ? -1 : 1;
}

int CompareNameVersion(Str::StringRef nameA, Str::StringRef versionA, const PakInfo& b) {
    int c = CompareNames(nameA, b.name);
    if (c != 0) return c;
    return VersionCompare(versionA, b.version);
}

// Turns the result of upper_bound into the last record not after the key, or null if there is
// none. That record may still belong to another package, so callers compare its fields.
const PakInfo* RecordBefore(std::vector<PakInfo>::const_iterator bound) {
    const std::vector<PakInfo>& list = State().available;
    if (bound == list.begin()) return nullptr;
    return &*(bound - 1);
}

// Searches one directory and, by recursion, those below it. ancestors holds the device and inode
// of each directory on the current branch, so a link back to one of them ends the descent instead
// of looping for ever.
void FindPaksBelow(const std::string& searchPath, const std::string& subdir, std::vector<std::pair<dev_t, ino_t>>& ancestors) {
    std::string dir = Path::Build(searchPath, subdir);
    bool legacy = GetSettings().legacyPaks;
    std::error_code err;
    RawPath::DirectoryRange range = RawPath::ListFiles(dir, err);
    if (err) return;
    std::pair<dev_t, ino_t> id(range.Device(), range.Inode());
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) return;
    ancestors.push_back(id);
    for (; !range.AtEnd(); range.Advance(err)) {
        const std::string& entry = range.Current();
        std::string relative = Path::Build(subdir, entry);
        // Package directories are tested before the plain "/" case, so they are recorded and not
        // searched. With legacy packages off, a ".pk3dir/" entry falls through and is searched
        // like any other directory.
        if (Str::IsSuffix(".dpk", entry)) {
            AddPak(PakType::PAK_ZIP, relative, searchPath);
        } else if (Str::IsSuffix(".dpkdir/", entry)) {
            AddPak(PakType::PAK_DIR, relative, searchPath);
        } else if (legacy && Str::IsSuffix(".pk3", entry)) {
            AddPak(PakType::PAK_ZIP, relative, searchPath);
        } else if (legacy && Str::IsSuffix(".pk3dir/", entry)) {
            AddPak(PakType::PAK_DIR, relative, searchPath);
        } else if (Str::IsSuffix("/", entry)) {
            FindPaksBelow(searchPath, relative, ancestors);
        } else {
            Logger().Verbose("Ignoring file: %s", entry);
        }
    }
    // Only the current branch counts as visited, so a directory reached by two separate links is
    // searched both times.
    ancestors.pop_back();
}

} // namespace

// Splits a relative path into its parts. "a/map_1.2_0000abcd.dpk" gives the name "a/map", the
// version "1.2" and the checksum 0xabcd. The directory stays in the name, but underscores in it
// are not separators. On false, name and version may already have been changed.
bool ParsePakName(const char* begin, const char* end, std::string& name, std::string& version,
                  Util::optional<uint32_t>& checksum) {
    if (EndsWith(begin, end, ".pk3") || EndsWith(begin, end, ".pk3dir/")) {
        // The suffix ".pk3" is 4 characters long and ".pk3dir/" is 8. The whole stem becomes the
        // name, underscores included, and the empty version marks the package as legacy.
        const char* stemEnd = end - (EndsWith(begin, end, ".pk3") ? 4 : 8);
        name.assign(begin, stemEnd);
        version.clear();
        checksum = Util::optional<uint32_t>();
        return true;
    }
    const char* stemEnd;
    if (EndsWith(begin, end, ".dpk")) {
        stemEnd = end - 4;
    } else if (EndsWith(begin, end, ".dpkdir/")) {
        stemEnd = end - 8;
    } else {
        return false;
    }

    const char* base = begin;
    for (const char* p = begin; p < stemEnd; p++) {
        if (*p == '/') base = p + 1;
    }
    // The first byte of a base name is never the separator, so a name is never
    // empty ("_x_1.0.dpk" is the package "_x").
    if (base == stemEnd) return false;
    const char* sep = std::find(base + 1, stemEnd, '_');
    if (sep == stemEnd) return false;
    name.assign(begin, sep);

    const char* rest = sep + 1;
    const char* second = std::find(rest, stemEnd, '_');
    if (second == stemEnd) {
        version.assign(rest, stemEnd);
        checksum = Util::optional<uint32_t>();
        return true;
    }
    version.assign(rest, second);
    const char* hex = second + 1;
    // Exactly eight hex digits are required. A further underscore also fails, here by length or
    // below as a character that is not a hex digit.
    if (stemEnd - hex != 8) return false;
    uint32_t value = 0;
    for (const char* p = hex; p < stemEnd; p++) {
        int digit = HexValue(*p);
        if (digit < 0) return false;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    checksum = value;
    return true;
}

std::string MakePakName(Str::StringRef name, Str::StringRef version, Util::optional<uint32_t> checksum) {
    // An empty version means a legacy package, whose file name has no room for a checksum, so one
    // that is given is left out.
    if (version.empty()) return Str::Format("%s%s", name, ".pk3");
    if (!checksum) return Str::Format("%s_%s%s", name, version, ".dpk");
    // Padding to eight digits gives the form ParsePakName demands: 0xabcd becomes "0000abcd".
    return Str::Format("%s_%s_%08x%s", name, version, *checksum, ".dpk");
}

// Alternates between non-digit and digit parts. For "1.10" and "1.9" the first number and the dot
// are equal; then 1 against 9 is remembered as a difference, but the left number has a digit more
// and wins, so the result is 1. "1.0~rc" sorts before "1.0".
int VersionCompare(Str::StringRef a, Str::StringRef b) {
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        while ((i < a.size() && !IsDigit(a[i])) || (j < b.size() && !IsDigit(b[j]))) {
            int wa = VersionWeight(a, i), wb = VersionWeight(b, j);
            // Equal weights occur only when both sides hold the same non-digit character, so the
            // two indexes can advance together without passing an end.
            if (wa != wb) return wa - wb;
            i++;
            j++;
        }
        while (i < a.size() && a[i] == '0') i++;
        while (j < b.size() && b[j] == '0') j++;
        // With leading zeros gone, the number with more digits is larger; the first differing
        // digit decides only when the lengths match. Skipping zeros also makes "1.01" and "1.1"
        // equal.
        int firstDiff = 0;
        while (i < a.size() && IsDigit(a[i]) && j < b.size() && IsDigit(b[j])) {
            if (!firstDiff) firstDiff = a[i] - b[j];
            i++;
            j++;
        }
        if (i < a.size() && IsDigit(a[i])) return 1;
        if (j < b.size() && IsDigit(b[j])) return -1;
        if (firstDiff) return firstDiff;
    }
    return 0;
}

bool PakOrderLess(const PakInfo& a, const PakInfo& b) {
    int c = CompareNameVersion(a.name, a.version, b);
    if (c != 0) return c < 0;
    c = CompareChecksums(a.checksum, b.checksum);
    if (c != 0) return c < 0;
    // Directory (1) before zip (0).
    return a.type == PakType::PAK_DIR && b.type == PakType::PAK_ZIP;
}

// Looks for the exact checksum first, then accepts a zip of the same version that carries none.
// Both searches take the last match, which among equal records is the one from the later search
// path.
const PakInfo* FindPakByChecksum(Str::StringRef name, Str::StringRef version, uint32_t checksum) {
    const std::vector<PakInfo>& list = State().available;
    Util::optional<uint32_t> wanted(checksum);
    // The key is captured by the lambda, so the 0 is only a placeholder for the value upper_bound
    // insists on.
    auto exact = std::upper_bound(list.begin(), list.end(), 0, [&](int, const PakInfo& p) {
        int c = CompareNameVersion(name, version, p);
        if (c != 0) return c < 0;
        return CompareChecksums(wanted, p.checksum) < 0;
    });
    const PakInfo* found = RecordBefore(exact);
    if (found && found->name == name && found->version == version && found->checksum && *found->checksum == checksum) {
        return found;
    }
    auto run = std::upper_bound(list.begin(), list.end(), 0,
                                [&](int, const PakInfo& p) { return CompareNameVersion(name, version, p) < 0; });
    found = RecordBefore(run);
    // Zips without a checksum sort last in their version. If the last record is a directory or has
    // a checksum, there is no such zip and no need to look further back.
    if (found && found->type != PakType::PAK_DIR && found->name == name && found->version == version &&
        !found->checksum) {
        return found;
    }
    return nullptr;
}

const PakInfo* FindPakByVersion(Str::StringRef name, Str::StringRef version) {
    const std::vector<PakInfo>& list = State().available;
    auto run = std::upper_bound(list.begin(), list.end(), 0,
                                [&](int, const PakInfo& p) { return CompareNameVersion(name, version, p) < 0; });
    const PakInfo* found = RecordBefore(run);
    // The text is compared as well, because VersionCompare can return 0 for versions that are
    // spelled differently.
    if (found && found->name == name && found->version == version) return found;
    return nullptr;
}

// Versions ascend within a name, so the last record of the name is the newest.
const PakInfo* FindPakLatest(Str::StringRef name) {
    const std::vector<PakInfo>& list = State().available;
    auto run = std::upper_bound(list.begin(), list.end(), 0,
                                [&](int, const PakInfo& p) { return CompareNames(name, p.name) < 0; });
    const PakInfo* found = RecordBefore(run);
    if (found && found->name == name) return found;
    return nullptr;
}

const std::vector<PakInfo>& GetAvailablePaks() {
    return State().available;
}

// Keeps the first of equal paths, compared as text, and the order of the rest. The package list
// does not change until RefreshPaks runs.
void SetPakSearchPaths(std::vector<std::string> paths) {
    std::vector<std::string> unique;
    for (std::string& p : paths) {
        if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(std::move(p));
    }
    State().searchPaths = std::move(unique);
}

const std::vector<std::string>& GetPakSearchPaths() {
    return State().searchPaths;
}

void RefreshPaks() {
    PakState& state = State();
    state.available.clear();
    for (const std::string& path : state.searchPaths) FindPaksInPath(path, "");
    // Equal records keep the order of the search paths, and since lookups take the last match, a
    // later path overrides an earlier one.
    std::stable_sort(state.available.begin(), state.available.end(), PakOrderLess);
}

void FindPaksInPath(Str::StringRef searchPath, Str::StringRef subdir) {
    std::vector<std::pair<dev_t, ino_t>> ancestors;
    FindPaksBelow(searchPath.str(), subdir.str(), ancestors);
}

// Appends without sorting, so lookups are valid only after the sort in RefreshPaks. A name that
// cannot be parsed is logged and skipped.
void AddPak(PakType type, Str::StringRef relativeName, Str::StringRef searchPath) {
    std::string fullPath = Path::Build(searchPath, relativeName);
    PakInfo info;
    // A directory with a checksum in its name is refused, so the exact match in FindPakByChecksum
    // never returns a directory.
    if (!ParsePakName(relativeName.begin(), relativeName.end(), info.name, info.version, info.checksum) ||
        (type == PakType::PAK_DIR && info.checksum)) {
        Logger().Warn("Invalid pak name: '%s'", fullPath);
        return;
    }
    bool legacy = info.version.empty();
    if (type == PakType::PAK_ZIP) {
        Logger().Verbose(legacy ? "Found legacy pak: '%s'..." : "Found pak: '%s'...", fullPath);
    } else {
        Logger().Verbose(legacy ? "Found legacy pakdir: '%s'..." : "Found pakdir: '%s'...", fullPath);
    }
    info.type = type;
    info.path = std::move(fullPath);
    State().available.push_back(std::move(info));
}

} // namespace FS

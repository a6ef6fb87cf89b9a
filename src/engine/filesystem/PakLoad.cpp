// Package loading: directory and zip indexes, checksums, DEPS and unloading.
#include "engine/filesystem/PakLoad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/PakPath.h"
#include "engine/filesystem/Path.h"
#include "engine/filesystem/ZipAccess.h"

namespace FS {

namespace {

// Package loading reports every message: a start-up that loads many packages
// must not have its warnings cut by the spam filter.
const Log::Logger& LoadLogger() {
    static const Log::Logger logger = Logger().WithoutSuppression();
    return logger;
}

// The index of a record in paks identifies the package in files and archives too, so records are
// only appended or cut off at the end.
struct LoadedState {
    std::vector<LoadedPakInfo> paks;
    LoadedFileMap files;
    // Archive handles of zip packages that were read from, by package index.
    // Reopening an archive costs a scan of up to 64 KiB from the end of the
    // file, which made small reads about 15 times slower than reading
    // through one handle.
    std::vector<unzFile> archives;
    // Descriptors still open at exit are closed before the list goes.
    ~LoadedState() { CloseFrom(0); }
    // Closes archives before the descriptors they read through. The records stay in paks with fd
    // set to -1, so a repeated call closes nothing twice; removing them is left to the caller.
    void CloseFrom(size_t index) {
        for (size_t i = index; i < archives.size(); i++) {
            if (archives[i]) unzClose(archives[i]);
        }
        if (archives.size() > index) archives.resize(index);
        for (size_t i = index; i < paks.size(); i++) {
            if (paks[i].fd != -1) close(paks[i].fd);
            paks[i].fd = -1;
        }
    }
};

LoadedState& Loaded() {
    static LoadedState state;
    return state;
}

// Undoes a failed load: its record, everything loaded after it (its
// dependencies) and every file they entered.
void RollBack(uint32_t index) {
    LoadedState& state = Loaded();
    for (auto it = state.files.begin(); it != state.files.end();) {
        // Later records can only come from this load, so the index alone decides. If package 3
        // fails after bringing in 4 and 5, the entries of all three go and those of 0 to 2 stay.
        if (it->second.pakIndex >= index) {
            it = state.files.erase(it);
        } else {
            ++it;
        }
    }
    // The records hold plain descriptor numbers, so these must be closed before resize drops them.
    state.CloseFrom(index);
    state.paks.resize(index);
}

void EnterFile(const std::string& name, uint32_t index, uint64_t position) {
    // The first package to bring a path keeps it.
    Loaded().files.emplace(name, LoadedFileEntry{index, position});
}

// Folds one member's stored CRC into the running checksum, so the result depends on the order of
// the calls. A symbolic link has the top bit flipped, which tells it apart from a regular file
// with the same content: 0x00000001 becomes 0x80000001.
void AddToChecksum(uint32_t& checksum, uint32_t storedCrc, bool symlink) {
    uint32_t value = symlink ? storedCrc ^ 0x80000000u : storedCrc;
    // A fixed little-endian order keeps the result independent of the host; 0x80000001 is fed in
    // as 01 00 00 80.
    unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24),
    };
    checksum = static_cast<uint32_t>(crc32(checksum, bytes, 4));
}

void IndexDirPak(uint32_t index, const std::string& path, const std::string& prefix, bool& hasDeps,
                 std::error_code& err) {
    std::error_code local;
    RawPath::RecursiveDirectoryRange range = RawPath::ListFilesRecursive(path, local);
    for (; !local && !range.AtEnd(); range.Advance(local)) {
        const std::string& entry = range.Current();
        // Tested before the prefix, so dependencies are found even when only part of the package
        // is loaded. Only a top-level DEPS counts; sub/DEPS is an ordinary file.
        if (entry == "DEPS") {
            hasDeps = true;
            continue;
        }
        if (Str::IsSuffix("/", entry)) continue;
        if (!Str::IsPrefix(prefix, entry)) continue;
        EnterFile(entry, index, 0);
    }
    if (local) return SetErrorCode(err, local);
    ClearErrorCode(err);
}

bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::vector<std::string> SplitWords(Str::StringRef line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsWhitespace(line[i])) i++;
        size_t start = i;
        while (i < line.size() && !IsWhitespace(line[i])) i++;
        if (i > start) words.push_back(line.substr(start, i - start).str());
    }
    return words;
}

// Returns the text of DEPS. The position matters for a zip only and must be the one IndexZipPak
// recorded. An empty string may also be an empty file, so callers have to look at err.
std::string ReadDepsFile(const LoadedPakInfo& pak, uint64_t depsPosition, std::error_code& err) {
    if (pak.type == PakType::PAK_DIR) {
        std::error_code local;
        File f = RawPath::Open(Path::Build(pak.path, "DEPS"), OpenMode::MODE_READ, local);
        if (local) {
            SetErrorCode(err, local);
            return "";
        }
        uint64_t length = f.Length(local);
        if (!local && length > MAX_READ_SIZE) local = std::error_code(EFBIG, std::generic_category());
        std::string text = local ? std::string() : f.ReadAll(local);
        if (local) {
            SetErrorCode(err, local);
            return "";
        }
        ClearErrorCode(err);
        return text;
    }
    std::error_code local;
    unzFile archive = OpenZipArchive(pak.fd, local);
    if (local) {
        SetErrorCode(err, local);
        return "";
    }
    // UNZ_ERRNO refers to errno for its cause, so a value left by an earlier call is cleared
    // first.
    errno = 0;
    int result = unzSetOffset64(archive, depsPosition);
    if (result == UNZ_OK) result = unzOpenCurrentFile(archive);
    unz_file_info64 info;
    if (result == UNZ_OK) {
        result = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) unzCloseCurrentFile(archive);
    }
    std::string text;
    if (result != UNZ_OK) {
        SetZipResultError(local, result);
    } else {
        // Read whole and closed, so the stored CRC is checked like any member's.
        text = ReadWholeZipMember(archive, info.uncompressed_size, local);
    }
    unzClose(archive);
    if (local) {
        SetErrorCode(err, local);
        return "";
    }
    ClearErrorCode(err);
    return text;
}

// Each line of DEPS holds a name and optionally an exact version; without one the latest is taken.
// A line with more than two words only gives a warning, but a package that cannot be found or
// loaded fails the whole load, and LoadPak then rolls back the dependencies already brought in.
void LoadDeps(const LoadedPakInfo& pak, uint64_t depsPosition, std::error_code& err) {
    std::error_code local;
    std::string text = ReadDepsFile(pak, depsPosition, local);
    if (local) return SetErrorCode(err, local);
    // Copies: the record may move when the loads below grow the list.
    std::string pakPath = pak.path;
    std::string depsPath = Path::Build(pakPath, "DEPS");

    int lineNumber = 0;
    size_t start = 0;
    // The comparison includes the size so that a last line without a newline is read. For "a",
    // newline, "b" the lines start at 0 and 2, then start becomes 4, past the size of 3.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lineNumber++;
        std::vector<std::string> words = SplitWords(Str::StringRef(text).substr(start, end - start));
        start = end + 1;
        if (words.empty()) continue;
        if (words.size() > 2) {
            LoadLogger().Warn("Invalid dependency specification on line %d in %s", lineNumber, depsPath);
            continue;
        }
        const PakInfo* dep;
        if (words.size() == 1) {
            dep = FindPakLatest(words[0]);
            if (!dep) {
                LoadLogger().Warn("Could not find pak '%s' required by '%s'", words[0], pakPath);
                return SetErrorCodeFilesystem(err, filesystem_error::missing_dependency);
            }
        } else {
            dep = FindPakByVersion(words[0], words[1]);
            if (!dep) {
                LoadLogger().Warn("Could not find pak '%s' with version '%s' required by '%s'", words[0], words[1], pakPath);
                return SetErrorCodeFilesystem(err, filesystem_error::missing_dependency);
            }
        }
        // Packages that require each other do not recurse forever: LoadPak adds its record before
        // DEPS is read and returns early when it meets that package again. The early return leaves
        // local untouched, which works because it is still clear at this point.
        LoadPak(*dep, Util::optional<uint32_t>(), "", local);
        if (local) return SetErrorCode(err, local);
    }
    ClearErrorCode(err);
}

// Opens the zip file, keeps its descriptor in the record and indexes it.
void LoadZip(uint32_t index, const std::string& prefix, bool legacy, bool& hasDeps, uint64_t& depsPosition,
             uint32_t& checksum, std::error_code& err) {
    LoadedPakInfo& pak = Loaded().paks[index];
    int fd = open(pak.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return SetErrorCodeSystem(err, errno);
    struct stat st;
    // Opening a directory with O_RDONLY succeeds, so that case is turned into EISDIR here.
    int statError = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (statError) {
        close(fd);
        return SetErrorCodeSystem(err, statError);
    }
    // From here on the record owns the descriptor, and after a failure RollBack closes it; the
    // error path above had to do so itself.
    pak.fd = fd;
    std::error_code local;
    unzFile archive = OpenZipArchive(fd, local);
    // An archive without members can be reported as a bad zip file. It still counts as loaded,
    // with checksum 0, no files and no DEPS.
    if (local == std::error_code(UNZ_BADZIPFILE, minizip_category()) && IsEmptyZipArchive(fd)) {
        checksum = 0;
        return ClearErrorCode(err);
    }
    if (local) return SetErrorCode(err, local);
    ZipLoadState state{index, prefix, legacy};
    IndexZipPak(archive, state, local);
    unzClose(archive);
    if (local) return SetErrorCode(err, local);
    hasDeps = state.hasDeps;
    depsPosition = state.depsPosition;
    checksum = state.checksum;
    ClearErrorCode(err);
}

void LoadPakInto(uint32_t index, Util::optional<uint32_t> expected, std::error_code& err) {
    std::error_code local;
    bool hasDeps = false;
    uint64_t depsPosition = 0;
    {
        LoadedPakInfo& pak = Loaded().paks[index];
        bool legacy = pak.version.empty();
        std::string prefix = pak.pathPrefix;
        if (pak.type == PakType::PAK_DIR) {
            IndexDirPak(index, pak.path, prefix, hasDeps, local);
            if (local) return SetErrorCode(err, local);
        } else {
            uint32_t checksum = 0;
            LoadZip(index, prefix, legacy, hasDeps, depsPosition, checksum, local);
            if (local) return SetErrorCode(err, local);
            LoadedPakInfo& zip = Loaded().paks[index];
            zip.realChecksum = checksum;
            zip.timestamp = RawPath::FileTimestamp(zip.path, local).time_since_epoch().count();
            if (local) return SetErrorCode(err, local);
        }
    }
    const LoadedPakInfo& pak = Loaded().paks[index];
    // A package without a version is done once it is indexed; the checksum comparisons and DEPS
    // below do not apply to it.
    if (pak.version.empty()) return ClearErrorCode(err);

    bool nameMismatch = pak.checksum && (!pak.realChecksum || *pak.realChecksum != *pak.checksum);
    // An expected checksum is binding: a different one fails the load, and so does a directory
    // package, which has none. A wrong checksum in the file name only gives a warning. This path
    // does not follow DEPS, so the caller has to load the dependencies itself.
    if (expected) {
        if (!pak.realChecksum || *pak.realChecksum != *expected) {
            return SetErrorCodeFilesystem(err, filesystem_error::wrong_pak_checksum);
        }
        if (nameMismatch) LoadLogger().Warn("Pak checksum doesn't match filename: %s", pak.path);
        return ClearErrorCode(err);
    }
    if (nameMismatch) LoadLogger().Warn("Pak checksum doesn't match filename: %s", pak.path);
    if (hasDeps) {
        // pak refers into the list, which can reallocate while dependencies load. The copy shares
        // the descriptor number but does not own it.
        LoadedPakInfo copy = pak;
        LoadDeps(copy, depsPosition, local);
        if (local) return SetErrorCode(err, local);
    }
    ClearErrorCode(err);
}

} // namespace

unzFile GetPakArchive(uint32_t pakIndex, std::error_code& err) {
    LoadedState& state = Loaded();
    if (state.archives.size() <= pakIndex) state.archives.resize(pakIndex + 1, nullptr);
    if (state.archives[pakIndex]) {
        ClearErrorCode(err);
        return state.archives[pakIndex];
    }
    unzFile archive = OpenZipArchive(state.paks[pakIndex].fd, err);
    state.archives[pakIndex] = archive;
    return archive;
}

const std::vector<LoadedPakInfo>& GetLoadedPaks() {
    return Loaded().paks;
}

const LoadedFileMap& GetLoadedFiles() {
    return Loaded().files;
}

void IndexZipPak(unzFile archive, ZipLoadState& state, std::error_code& err) {
    const std::string& pakPath = Loaded().paks[state.pakIndex].path;
    state.checksum = 0;
    unz_global_info64 global;
    errno = 0;
    int result = unzGetGlobalInfo64(archive, &global);
    if (result != UNZ_OK) return SetZipResultError(err, result);
    if (global.number_entry == 0) return ClearErrorCode(err);

    // A zip file stores the length of a name in 16 bits, so the longest name, 65535 bytes, fits.
    std::vector<char> nameBuffer(65536);
    result = unzGoToFirstFile(archive);
    for (uint64_t i = 0; result == UNZ_OK && i < global.number_entry; i++) {
        // Stepping at the top of the pass avoids a step beyond the last member, which minizip
        // reports as an error: 3 members take 2 steps. A member count that is too large still ends
        // in that error.
        if (i != 0) {
            result = unzGoToNextFile(archive);
            if (result != UNZ_OK) break;
        }
        unz_file_info64 info;
        result = unzGetCurrentFileInfo64(archive, &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) break;
        std::string name(nameBuffer.data(), std::min<size_t>(info.size_filename, nameBuffer.size()));
        // Recorded so that a later read can jump straight to the member with unzSetOffset64.
        uint64_t position = unzGetOffset64(archive);

        bool isDeps = name == "DEPS";
        if (!isDeps && !Str::IsPrefix(state.pathPrefix, name)) continue;
        if (Str::IsSuffix("/", name)) continue;
        if (!Path::IsValid(name, false)) {
            LoadLogger().Warn("Invalid filename '%s' in pak '%s'", name, pakPath);
            continue;
        }
        if (!state.legacy) {
            AddToChecksum(state.checksum, static_cast<uint32_t>(info.crc), IsSymlinkMember(info));
            // DEPS counts towards the checksum but is not entered in the map, so it cannot be read
            // as a package file.
            if (isDeps) {
                state.hasDeps = true;
                state.depsPosition = position;
                continue;
            }
        }
        EnterFile(name, state.pakIndex, position);
    }
    if (result != UNZ_OK) return SetZipResultError(err, result);
    ClearErrorCode(err);
}

void LoadPak(const PakInfo& pak, Util::optional<uint32_t> expectedChecksum, Str::StringRef pathPrefix,
             std::error_code& err) {
    LoadedState& state = Loaded();
    // A loaded prefix covers every prefix that begins with it: "" covers "maps", but "maps" does
    // not cover "". In the second case the package is loaded again under a second record, and
    // paths already entered keep pointing to the first.
    for (const LoadedPakInfo& loaded : state.paks) {
        if (loaded.path == pak.path && Str::IsPrefix(loaded.pathPrefix, pathPrefix)) return;
    }
    bool legacy = pak.version.empty();
    if (pak.type == PakType::PAK_ZIP) {
        LoadLogger().Notice(legacy ? "Loading legacy pak '%s'..." : "Loading pak '%s'...", pak.path);
    } else {
        LoadLogger().Notice(legacy ? "Loading legacy pakdir '%s'..." : "Loading pakdir '%s'...", pak.path);
    }

    LoadedPakInfo record;
    record.name = pak.name;
    record.version = pak.version;
    record.checksum = pak.checksum;
    record.type = pak.type;
    record.path = pak.path;
    record.pathPrefix = pathPrefix.str();
    uint32_t index = static_cast<uint32_t>(state.paks.size());
    // The record goes in before indexing because the steps below reach it, and store it in file
    // entries, by index.
    state.paks.push_back(std::move(record));

    std::error_code local;
    LoadPakInto(index, expectedChecksum, local);
    if (local) {
        RollBack(index);
        return SetErrorCode(err, local);
    }
    ClearErrorCode(err);
}

void UnloadAllPaks() {
    LoadLogger().Verbose("^5Unloading all paks");
    LoadedState& state = Loaded();
    state.files.clear();
    // Descriptors are read from the records, so they are closed before the records are cleared.
    state.CloseFrom(0);
    state.paks.clear();
    RefreshPaks();
}

std::vector<PakInfo> GetAvailableMapPaks() {
    std::vector<PakInfo> out;
    bool all = GetSettings().legacyPaks;
    for (const PakInfo& pak : GetAvailablePaks()) {
        if (all || Str::IsPrefix("map-", pak.name)) out.push_back(pak);
    }
    return out;
}

// Loads the "maps" part of each map package, which stays loaded afterwards together with its
// dependencies. The set sorts the names and drops duplicates.
std::set<std::string> GetAvailableMaps() {
    RefreshPaks();
    for (const PakInfo& pak : GetAvailableMapPaks()) {
        // One broken package must not hide the maps of the others, so its error is dropped once
        // LoadPak has rolled it back.
        std::error_code ignored;
        LoadPak(pak, Util::optional<uint32_t>(), "maps", ignored);
    }
    std::set<std::string> maps;
    std::error_code err;
    // Passing err turns a missing "maps" directory into an empty result instead of an exception.
    for (const std::string& name : PakPath::ListFiles("maps", err)) {
        // The four characters of ".bsp" are cut off: "foo.bsp" has 7, so the first 3 remain.
        if (Str::IsSuffix(".bsp", name)) maps.insert(name.substr(0, name.size() - 4));
    }
    return maps;
}

} // namespace FS

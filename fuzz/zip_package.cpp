// Fuzzes zip packages: bytes -> package file -> load and index -> read and
// copy every member that made it into the loaded-file map.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/filesystem/PakPath.h"

namespace {

// Scratch directory, package path and engine settings shared by all inputs of the process; each
// input overwrites the same package file.
struct Setup {
    std::string dir;
    std::string pakPath;
    Setup() {
        const char* base = getenv("TMPDIR");
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string; an unset or empty TMPDIR falls back to /tmp.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-fuzz-XXXXXX";
        if (!mkdtemp(&pattern[0])) abort();
        dir = pattern;
        pakPath = dir + "/fuzz_1.dpk";
        // Warnings about the input are expected by the thousand.
        FS::Logger().SetLevel(static_cast<Log::Level>(4));
        FS::GetSettings().maxSymlinkDepth = 3;
    }
    // The files go first, because rmdir only removes an empty directory.
    ~Setup() {
        unlink(pakPath.c_str());
        unlink((dir + "/out").c_str());
        rmdir(dir.c_str());
    }
};

Setup& GetSetup() {
    static Setup setup;
    return setup;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& setup = GetSetup();
    // Mode "wb" truncates, so a short input keeps no tail of a longer one before it.
    FILE* f = fopen(setup.pakPath.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);

    FS::PakInfo pak;
    pak.name = "fuzz";
    pak.version = "1";
    pak.type = FS::PakType::PAK_ZIP;
    pak.path = setup.pakPath;
    std::error_code err;
    FS::LoadPak(pak, Util::optional<uint32_t>(), "", err);

    std::vector<std::string> names;
    for (const auto& entry : FS::GetLoadedFiles()) names.push_back(entry.first);
    FS::File out = FS::RawPath::Open(setup.dir + "/out", FS::OpenMode::MODE_WRITE, err);
    for (const std::string& name : names) {
        std::string content = FS::PakPath::ReadFile(name, err);
        // A member that reads without an error must also be found by lookup.
        if (!err && FS::PakPath::LocateFile(name) == nullptr) abort();
        // A member that cannot be copied is an accepted outcome, and the remaining ones still get
        // their turn.
        try {
            FS::PakPath::CopyFile(name, out);
        } catch (const std::system_error&) {
        }
    }
    if (!names.empty()) {
        try {
            // Unlike a failed copy, a listing that throws once files are loaded counts as a
            // failure.
            for (const std::string& n : FS::PakPath::ListFilesRecursive("")) (void)n;
        } catch (const std::system_error&) {
            abort();
        }
    }
    // Packages are global state, so they are dropped before the next input.
    FS::UnloadAllPaks();
    return 0;
}

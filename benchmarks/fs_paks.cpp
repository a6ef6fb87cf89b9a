// Package discovery, loading and member reads against bare system and
// minizip loops doing the same work.
#include <dirent.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchTempDir.h"

#include "engine/core/Log.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/filesystem/PakPath.h"

namespace {

// Sets up packages in temporary directories and times three jobs on them: finding packages,
// loading a large one and reading many small members. Each job has an engine benchmark and a
// hand-written counterpart over the same files. The fixtures are function-local statics, made on
// first use and shared by the pair. The engine's search paths and loaded packages are global
// state, so the engine benchmarks set the paths they need and unload what they loaded before they
// return.
void WriteZip(const std::string& path, int members, size_t size) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) abort();
    for (int i = 0; i < members; i++) {
        std::string name = "dir" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".txt";
        std::string content;
        while (content.size() < size) content += "member " + std::to_string(i) + " of the package; ";
        // Cut to exactly size bytes, which lets the read benchmarks check their total; the
        // repeated phrase also gives deflate something to compress.
        content.resize(size);
        zip_fileinfo info = {};
        if (zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) abort();
        zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
}

void Quiet() {
    // Keeps the file system's messages below warning level out of the timed work.
    FS::Logger().SetLevel(Log::Level::WARNING);
}

struct DiscoveryFixture {
    std::string dir = MakeTempDir();
    DiscoveryFixture() {
        for (int i = 0; i < 1000; i++) {
            // Number 10 becomes pak10_1.3.dpk. The files are left empty, yet
            // BM_DiscoveryRefreshPaks expects all 1000, so discovery has to work from directory
            // entries and names without opening an archive.
            std::string path = dir + "/pak" + std::to_string(i) + "_1." + std::to_string(i % 7) + ".dpk";
            FILE* f = fopen(path.c_str(), "wb");
            fclose(f);
        }
    }
};

DiscoveryFixture& Discovery() {
    static DiscoveryFixture fixture;
    return fixture;
}

void BM_DiscoveryRefreshPaks(benchmark::State& state) {
    Quiet();
    FS::SetPakSearchPaths({Discovery().dir});
    for (auto _ : state) {
        FS::RefreshPaks();
        benchmark::DoNotOptimize(FS::GetAvailablePaks().data());
    }
    if (FS::GetAvailablePaks().size() != 1000) state.SkipWithError("wrong package count");
    // Clears the search paths and refreshes, so that these 1000 packages do not stay listed for
    // later benchmarks.
    FS::SetPakSearchPaths({});
    FS::RefreshPaks();
}
BENCHMARK(BM_DiscoveryRefreshPaks);

void BM_DiscoveryReaddirStat(benchmark::State& state) {
    const std::string& dir = Discovery().dir;
    for (auto _ : state) {
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        while (struct dirent* e = readdir(d)) {
            // Passes over the "." and ".." entries, which readdir returns too.
            if (e->d_name[0] == '.') continue;
            std::string full = dir + "/" + e->d_name;
            struct stat st;
            if (stat(full.c_str(), &st) == 0) names.push_back(e->d_name);
        }
        closedir(d);
        benchmark::DoNotOptimize(names.data());
    }
}
BENCHMARK(BM_DiscoveryReaddirStat);

// Writes one archive and fills in its PakInfo by hand, so LoadPak can be called on it without a
// discovery pass. The name and version fields must agree with the file name, for example
// big_1.dpk.
struct ZipFixture {
    std::string dir = MakeTempDir();
    std::string path;
    FS::PakInfo pak;
    ZipFixture(int members, size_t size, const char* name) {
        path = dir + "/" + name + "_1.dpk";
        WriteZip(path, members, size);
        pak.name = name;
        pak.version = "1";
        pak.type = FS::PakType::PAK_ZIP;
        pak.path = path;
    }
};

ZipFixture& BigZip() {
    static ZipFixture fixture(10000, 16, "big");
    return fixture;
}

ZipFixture& SmallMembers() {
    static ZipFixture fixture(1000, 300, "small");
    return fixture;
}

void BM_LoadZip10k(benchmark::State& state) {
    Quiet();
    FS::SetPakSearchPaths({});
    const FS::PakInfo& pak = BigZip().pak;
    for (auto _ : state) {
        FS::LoadPak(pak);
        // Only LoadPak is timed. The package is unloaded with the clock stopped, so that each
        // iteration starts with nothing loaded.
        state.PauseTiming();
        if (FS::GetLoadedFiles().size() != 10000) state.SkipWithError("wrong member count");
        FS::UnloadAllPaks();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadZip10k)->Unit(benchmark::kMillisecond);

void BM_RawMinizipWalk10k(benchmark::State& state) {
    // A zip entry's name length is a 16-bit field, so 65536 bytes hold the longest name and its
    // terminator.
    char name[65536];
    const std::string& path = BigZip().path;
    for (auto _ : state) {
        unzFile zip = unzOpen64(path.c_str());
        size_t count = 0;
        for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
            unz_file_info64 info;
            unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
            // Fetches the offset as well, the value BM_DirectMinizipReads needs to return to a
            // member later.
            benchmark::DoNotOptimize(unzGetOffset64(zip));
            count++;
        }
        unzClose(zip);
        if (count != 10000) state.SkipWithError("wrong member count");
    }
}
BENCHMARK(BM_RawMinizipWalk10k)->Unit(benchmark::kMillisecond);

void BM_ReadSmallMembers(benchmark::State& state) {
    Quiet();
    FS::SetPakSearchPaths({});
    FS::LoadPak(SmallMembers().pak);
    std::vector<std::string> names;
    // The names are copied out before the timing, so the loop measures lookup, decompression and
    // copying, not the listing.
    for (const auto& e : FS::GetLoadedFiles()) names.push_back(e.first);
    std::error_code err;
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& n : names) total += FS::PakPath::ReadFile(n, err).size();
        // 1000 members of 300 bytes each; a failed or short read shows up as a different total.
        if (total != 300000) state.SkipWithError("wrong byte count");
    }
    FS::UnloadAllPaks();
}
BENCHMARK(BM_ReadSmallMembers)->Unit(benchmark::kMillisecond);

void BM_DirectMinizipReads(benchmark::State& state) {
    unzFile zip = unzOpen64(SmallMembers().path.c_str());
    std::vector<ZPOS64_T> positions;
    // Directory positions are gathered up front, so the timed loop jumps straight to each entry
    // without any lookup by name.
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) positions.push_back(unzGetOffset64(zip));
    for (auto _ : state) {
        size_t total = 0;
        for (ZPOS64_T pos : positions) {
            // Selects the entry; the info and open calls after it act on whichever entry is
            // current, so this must come first.
            unzSetOffset64(zip, pos);
            unz_file_info64 info;
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
            unzOpenCurrentFile(zip);
            std::string content(info.uncompressed_size, '\0');
            total += unzReadCurrentFile(zip, &content[0], static_cast<unsigned>(content.size()));
            // minizip reports a checksum mismatch here, once the member has been read to its end,
            // so checking it is part of the timed work.
            if (unzCloseCurrentFile(zip) != UNZ_OK) state.SkipWithError("CRC error");
        }
        if (total != 300000) state.SkipWithError("wrong byte count");
    }
    unzClose(zip);
}
BENCHMARK(BM_DirectMinizipReads)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Loading 5 MB of generated material scripts (read, check, join, index and
// make the function tables) against a bare tokeniser pass over the same
// files, and the same load followed by parsing 4000 of the materials.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchTempDir.h"

#include "engine/core/Hunk.h"
#include "engine/core/Log.h"
#include "engine/core/Parse.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/filesystem/PakInfo.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/renderer/materials/tr_shader.h"

namespace {

// Writes a pak directory of generated material scripts once, then times three uses of it: a bare
// token walk, ScanAndLoadShaderFiles, and R_InitShaders followed by up to 4000 R_FindShader calls.
// The function here builds the text of one material, with n % 4 choosing its body, and the Scripts
// constructor joins these into files, loads the pak and gives the engine its hunk. The benchmarks
// reach that shared state through GetScripts, before their timed loops, so the setup is not
// measured.
std::string Material(int n) {
    std::string name = "textures/gen/m" + std::to_string(n);
    std::string text = "// material " + std::to_string(n) + "\n" + name + "\n{\n";
    text += "\tqer_editorimage " + name + ".tga\n\tsurfaceparm metalsteps\n\tcull twoSided\n";
    switch (n % 4) {
    case 0:
        text += "\t{\n\t\tmap $lightmap\n\t\trgbGen identity\n\t}\n\t{\n\t\tmap " + name +
                ".tga\n\t\tblendfunc filter\n\t}\n";
        break;
    case 1:
        text += "\tdiffuseMap " + name + "_d\n\tnormalMap " + name + "_n\n\tspecularMap " + name + "_s\n";
        break;
    case 2:
        text += "\t{\n\t\tmap " + name + ".tga\n\t\tblendfunc add\n\t\trgb sinTable[time * 0.5] * 0.5 + 0.5\n"
                "\t\ttcMod scroll 0.1 0\n\t\ttcMod rotate 20\n\t}\n";
        break;
    default:
        text += "\t/* animated */\n\t{\n\t\tanimMap 8 " + name + "_1 " + name + "_2 " + name + "_3\n"
                "\t\tblendfunc blend\n\t\talphaFunc GE128\n\t\tdepthWrite\n\t}\n";
        break;
    }
    return text + "}\n\n";
}

struct Scripts {
    std::string dir = MakeTempDir();
    std::string home = MakeTempDir();
    // 256 MiB that the engine allocates from after UseBlock. It is passed by pointer, so the
    // vector must not be resized afterwards.
    std::vector<char> hunk = std::vector<char>(size_t(256) << 20);
    std::vector<std::string> names;
    // Total script text written. It both ends the generating loop and gives the byte rate of two
    // benchmarks.
    size_t bytes = 0;

    Scripts() {
        Log::DefaultLogger().SetLevel(Log::Level::WARNING);
        std::string pak = dir + "/bench_1.0.dpkdir";
        mkdir(pak.c_str(), 0755);
        mkdir((pak + "/scripts").c_str(), 0755);
        FILE* deps = fopen((pak + "/DEPS").c_str(), "wb");
        fclose(deps);
        int n = 0;
        // A file passes 100000 bytes by less than one material, so reaching 5242880 bytes takes 53
        // files.
        for (int file = 0; bytes < (5u << 20); file++) {
            // The table goes into the first file alone. The materials with n % 4 == 2 look it up
            // in their rgb expression.
            std::string text = file == 0 ? "table sinTable { { 0, 1, 0, -1 } }\n" : "";
            while (text.size() < 100000) {
                names.push_back("textures/gen/m" + std::to_string(n));
                text += Material(n++);
            }
            std::string path = pak + "/scripts/gen" + std::to_string(file) + ".shader";
            FILE* f = fopen(path.c_str(), "wb");
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
            bytes += text.size();
        }
        // The files must be on disk before this point, because RefreshPaks has to find
        // bench_1.0.dpkdir for FindPakLatest to return it.
        FS::SetHomePath(home);
        FS::SetPakSearchPaths({dir});
        FS::RefreshPaks();
        const FS::PakInfo* info = FS::FindPakLatest("bench");
        if (!info) abort();
        FS::LoadPak(*info);
        Hunk::UseBlock(hunk.data(), hunk.size());
    }
};

// The benchmark library may call a benchmark function several times while it settles the iteration
// count; the static keeps those calls from generating the files again.
Scripts& GetScripts() {
    static Scripts scripts;
    return scripts;
}

// The baseline: list and read the same files, and walk every token once.
void BM_BareTokeniserPass(benchmark::State& state) {
    Scripts& s = GetScripts();
    size_t tokens = 0;
    for (auto _ : state) {
        int count = 0;
        char** list = FS_ListFiles("scripts", ".shader", &count);
        for (int i = 0; i < count; i++) {
            void* buffer = nullptr;
            FS_ReadFile((std::string("scripts/") + list[i]).c_str(), &buffer);
            const char* p = static_cast<const char*>(buffer);
            // The walk relies on COM_ParseExt setting p to null at the end of the text.
            while (p) {
                COM_ParseExt(&p, 1);
                tokens++;
            }
            FS_FreeFileBuffer(buffer);
        }
        FS_FreeNameList(list);
    }
    benchmark::DoNotOptimize(tokens);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_BareTokeniserPass)->Unit(benchmark::kMillisecond);

void BM_ScanAndLoadShaderFiles(benchmark::State& state) {
    Scripts& s = GetScripts();
    for (auto _ : state) {
        Hunk_Clear();
        ScanAndLoadShaderFiles();
    }
    // The last name sits at the end of the last file, so finding it shows that the load got
    // through the whole set.
    if (!FindShaderInShaderText(s.names.back().c_str())) state.SkipWithError("last material not indexed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_ScanAndLoadShaderFiles)->Unit(benchmark::kMillisecond);

void BM_LoadAndParse4000(benchmark::State& state) {
    Scripts& s = GetScripts();
    for (auto _ : state) {
        Hunk_Clear();
        R_InitShaders();
        // 4000 consecutive names use each of the four bodies 1000 times.
        for (size_t i = 0; i < 4000 && i < s.names.size(); i++) R_FindShader(s.names[i].c_str(), SHADER_3D_STATIC, 0);
    }
    R_ShutdownShaders();
}
BENCHMARK(BM_LoadAndParse4000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

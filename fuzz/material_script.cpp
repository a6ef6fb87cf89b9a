// Fuzzes material scripts: bytes -> up to four script files -> check, join
// and index, then the names the text gives between its definitions
// requested in turning kinds, with remaps and expressions on top. A fifth
// part is the text of a dynamic material, made and asked for as a game
// module makes one; a first byte 0x02 reads everything with the other
// engine's material keywords on ("r_dpMaterial", "r_dpBlend"). Broken scripts must end in warnings, a
// default material or a drop, never a crash, a hang or a read past the text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/Cvar.h"
#include "engine/core/Errors.h"
#include "engine/core/Hunk.h"
#include "engine/core/Log.h"
#include "engine/core/Parse.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/materials/tr_shader_local.h"
#include "support/Drops.h"

namespace {

// Every name with an even length is an image file; the rest are missing.
struct Images : MaterialServices {
    char image = 0;
    image_t* Fake() { return reinterpret_cast<image_t*>(&image); }
    image_t* FindImageFile(const char* name, const imageParams_t&) override {
        return std::strlen(name) % 2 == 0 ? Fake() : nullptr;
    }
    image_t* FindCubeImage(const char* name, const imageParams_t& p) override { return FindImageFile(name, p); }
    image_t* BuiltinImage(const char*) override { return Fake(); }
    bool ImageFileExists(const char* name) override { return std::strlen(name) % 4 == 0; }
    int ImageBits(const image_t*) override { return IMG_NORMALMAP | IMG_HASALPHA; }
    int DeformShaderIndex(const shaderDeform_t*, int numDeforms) override { return numDeforms; }
    void SyncRenderThread() override {}
};

struct Setup {
    std::vector<char> hunk = std::vector<char>(64 << 20);
    Images images;
    Setup() {
        // Drops far apart, so a run of refused inputs never becomes a fatal error.
        TestSupport::SpaceOutDrops();
        // Warnings about the input are expected by the thousand.
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        Hunk::UseBlock(hunk.data(), hunk.size());
        R_SetMaterialServices(&images);
        RE_SetAltShaderTokens("a,b,damaged");
    }
};

// The stages' run-time expressions, evaluated as a draw would.
void EvaluateStages(const shader_t* sh) {
    for (int s = 0; s < sh->numStages; s++) {
        const shaderStage_t* stage = sh->stages[s];
        if (!stage) std::abort();
        RB_EvalExpression(&stage->ifExp, 1.0f);
        RB_EvalExpression(&stage->rgbExp, 1.0f);
        RB_EvalExpression(&stage->alphaExp, 1.0f);
        for (int m = 0; m < stage->bundle[0].numTexMods; m++) {
            RB_EvalExpression(&stage->bundle[0].texMods[m].sExp, 0.0f);
            RB_EvalExpression(&stage->bundle[0].texMods[m].rExp, 0.0f);
        }
    }
}

void Exercise(const std::string& text) {
    // Every word outside the braces is a name someone may ask for (the
    // names the scripts define, and whatever else stands between them), the
    // n-th in kind n % 4, so that a name the text repeats is asked for in
    // the other kinds. Each word of the text in every kind, most of them
    // implicit materials of words such as "map" from inside definitions,
    // cost three quarters of each input's time.
    std::vector<std::string> names;
    const char* p = text.c_str();
    int depth = 0;
    for (int i = 0; i < 256 && p && names.size() < 64; i++) {
        const char* token = COM_ParseExt(&p, 1);
        if (!token[0]) continue;
        if (!std::strcmp(token, "{")) depth++;
        else if (!std::strcmp(token, "}")) depth = std::max(0, depth - 1);
        else if (depth == 0) names.emplace_back(token);
    }
    std::set<std::pair<std::string, int>> asked;
    for (size_t i = 0; i < names.size(); i++) {
        const char* name = names[i].c_str();
        const int type = static_cast<int>(i % 4);
        if (!asked.emplace(Str::ToLower(names[i]), type).second) continue;
        shader_t* sh = R_FindShader(name, type, static_cast<int>(i % 16));
        if (!sh) std::abort();
        EvaluateStages(sh);
        RE_RegisterShader(name, type);
        if (i > 0) R_RemapShader(names[i - 1].c_str(), name, "0");
        R_GetShaderByHandle(static_cast<int>(i) - 2);
    }
    // Each line as an expression.
    const char* line = text.c_str();
    for (int i = 0; i < 16 && line; i++) {
        shaderExpression_t exp{};
        ParseMaterialExpression(&line, &exp);
        if (exp.numOps > MAX_EXPRESSION_OPS) std::abort();
        RB_EvalExpression(&exp, 0.0f);
    }
}

// The dynamic material, its text after its name as a module gives it: made,
// asked for, made again (which is refused), removed, and the list freed.
void Dynamic(const std::string& body) {
    const char* name = "fuzz/dynamic";
    const std::string text = std::string(name) + "\n" + body;
    if (!RE_LoadDynamicShader(name, text.c_str())) return;
    shader_t* sh = R_FindShader(name, SHADER_3D_DYNAMIC, 0);
    if (!sh) std::abort();
    EvaluateStages(sh);
    if (RE_LoadDynamicShader(name, text.c_str())) std::abort();
    RE_LoadDynamicShader(name, nullptr);
    RE_LoadDynamicShader(name, text.c_str());
    RE_LoadDynamicShader(nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    const bool otherKeywords = size > 0 && data[0] == 0x02;
    if (otherKeywords) data++, size--;
    for (const char* name : {"r_dpMaterial", "r_dpBlend"}) Cvar::SetValue(name, otherKeywords ? "1" : "0");
    // The byte 0x01 separates files; a zero byte ends a file's text early.
    std::vector<ShaderScript> scripts;
    std::string all(reinterpret_cast<const char*>(data), size);
    std::string dynamic;
    size_t start = 0;
    while (scripts.size() < 4) {
        size_t end = all.find('\x01', start);
        ShaderScript script;
        script.path = "scripts/f" + std::to_string(scripts.size()) + ".shader";
        script.text = all.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str();
        script.loaded = true;
        scripts.push_back(script);
        if (end == std::string::npos) break;
        start = end + 1;
        if (scripts.size() == 4) dynamic = all.substr(start).c_str();
    }
    Hunk_Clear();
    try {
        R_InitShaders();
        LoadShaderScripts(scripts);
        Exercise(all.substr(0, 4096).c_str());
        if (!dynamic.empty()) Dynamic(dynamic);
    } catch (const Sys::DropErr&) {
        // Too many texture modifiers end the load.
    }
    R_ShutdownShaders();
    return 0;
}

// Skins: the token reader of .skin files, registration of skin files
// through the started renderer's materials, the material of a model
// surface under a skin and the "skinlist" command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/backend/tr_cmds.h"
#include "engine/renderer/frontend/tr_model_skeletal_scene.h"
#include "engine/renderer/frontend/tr_scene.h"
#include "engine/renderer/materials/tr_shader.h"
#include "engine/renderer/models/tr_model.h"
#include "engine/renderer/models/tr_model_skeletal.h"
#include "engine/renderer/models/tr_skin.h"
#include "support/LogCapture.h"

namespace {

// Every token of a text, reading as the registration does: a comma right
// after a token is stepped over.
std::vector<std::string> Tokens(const char* text) {
    std::vector<std::string> out;
    const char* cursor = text;
    // The first empty token ends the list, so text after it goes unread. In "body , x" the blank
    // keeps the comma from being stepped over; the next read stops at that comma with an empty
    // token, which leaves just "body".
    for (;;) {
        std::string token = R_ParseSkinToken(&cursor);
        if (token.empty()) return out;
        out.push_back(token);
        // The reader leaves the comma in place, so without this step the next read would return an
        // empty token and end the list after one entry. The cursor is checked for null before it
        // is read.
        if (cursor && *cursor == ',') cursor++;
    }
}

TEST(SkinTokens, ReadTheFileFormat) {
    // 1023 characters is the longest token that comes back whole. One more gives an empty token,
    // so Tokens stops there and does not reach the "next" behind it.
    const std::string longest(1023, 'x'), tooLong(1024, 'y');
    const struct {
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"body,models/body", {"body", "models/body"}},
        {"body models/body\nhead\tmodels/head", {"body", "models/body", "head", "models/head"}},
        {"// a comment, with a comma\n/* a block\n over lines */ body , x", {"body"}},
        {"/* never closed", {}},
        {"\"with blank\",\"models/a b\"", {"with blank", "models/a b"}},
        {"\"unterminated text", {"unterminated text"}},
        {"ab\xC3\xA9" "cd", {"ab", "cd"}},
        {"\x01\x7F tok", {"\x7F", "tok"}},
        {longest + " next", {longest, "next"}},
        {tooLong + " next", {}},
        {"   ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // The cut to 40 characters keeps the thousand-character cases readable in a failure
        // message.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(Tokens(c.text.c_str()), c.tokens);
    }
}

TEST(SkinTokens, CursorPlacement) {
    const char* text = "first,second";
    const char* cursor = text;
    EXPECT_STREQ("first", R_ParseSkinToken(&cursor));
    // The comma is the caller's to step over.
    EXPECT_EQ(text + 5, cursor);
    // Still standing on the comma, a second read gives an empty token instead of "second".
    EXPECT_STREQ("", R_ParseSkinToken(&cursor));
    const char* quoted = "\"q\"rest";
    cursor = quoted;
    EXPECT_STREQ("q", R_ParseSkinToken(&cursor));
    // The cursor moves past the opening quote, the q and the closing quote, three characters in
    // all, and stops directly at "rest" without needing a separator.
    EXPECT_EQ(quoted + 3, cursor);
    const char* none = nullptr;
    // A null cursor reads as the end of the text and stays null, so a caller may keep asking.
    EXPECT_STREQ("", R_ParseSkinToken(&none));
    EXPECT_EQ(nullptr, none);
}

// The expected value is 112723 ^ (112723 >> 10), that is 112723 ^ 110 = 112701. An empty name sums
// to 0 and stays 0.
TEST(SkinTokens, ModelEntryHash) {
    // 112723 summed over the weighted characters, folded with its shifts.
    EXPECT_EQ(112701, R_SkinModelHash("MD3_Weapon"));
    EXPECT_EQ(0, R_SkinModelHash(""));
}

// Text of a skin file with n surfaces s0 to s(n-1), one per line, all with the same defined
// material. With n = 34 it holds two more than a skin keeps.
std::string ManySurfaces(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "s" + std::to_string(i) + ",skins/red\n";
    return text;
}

// Fixture that starts a renderer over a small set of skin and shader files. Handles are given out
// in order of registration, and the expected handles and skin counts in the tests rely on each
// test beginning with the default skin alone.
class Skins : public PakFilesRenderer {
protected:
    // Files() is virtual and SetUp runs on the finished object, so a derived fixture can add files
    // before the renderer starts.
    void SetUp() override { StartWith("skins", Files(), 64 << 20); }
    virtual std::vector<std::pair<std::string, std::string>> Files() const {
        // The script defines skins/red and skins/green alone; the other material names used by the
        // tests have no definition, which is what the "not found" warnings need. In a.skin the tag
        // entry ends after its first token, so "head" and the quoted name on the same line form a
        // surface entry of their own. The "legs" line shows that a blank separates as well as a
        // comma.
        return {{"scripts/skins.shader", "skins/red\n{\n{\nmap $whiteimage\n}\n}\n"
                                            "skins/green\n{\n{\nmap $whiteimage\n}\n}\n"},
                   {"models/a.skin", "BODY, skins/red\n"
                                     "tag_weapon, head, \"skins/blue name\"\n"
                                     "MD3_Weapon, models/gun.md3\n"
                                     "legs skins/green\n"
                                     "arms, <default>\n"},
                   {"models/tags.skin", "tag_a,\ntag_b\n md3_x,models/x.md3\n"},
                   {"models/many.skin", ManySurfaces(34)},
                {"models/empty.skin", "// nothing but a comment\n"},
                {"models/skeletal.skin", "first, skins/red\nsecond, skins/green\nthird, <default>\n"
                                         "fourth, skins/missing\n"}};
    }
    // A model surface with just the fields the lookup tests need. The material in own is the one
    // expected back when no skin applies.
    static mdvSurface_t Surface(const char* name, const shader_t* own) {
        mdvSurface_t s{};
        s.surfaceType = 7;
        snprintf(s.name, sizeof(s.name), "%s", name);
        s.shader = own;
        return s;
    }
};

TEST_F(Skins, SurfaceAndModelEntries) {
    int handle = re->RegisterSkin("models/a.skin");
    // Slot 0 holds the default skin, so the first registered file gets handle 1. That also lets 0
    // serve as the answer for failure.
    ASSERT_EQ(1, handle);
    const skin_t* skin = R_GetSkinByHandle(handle);
    EXPECT_STREQ("models/a.skin", skin->name);
    ASSERT_EQ(4, skin->numSurfaces);
    const struct {
        const char* surface;
        const char* material;
    } surfaces[] = {{"body", "skins/red"}, {"head", "skins/blue name"}, {"legs", "skins/green"},
                    {"arms", "<default>"}};
    // Surfaces keep the order of the file, and their names are stored in lower case: "BODY" is
    // found as "body".
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(surfaces[i].surface, skin->surfaces[i]->name);
        ASSERT_NE(nullptr, skin->surfaces[i]->shader);
        EXPECT_STREQ(surfaces[i].material, skin->surfaces[i]->shader->name);
    }
    // The MD3_Weapon entry goes to a list of its own and does not count among the four surfaces.
    // Its type keeps the case of the file, unlike a surface name.
    ASSERT_EQ(1, skin->numModels);
    EXPECT_STREQ("MD3_Weapon", skin->models[0]->type);
    EXPECT_STREQ("models/gun.md3", skin->models[0]->model);
    EXPECT_EQ(112701, skin->models[0]->hash);
    // Names compare without case; the file is not read again.
    EXPECT_EQ(handle, re->RegisterSkin("MODELS/A.SKIN"));
    // Two skins are the default one and a.skin; asking again with other case added none.
    EXPECT_EQ(2, R_NumSkins());
}

TEST_F(Skins, RefusedNames) {
    // 7 + 51 + 5 = 63 characters, checked below so that an edit of the parts cannot shift the
    // limit unnoticed.
    const std::string longest = "models/" + std::string(51, 'n') + ".skin";
    ASSERT_EQ(63u, longest.size());
    const struct {
        const char* name;
        const char* notice;
    } cases[] = {
        {"", "Empty name passed to RE_RegisterSkin"},
        {nullptr, "Empty name passed to RE_RegisterSkin"},
        {"models/" "0123456789012345678901234567890123456789012345678901234567", "Skin name exceeds MAX_QPATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        // A fresh capture for each case, so that a notice from the case before cannot satisfy this
        // one.
        LogCapture log;
        EXPECT_EQ(0, re->RegisterSkin(c.name));
        EXPECT_TRUE(log.Has(c.notice)) << log.Text();
    }
    // A missing file of the longest name is not registered.
    EXPECT_EQ(0, re->RegisterSkin(longest.c_str()));
    // The default skin is still alone: no refused name and no missing file took up a slot.
    EXPECT_EQ(1, R_NumSkins());
}

TEST_F(Skins, FilesWithoutSurfacesStayRegisteredAsNone) {
    EXPECT_EQ(0, re->RegisterSkin("models/empty.skin"));
    // The result was 0, yet the count rose from 1 to 2: the name holds a slot even though the skin
    // has no surfaces.
    EXPECT_EQ(2, R_NumSkins());
    // The second call finds that slot by name, gives 0 again and leaves the count at 2.
    EXPECT_EQ(0, re->RegisterSkin("models/empty.skin"));
    EXPECT_EQ(2, R_NumSkins());
    // Tag entries are their first token only: "tag_b" is not the material of tag_a.
    EXPECT_EQ(0, re->RegisterSkin("models/tags.skin"));
    // The slot has to be read by number because the registration returned 0: 0 is the default
    // skin, 1 is empty.skin and 2 is tags.skin. A model entry alone does not make a skin usable.
    const skin_t* tags = R_GetSkinByHandle(2);
    EXPECT_EQ(0, tags->numSurfaces);
    ASSERT_EQ(1, tags->numModels);
    EXPECT_STREQ("models/x.md3", tags->models[0]->model);
}

TEST_F(Skins, SurfacesBeyondTheRecordAreDropped) {
    LogCapture log;
    int handle = re->RegisterSkin("models/many.skin");
    // Too many surfaces do not fail the registration; the skin stays usable with the first 32.
    ASSERT_GT(handle, 0);
    const skin_t* skin = R_GetSkinByHandle(handle);
    EXPECT_EQ(MAX_SKIN_SURFACES, skin->numSurfaces);
    // s31 fills the last slot, so the surplus is cut from the end of the file. s32 and s33 are
    // each reported.
    EXPECT_STREQ("s31", skin->surfaces[31]->name);
    EXPECT_TRUE(log.Has("more than 32 surfaces, 's32' is ignored")) << log.Text();
    EXPECT_TRUE(log.Has("'s33' is ignored"));
}

// Adds enough one-surface skin files to fill the registry, next to the files of the base fixture.
class FullSkins : public Skins {
protected:
    std::vector<std::pair<std::string, std::string>> Files() const override {
        auto files = Skins::Files();
        for (int i = 0; i < MAX_SKINS; ++i) files.emplace_back("fill/" + std::to_string(i) + ".skin", "x,skins/red\n");
        return files;
    }
};

TEST_F(FullSkins, AFullRegistryRefusesNewNamesOnly) {
    // With the default skin in slot 0, fill/1 to fill/(MAX_SKINS - 1) take up the remaining slots,
    // and the number in each name equals its handle.
    for (int i = 1; i < MAX_SKINS; ++i) ASSERT_EQ(i, re->RegisterSkin(("fill/" + std::to_string(i) + ".skin").c_str()));
    EXPECT_EQ(MAX_SKINS, R_NumSkins());
    LogCapture log;
    EXPECT_EQ(0, re->RegisterSkin("models/a.skin"));
    EXPECT_TRUE(log.Has("RE_RegisterSkin( 'models/a.skin' ) MAX_SKINS hit")) << log.Text();
    // A known name is looked up before the limit matters, so it still gives its handle, without
    // regard to case.
    EXPECT_EQ(7, re->RegisterSkin("FILL/7.skin"));
}

TEST_F(Skins, MaterialOfASurface) {
    int handle = re->RegisterSkin("models/a.skin");
    ASSERT_GT(handle, 0);
    const shader_t* own = R_FindShader("skins/red", SHADER_3D_DYNAMIC, 0);
    const shader_t* green = R_FindShader("skins/green", SHADER_3D_DYNAMIC, 0);
    // The handles 0, 99 and -1 select no registered skin, so the surface keeps its own material
    // without a message. Under a real skin a missing entry ("tail") and an entry naming <default>
    // ("arms") give the default material with the same warning. A null expected material marks the
    // one without definition, which is checked by its name and flag.
    const struct {
        int handle;
        const char* surface;
        const shader_t* expected;
        const char* warning;
    } cases[] = {
        {0, "head", own, nullptr},
        {99, "head", own, nullptr},
        {-1, "head", own, nullptr},
        {handle, "legs", green, nullptr},
        {handle, "body", own, nullptr},
        {handle, "tail", trShaders.defaultShader, "no shader for surface tail in skin models/a.skin"},
        {handle, "arms", trShaders.defaultShader, "no shader for surface arms in skin models/a.skin"},
        // A material without definition is used, with a warning; the blank stays in its name.
        {handle, "head", nullptr, "shader skins/blue name in skin models/a.skin not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.handle) + " " + c.surface);
        mdvSurface_t surface = Surface(c.surface, own);
        // The capture starts after the registration, so the warnings expected here come from the
        // lookup itself.
        LogCapture log;
        const shader_t* found = R_FindSkinSurfaceShader(c.handle, &surface);
        if (c.expected) EXPECT_EQ(c.expected, found);
        if (!c.expected) {
            ASSERT_NE(nullptr, found);
            EXPECT_TRUE(found->defaultShader);
            EXPECT_STREQ("skins/blue name", found->name);
        }
        if (c.warning) {
            EXPECT_TRUE(log.Has(c.warning)) << log.Text();
        } else {
            EXPECT_EQ("", log.Text());
        }
    }
}

// Skeletal entities under a skin: MD5 surfaces take the entry at their index,
// IQM surfaces the entry of their name, else the one at their index.
TEST_F(Skins, SkeletalSurfacesUnderASkin) {
    int handle = re->RegisterSkin("models/skeletal.skin");
    ASSERT_GT(handle, 0);
    const shader_t* red = R_FindShader("skins/red", SHADER_3D_DYNAMIC, 0);
    const shader_t* green = R_FindShader("skins/green", SHADER_3D_DYNAMIC, 0);
    // Has no definition in the script; it serves as a material that no entry of the skin names, so
    // a surface left alone can be told from a replaced one.
    const shader_t* own = R_FindShader("skins/own", SHADER_3D_DYNAMIC, 0);
    Cvar_SetString("r_nocull", "1");
    trf.viewParms = viewParms_t{};
    // Runs add against an emptied draw list and returns the materials it added, in order.
    // Resetting the count is what separates one call's surfaces from those of the call before.
    auto surfaces = [&](auto add) {
        trf.refdef.drawSurfs = R_FrontEndFrame().drawSurfs;
        trf.refdef.numDrawSurfs = 0;
        add();
        std::vector<const shader_t*> out;
        // Opaque surfaces also add their depth material for the depth pass.
        for (int i = 0; i < trf.refdef.numDrawSurfs; i++) {
            const shader_t* shader = trf.refdef.drawSurfs[i].shader;
            // Without this the depth materials would stand between the surfaces, and the positions
            // compared below would no longer match the mesh indexes.
            if (shader && shader->sort == SS_DEPTH) continue;
            out.push_back(shader);
        }
        return out;
    };
    trRefEntity_t ent{};
    ent.e.axis[0][0] = ent.e.axis[1][1] = ent.e.axis[2][2] = 1;
    ent.e.skeleton.scale = 1;
    // Counting starts from zero here: three MD5 calls and two IQM calls follow, which make up the
    // 5 in the counter line at the end.
    trf.pc = frontEndCounters_t{};

    md5Mesh_t meshes[5] = {};
    md5Model_t md5{};
    md5.numMeshes = 5;
    md5.meshes = meshes;
    for (md5Mesh_t& mesh : meshes) {
        mesh.surfaceType = 11;
        // An MD5 mesh refers to its own material by index, whereas the IQM surfaces below hold a
        // pointer.
        mesh.shaderIndex = own->index;
    }
    model_t model{};
    model.type = MODEL_MD5;
    model.data[0] = &md5;
    // Five meshes meet a skin of four entries. Mesh 2 hits the <default> entry and mesh 4 lies
    // past the end; both get the default material with a warning. Mesh 3 gets the undefined
    // skins/missing, marked by null and compared by name. R_NumSkins() is the first handle out of
    // range and leaves the meshes their own material without a message.
    const struct {
        int skin;
        std::vector<const shader_t*> materials;
        std::vector<const char*> warnings;
    } cases[] = {
        {0, {own, own, own, own, own}, {}},
        {handle,
         {red, green, trShaders.defaultShader, nullptr, trShaders.defaultShader},
         {"no shader for surface 2 in skin models/skeletal.skin", "shader skins/missing in skin models/skeletal.skin not found",
          "no shader for surface 4 in skin models/skeletal.skin"}},
        {R_NumSkins(), {own, own, own, own, own}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skin);
        ent.e.skinHandle = c.skin;
        LogCapture log;
        std::vector<const shader_t*> got = surfaces([&] { R_AddMD5Surfaces(&ent, &model); });
        ASSERT_EQ(5u, got.size());
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(i);
            if (c.materials[i]) {
                EXPECT_EQ(c.materials[i], got[i]);
            } else {
                ASSERT_NE(nullptr, got[i]);
                EXPECT_STREQ("skins/missing", got[i]->name);
            }
        }
        for (const char* warning : c.warnings) EXPECT_TRUE(log.Has(warning)) << warning << "\n" << log.Text();
        if (c.warnings.empty()) EXPECT_EQ("", log.Text());
    }

    // IQM: by name first (exact), then by index; the default material beyond the skin.
    iqmSurface_t iqmSurfaces[4] = {};
    // "second" matches entry 1 by name and is green, where its index 0 would give red. "x" has no
    // match and takes entry 1 by index, green again. "FIRST" differs in case from "first", so it
    // falls to entry 2, <default>. "y" takes entry 3, skins/missing.
    const char* names[4] = {"second", "x", "FIRST", "y"};
    for (int i = 0; i < 4; i++) {
        iqmSurfaces[i].surfaceType = 15;
        iqmSurfaces[i].name = names[i];
        iqmSurfaces[i].shader = own;
    }
    iqmModel_t iqm{};
    iqm.numSurfaces = 4;
    iqm.surfaces = iqmSurfaces;
    model.type = MODEL_IQM;
    model.data[0] = &iqm;
    ent.e.skinHandle = handle;
    std::vector<const shader_t*> got = surfaces([&] { R_AddIQMSurfaces(&ent, &model); });
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(green, got[0]);
    EXPECT_EQ(green, got[1]);
    EXPECT_EQ(trShaders.defaultShader, got[2]);
    EXPECT_STREQ("skins/missing", got[3]->name);
    ent.e.skinHandle = 0;
    EXPECT_EQ(std::vector<const shader_t*>(4, own), surfaces([&] { R_AddIQMSurfaces(&ent, &model); }));
    // Every skeletal entity was culled once, as crossing (culling is off).
    EXPECT_EQ("(md5) 0 bin 5 bclip 0 bout", R_PerformanceCounterLines(2)[2]);
    Cvar_SetString("r_nocull", nullptr);
}

TEST_F(Skins, HandlesOutOfRangeGiveTheDefaultSkin) {
    // No file has been registered, so 1 is already the first handle past the end. The caller gets
    // a skin it can read, not null.
    for (int handle : {-1, 1, 1024}) {
        SCOPED_TRACE(handle);
        LogCapture log;
        EXPECT_STREQ("<default skin>", R_GetSkinByHandle(handle)->name);
        EXPECT_TRUE(log.Has("R_GetSkinByHandle: hSkin=" + std::to_string(handle) + " out of range"));
    }
}

TEST_F(Skins, ListShowsEverySkinAndSurface) {
    ASSERT_GT(re->RegisterSkin("models/a.skin"), 0);
    LogCapture log;
    // The default skin's surface shows no name, hence the line of blanks before its equals sign.
    // The model entry of a.skin does not appear in the list.
    Cmd::ExecuteCommand("skinlist");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"------------------", "  0:<default skin>",
                                                     "        = <default>", "  1:models/a.skin",
                                                     "       body = skins/red", "       head = skins/blue name",
                                                     "       legs = skins/green", "       arms = <default>",
                                                     "------------------"}));
}

} // namespace

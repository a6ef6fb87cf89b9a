// Material script files: the name hash, which files are read and which are
// refused, comments, the text index and the function tables.
#include <gtest/gtest.h>

#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/materials/MaterialTestSupport.h"

namespace {

using MaterialTest::MaterialFixture;

class MaterialFiles : public MaterialFixture {};

TEST(MaterialNameHash, FoldsCaseSlashesAndExtensions) {
    // Sum of c * (i + 119), then folded: "a" is 97 * 119 = 11543.
    uint32_t sum = 97 * 119;
    int expected = static_cast<int>((sum ^ (sum >> 10) ^ (sum >> 20)) & 2047);
    EXPECT_EQ(expected, R_ShaderNameHash("a", 2048));
    EXPECT_EQ(0, R_ShaderNameHash("", 2048));
    const struct {
        const char* a;
        const char* b;
    } same[] = {
        {"textures/base/wall", "Textures/Base/WALL"},
        {"textures/base/wall", "textures\\base\\wall"},
        {"textures/base/wall", "textures/base/wall.tga"},
    };
    for (const auto& c : same) {
        SCOPED_TRACE(c.b);
        EXPECT_EQ(R_ShaderNameHash(c.a, 2048), R_ShaderNameHash(c.b, 2048));
        EXPECT_EQ(R_ShaderNameHash(c.a, 1024), R_ShaderNameHash(c.b, 1024));
    }
    for (int size : {1024, 2048}) {
        for (const char* name : {"x", "textures/a/b", "\xff\x80high"}) {
            int h = R_ShaderNameHash(name, size);
            EXPECT_GE(h, 0);
            EXPECT_LT(h, size);
        }
    }
}

TEST_F(MaterialFiles, LaterFileWinsAndLookupsIgnoreCase) {
    images.AddFile("a");
    images.AddFile("b");
    Start({{"a.shader", "textures/a/b\n{\n{\nmap a\n}\n}\n"},
           {"b.shader", "textures/a/b\n{\n{\nmap b\n}\n}\n"}});
    // The listing is not sorted: the file listed last is the one that counts.
    int count = 0;
    char** list = FS_ListFiles("scripts", ".shader", &count);
    ASSERT_EQ(2, count);
    std::string last = list[1];
    FS_FreeNameList(list);
    shader_t* sh = Find("Textures/A/B");
    ASSERT_FALSE(sh->defaultShader);
    EXPECT_EQ(last.substr(0, 1), ImageOf(Stage(sh, 0)));
    EXPECT_NE(nullptr, FindShaderInShaderText("TEXTURES/a/B"));
    EXPECT_EQ(nullptr, FindShaderInShaderText("textures/a/c"));
}

TEST_F(MaterialFiles, BackslashNamesAreIndexedWithSlashes) {
    images.AddFile("w");
    StartWith("textures\\base\\wall {\n{\nmap w\n}\n}\n");
    EXPECT_NE(nullptr, FindShaderInShaderText("textures/base/wall"));
    EXPECT_FALSE(Find("textures/base/wall")->defaultShader);
}

// Lines ended by a lone CR (old editors) or CR LF end like LF: "map" takes
// only its line, so each stage keeps its closing brace and its own image.
TEST_F(MaterialFiles, EveryLineEndEndsALine) {
    images.AddFile("a");
    images.AddFile("b");
    for (const char* end : {"\n", "\r", "\r\n"}) {
        SCOPED_TRACE(end[1] ? "CR LF" : end[0] == '\r' ? "CR" : "LF");
        const std::string e = end;
        Start({{"x.shader", "two" + e + "{" + e + "{" + e + "map a" + e + "}" + e + "{" + e + "map b // after" + e +
                                "blendfunc add" + e + "}" + e + "}" + e}});
        EXPECT_FALSE(log.Has("incorrect syntax")) << log.Text();
        shader_t* sh = Find("two");
        ASSERT_FALSE(sh->defaultShader);
        ASSERT_EQ(2, sh->numStages);
        EXPECT_EQ("a", ImageOf(Stage(sh, 0)));
        EXPECT_EQ("b", ImageOf(Stage(sh, 1)));
        EXPECT_NE(0u, Stage(sh, 1).stateBits & GLS_DSTBLEND_BITS);
    }
}

TEST_F(MaterialFiles, BadFilesAreLeftOutAndTheOthersLoad) {
    images.AddFile("w");
    const char* bad[] = {
        "foo { {",               // unclosed
        "foo bar { }",           // no brace after the name
        "foo { map w }\n}",      // a stray closing brace reads as a name
        "foo { } x { map w ",    // runs out inside the second block
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        Start({{"x.shader", text}, {"y.shader", "good {\n{\nmap w\n}\n}"}});
        EXPECT_TRUE(log.Has("Bad shader file scripts/x.shader has incorrect syntax.")) << log.Text();
        EXPECT_EQ(nullptr, FindShaderInShaderText("foo"));
        EXPECT_FALSE(Find("good")->defaultShader);
        TearDown();
        SetUp();
    }
}

TEST_F(MaterialFiles, NoFilesGiveAnEmptyTextAndImplicitMaterials) {
    images.AddFile("textures/plain");
    Start({});
    EXPECT_TRUE(log.Has("no shader files found"));
    shader_t* sh = Find("textures/plain");
    EXPECT_FALSE(sh->defaultShader);
    EXPECT_EQ("textures/plain", ImageOf(Stage(sh, 0)));
}

TEST_F(MaterialFiles, CommentsAreRemovedButLineBreaksStay) {
    images.AddFile("a");
    images.AddFile("b");
    StartWith("one { // a comment { {\n{ map a // more\nblendfunc add\n} }\n"
              "/* two {\n{\nmap b\n}\n} */ three {\n{\nmap b\n}\n}\n");
    shader_t* one = Find("one");
    ASSERT_FALSE(one->defaultShader);
    // The comment ended before the line break, so "blendfunc add" is its own line.
    EXPECT_EQ(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, Stage(one, 0).stateBits);
    EXPECT_EQ(nullptr, FindShaderInShaderText("two"));
    EXPECT_NE(nullptr, FindShaderInShaderText("three"));
}

TEST_F(MaterialFiles, OpenCommentLosesTheRestOfItsFileOnly) {
    images.AddFile("a");
    Start({{"a.shader", "first {\n{\nmap a\n}\n}\n/* never closed\nlost {\n{\nmap a\n}\n}\n"},
           {"b.shader", "second {\n{\nmap a\n}\n}\n"}});
    EXPECT_NE(nullptr, FindShaderInShaderText("first"));
    EXPECT_EQ(nullptr, FindShaderInShaderText("lost"));
    EXPECT_FALSE(Find("second")->defaultShader);
}

TEST_F(MaterialFiles, BrokenDefinitionEndsAtTheEndOfItsFile) {
    // The block check splits at blanks, the parse at words: "{map" passes the
    // check as one word but opens a stage in the parse, so "open" lacks a "}".
    // Two such files: whatever the listing order, one of them is followed by
    // another file in the joined text.
    images.AddFile("a");
    Start({{"a.shader", "open1 {\n{map a\n}\n"}, {"b.shader", "open2 {\n{map a\n}\n"},
           {"c.shader", "next {\n{\nmap a\n}\n}\n"}});
    for (const char* name : {"open1", "open2"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Find(name)->defaultShader);
        EXPECT_TRUE(log.Has(std::string("no concluding '}' in shader ") + name)) << log.Text();
    }
    shader_t* next = Find("next");
    EXPECT_FALSE(next->defaultShader);
    EXPECT_EQ(1, next->numStages);
}

TEST_F(MaterialFiles, CommentMarkersInsideQuotesCannotReachTheNextFile) {
    images.AddFile("a");
    // Quotes do not protect comment markers: the rest of the line goes, the
    // file is then unbalanced and refused, and the other file is intact.
    Start({{"a.shader", "quoted { { map \"x//y\" } }\n"}, {"b.shader", "after {\n{\nmap a\n}\n}\n"}});
    EXPECT_TRUE(log.Has("Bad shader file scripts/a.shader has incorrect syntax."));
    EXPECT_FALSE(Find("after")->defaultShader);
}

TEST_F(MaterialFiles, FunctionTables) {
    StartWith("table sinTable { { 0, 1, 0, -1 } }\n"
              "table t { snap { 0 1 } }\n"
              "table c { clamp { 2 4 6 } }\n"
              "table sinTable { { 5 } }\n"
              "table empty { }\n");
    const struct {
        const char* name;
        int numValues;
        bool clamp, snap;
        float first, last;
    } cases[] = {
        {"sinTable", 4, false, false, 0, -1},
        {"T", 2, false, true, 0, 1},
        {"c", 3, true, false, 2, 6},
        {"empty", 0, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const funcTable_t* table = R_FindFuncTable(c.name);
        ASSERT_NE(nullptr, table);
        EXPECT_EQ(c.numValues, table->numValues);
        EXPECT_EQ(c.clamp, table->clamp);
        EXPECT_EQ(c.snap, table->snap);
        if (c.numValues) {
            EXPECT_EQ(c.first, table->values[0]);
            EXPECT_EQ(c.last, table->values[c.numValues - 1]);
        }
        EXPECT_EQ(table, R_GetFuncTable(table->index));
    }
    EXPECT_EQ(4, R_NumFuncTables());
    EXPECT_EQ(nullptr, R_GetFuncTable(4));
    EXPECT_EQ(nullptr, R_GetFuncTable(-1));
    EXPECT_FALSE(log.Has("sinTable")) << "a second declaration is ignored silently";
}

// The check and the index read a block's tokens differently: the check
// splits "{x" into a brace and a word, the index (and a table's own walk) may
// not. Where they part, the index follows its own walk, whatever the check saw.
TEST_F(MaterialFiles, IndexFollowsItsOwnWalkWhereTheCheckReadsOtherwise) {
    const struct {
        const char* text;
        std::vector<const char*> indexed, missing;
        int tables;
    } cases[] = {
        {"a { x }\nb { }\n", {"a", "b"}, {}, 0},
        // "{x" is a word to the index: "}" and "{" become names, b is lost.
        {"a {x\n}\nb { }\n", {"a", "}", "{"}, {"b"}, 0},
        // The table's own walk ends at "}x", inside what the check took for
        // the table's block: x and the brace behind it become names.
        {"table t { 1 2 }x }\nm { }\n", {"x", "}"}, {"m"}, 1},
        {"table t { 1 2 }\nm { }\n", {"m"}, {}, 1},
        // A trailing keyword still makes its nameless table.
        {"x { }\ntable", {"x"}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        StartWith(c.text);
        EXPECT_FALSE(log.Has("incorrect syntax")) << log.Text();
        for (const char* name : c.indexed) EXPECT_NE(nullptr, FindShaderInShaderText(name)) << name;
        for (const char* name : c.missing) EXPECT_EQ(nullptr, FindShaderInShaderText(name)) << name;
        EXPECT_EQ(c.tables, R_NumFuncTables());
        TearDown();
        SetUp();
    }
}

TEST_F(MaterialFiles, TableLimits) {
    std::string big = "table big { { ";
    for (int i = 0; i < 1030; i++) big += std::to_string(i) + " ";
    big += "} }\nafter { surfaceparm fog }\n";
    StartWith(big);
    EXPECT_TRUE(log.Has("FUNCTABLE_SIZE hit"));
    const funcTable_t* table = R_FindFuncTable("big");
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(1024, table->numValues);
    EXPECT_EQ(1023.0f, table->values[1023]);
    EXPECT_FALSE(Find("after")->defaultShader);

    TearDown();
    SetUp();
    std::string many;
    for (int i = 0; i < 1025; i++) many += "table t" + std::to_string(i) + " { { 1 } }\n";
    StartWith(many);
    EXPECT_TRUE(log.Has("GeneratePermanentShaderTable - MAX_SHADER_TABLES hit"));
    EXPECT_EQ(1024, R_NumFuncTables());
    EXPECT_EQ(nullptr, R_FindFuncTable("t1024"));
}

TEST_F(MaterialFiles, OnlyTheFirst4096FilesAreRead) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 4097; i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "f%04d.shader", i);
        files.emplace_back(name, std::string("m") + std::to_string(i) + " { surfaceparm fog }\n");
    }
    Start(files);
    // The listing is unsorted; exactly one file's material is missing.
    int missing = 0;
    for (int i = 0; i < 4097; i++) {
        if (!FindShaderInShaderText(("m" + std::to_string(i)).c_str())) missing++;
    }
    EXPECT_EQ(1, missing);
}

} // namespace

namespace {

TEST_F(MaterialFiles, BasePackageScriptsParseCleanly) {
    images.findAll = true;
    StartWithBasePackage();
    const struct {
        const char* name;
        int numStages;
        float sort;
    } materials[] = {
        {"textures/korvessa/wall_stone", 1, SS_OPAQUE},
        {"textures/korvessa/wall_metal", 2, SS_OPAQUE},
        {"textures/korvessa/floor_tiles", 1, SS_OPAQUE},
        {"textures/korvessa/floor_grate", 1, SS_OPAQUE},
        {"textures/korvessa/sky_dusk", 1, SS_ENVIRONMENT_FOG},
        {"textures/korvessa/light_panel", 2, SS_OPAQUE},
        {"textures/korvessa/screen", 2, SS_OPAQUE},
    };
    size_t before = log.Lines().size();
    for (const auto& m : materials) {
        SCOPED_TRACE(m.name);
        shader_t* sh = Find(m.name);
        EXPECT_FALSE(sh->defaultShader);
        EXPECT_EQ(m.numStages, sh->numStages);
        EXPECT_EQ(m.sort, sh->sort);
    }
    std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(before, lines.size()) << log.Text();
    EXPECT_TRUE(Find("textures/korvessa/sky_dusk")->isSky);
    // A block of diffuse and normal maps is drawn by the PBR program, one with a
    // specular map by the Phong program.
    EXPECT_EQ(ST_COLLAPSE_lighting_PBR, Stage(Find("textures/korvessa/wall_stone"), 0).type);
    EXPECT_EQ(ST_COLLAPSE_lighting_PHONG, Stage(Find("textures/korvessa/floor_tiles"), 0).type);
    EXPECT_EQ(3, Stage(Find("textures/korvessa/screen"), 0).bundle[0].numImages);
    EXPECT_NE(nullptr, R_FindFuncTable("korvessaPulse"));
}

} // namespace

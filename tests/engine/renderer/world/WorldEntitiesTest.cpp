// The map's entity text: worldspawn keys, static lights and the token reader.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/world/WorldTestHelpers.h"
#include "support/LogCapture.h"

namespace {

using TestSupport::MapBuilder;

// Each test loads a map that differs from the generated lit room only in its entity text, then
// reads the result from tr, from World() or from the log. LoadEntities swaps in the text and hands
// the bytes to the fixture's Load. Loops over several texts call R_InitWorldState before each
// load, since loading on top of a loaded world is refused. A LogCapture has to exist before the
// load whose warnings it is to hold.
class WorldEntities : public WorldTest::WorldFixture {
protected:
    // Loads the lit room with this entity text.
    void LoadEntities(const std::string& text) {
        MapBuilder map = TestSupport::LitRoomMap();
        map.file.entities = text;
        Load(map.Bytes());
    }
};

TEST_F(WorldEntities, WorldspawnKeys) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;
        int overBrightBits;
        bool deluxe, hdr;
        float ambient;
    };
    // Without a key the overbright value is 2. A key is cut to a whole number and held to 0 to 3:
    // "7" gives 3, "-1" gives 0 and "1.9" gives 1.
    const Case cases[] = {
        {"defaults", {}, 2, false, false, 0.125f},
        {"overbright clamped high", {{"mapOverBrightBits", "7"}}, 3, false, false, 0.125f},
        {"overbright clamped low", {{"mapOverBrightBits", "-1"}}, 0, false, false, 0.125f},
        {"overbright truncated", {{"mapOverBrightBits", "1.9"}}, 1, false, false, 0.125f},
        {"deluxe key", {{"deluxeMapping", "1"}}, 2, true, false, 0.125f},
        {"deluxe key off", {{"deluxeMapping", "0"}}, 2, false, false, 0.125f},
        {"deluxe compiler line", {{"_q3map2_cmdline", "-meta -deluxe -patchmeta"}}, 2, true, false, 0.125f},
        {"hdr", {{"HDRrgbe", "1"}}, 2, false, true, 0.125f},
        // With the forced ambient light on, the map's colour changes nothing.
        {"ambient colour ignored", {{"_color", "1 0.5 0"}}, 2, false, false, 0.125f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R_InitWorldState();
        LoadEntities(TestSupport::WorldspawnEntity(c.keys));
        EXPECT_EQ(c.overBrightBits, tr.mapOverBrightBits);
        EXPECT_EQ(c.deluxe, tr.worldDeluxeMapping);
        EXPECT_EQ(c.hdr, tr.worldHDR_RGBE);
        // Green tells the two colours apart: the map's _color has 0.5 there, the forced ambient
        // light 0.125.
        EXPECT_FLOAT_EQ(c.ambient, tr.worldEntityAmbientLight[1]);
    }
}

TEST_F(WorldEntities, AmbientColourAndGridSize) {
    // With the forced light off the map's colour counts, multiplied by r_ambientScale: 0.25
    // becomes 0.5 and 0.5 becomes 1.
    Set("r_forceAmbient", "0");
    Set("r_ambientScale", "2");
    LoadEntities(TestSupport::WorldspawnEntity({{"ambientColor", "0.25 0.5 0"}, {"gridsize", "64.5 64 128"}}));
    EXPECT_FLOAT_EQ(0.5f, tr.worldEntityAmbientLight[0]);
    EXPECT_FLOAT_EQ(1.0f, tr.worldEntityAmbientLight[1]);
    // Still 9 points across, so the room's lump fits.
    EXPECT_FLOAT_EQ(64.5f, World().lightGridSize[0]);
    // The origin sits on a multiple of the spacing: -4 * 64.5 = -258. The other axes keep their
    // usual spacing, so the count stays 9 * 9 * 5 = 405.
    EXPECT_FLOAT_EQ(-258, World().lightGridOrigin[0]);
    EXPECT_EQ(405, World().numLightGridPoints);
}

TEST_F(WorldEntities, RemapKeysAndTheirWarnings) {
    {
        LogCapture log;
        LoadEntities(TestSupport::WorldspawnEntity(
            {{"remapshader2", "textures/a;textures/b"}, {"vertexremapshader", "textures/c;textures/d"}}));
        auto remaps = R_WorldRemaps();
        // The well-formed vertexremapshader pair is accepted without a warning but adds no remap;
        // the one entry comes from remapshader2.
        ASSERT_EQ(1u, remaps.size());
        EXPECT_EQ("textures/a", remaps[0].first);
        EXPECT_EQ("textures/b", remaps[0].second);
        EXPECT_FALSE(log.Has("semi colon"));
    }
    const std::pair<const char*, const char*> warnings[] = {
        {"remapshader", "no semi colon in shaderremap 'textures/a'"},
        {"vertexremapshader", "no semi colon in vertexshaderremap 'textures/a'"},
    };
    for (const auto& w : warnings) {
        SCOPED_TRACE(w.first);
        R_InitWorldState();
        R_ClearWorldMaterials();
        LogCapture log;
        // The warning ends the worldspawn: the keys behind it are not read.
        LoadEntities(TestSupport::WorldspawnEntity({{w.first, "textures/a"}, {"mapOverBrightBits", "0"}}));
        EXPECT_TRUE(log.Has(w.second));
        // The text asks for 0 behind the bad key, so the default of 2 shows that reading stopped
        // there.
        EXPECT_EQ(2, tr.mapOverBrightBits);
    }
}

TEST_F(WorldEntities, MalformedTextWarnsAndLoadsOn) {
    // Each pair is an entity text and the warning it must cause. A closing bracket where a value
    // is due counts as a missing value, as for 'origin'.
    const std::pair<const char*, const char*> cases[] = {
        {"", "unexpected end of entities string while parsing worldspawn"},
        {"{\n\"classname\" \"info\"\n}\n", "expected worldspawn found 'info'"},
        {"{\n\"classname\" \"worldspawn\"\n}\nlight\n", "expected { found 'light'"},
        {"{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n\"origin\"\n}\n",
         "missing value for key 'origin'"},
        {"{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n", "EOF without closing bracket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        R_InitWorldState();
        LogCapture log;
        LoadEntities(c.first);
        EXPECT_TRUE(log.Has(c.second)) << log.Text();
        ASSERT_NE(nullptr, tr.world);
    }
}

// The lights are expected in text order: one without keys, one with an origin and uneven radii, a
// projected one and a parallel one. The info_null entity gets no record of its own.
TEST_F(WorldEntities, StaticLights) {
    std::string text = TestSupport::WorldspawnEntity({{"light_target", "1 2 3"}});
    text += "{\n\"classname\" \"light\"\n}\n";
    text += "{\n\"classname\" \"info_null\"\n\"_color\" \"1 0 0\"\n}\n";
    text += "{\n\"classname\" \"light\"\n\"origin\" \"10 20 30\"\n\"light_radius\" \"100 100 200\"\n}\n";
    text += "{\n\"classname\" \"light\"\n\"light_target\" \"0 0 -64\"\n\"light_scale\" \"5\"\n\"light\" \"450\"\n}\n";
    text += "{\n\"classname\" \"light\"\n\"parallel\" \"1\"\n\"noshadows\" \"1\"\n\"noradiosity\" \"1\"\n"
            "\"rotation\" \"0 1 0 -1 0 0 0 0 1\"\n}\n";
    Set("r_lightScale", "3");
    LogCapture log;
    LoadEntities(text);
    const world_t& w = World();
    // Stops here on a wrong count, because the checks below index the records by number.
    ASSERT_EQ(4, w.numLights);
    const trStaticLight_t& plain = w.lights[0];
    EXPECT_EQ(RL_OMNI, plain.rlType);
    EXPECT_FLOAT_EQ(300, plain.radius);
    // With no light_scale key the scale is the 3 from r_lightScale; the radius of 300 is the
    // default.
    EXPECT_FLOAT_EQ(3, plain.scale);
    EXPECT_FLOAT_EQ(1, plain.color[1]);
    // Without a rotation key the quaternion is the identity, whose last component, w, is 1.
    EXPECT_FLOAT_EQ(1, plain.rotation[3]);
    EXPECT_TRUE(plain.isStatic);
    EXPECT_FALSE(plain.noShadows);
    // The worldspawn's projection key is not a light's.
    EXPECT_FLOAT_EQ(0, plain.projTarget[0]);

    // The keys of the entity between land in the next light's record.
    const trStaticLight_t& red = w.lights[1];
    EXPECT_FLOAT_EQ(1, red.color[0]);
    EXPECT_FLOAT_EQ(0, red.color[1]);
    EXPECT_FLOAT_EQ(20, red.origin[1]);
    // A light has one radius, so "100 100 200" keeps the first number and warns about the rest.
    EXPECT_FLOAT_EQ(100, red.radius);
    EXPECT_TRUE(log.Has("non-spherical light"));

    const trStaticLight_t& projected = w.lights[2];
    EXPECT_EQ(RL_PROJ, projected.rlType);
    EXPECT_FLOAT_EQ(-64, projected.projTarget[2]);
    // The key asks for 5, but r_lightScale holds the result at 3.
    EXPECT_FLOAT_EQ(3, projected.scale);
    EXPECT_FLOAT_EQ(450, projected.radius);

    const trStaticLight_t& sun = w.lights[3];
    EXPECT_EQ(RL_DIRECTIONAL, sun.rlType);
    EXPECT_TRUE(sun.noShadows);
    EXPECT_TRUE(sun.noRadiosity);
    // A quarter turn about z.
    EXPECT_NEAR(0, sun.rotation[0], 1e-6);
    // A quarter turn has sin 45° and cos 45°, both about 0.707, in z and w. The sign of z depends
    // on the direction of the turn, so only its size is compared.
    EXPECT_NEAR(std::sqrt(0.5f), std::fabs(sun.rotation[2]), 1e-6);
    EXPECT_NEAR(std::sqrt(0.5f), sun.rotation[3], 1e-6);
    // The record behind the last light stays clear.
    EXPECT_EQ(0, w.lights[4].radius);
}

TEST_F(WorldEntities, EntityTokensRewindAtTheEnd) {
    LoadEntities("{\n\"classname\" \"worldspawn\"\n}\n");
    const char* expected[] = {"{", "classname", "worldspawn", "}"};
    char token[64];
    // The second round passes only if the 0 at the end also put the reader back at the first
    // token.
    for (int round = 0; round < 2; round++) {
        for (const char* e : expected) {
            ASSERT_EQ(1, R_GetEntityToken(token, sizeof(token)));
            EXPECT_STREQ(e, token);
        }
        EXPECT_EQ(0, R_GetEntityToken(token, sizeof(token)));
    }
    // A short buffer keeps what fits.
    char small[4];
    // Takes the opening bracket, so that the next call meets "classname".
    EXPECT_EQ(1, R_GetEntityToken(small, sizeof(small)));
    EXPECT_EQ(1, R_GetEntityToken(small, sizeof(small)));
    // Three letters and the terminator fill the four bytes. The cut token still counts as read, so
    // the call returned 1.
    EXPECT_STREQ("cla", small);
}

} // namespace

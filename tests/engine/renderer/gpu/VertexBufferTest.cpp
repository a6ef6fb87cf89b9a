// Vertex and index buffers: packed bytes of every layout, creation limits,
// "vbolist", the dynamic buffers' upload paths and what a quad drawn through
// each of them looks like.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/renderer/GLCallCounter.h"
#include "engine/renderer/StartedRenderer.h"
#include "engine/renderer/gpu/tr_vbo.h"
#include "support/CommandOutput.h"

namespace {

using Bytes = std::vector<uint8_t>;

// R_SetVBOAttributeLayout fills in vbo.size, so it has to run before the output is allocated. The
// packer then writes into memory preset to fill, so a slot still holding 0xEE is one it left
// alone. The presence bits are set by hand here, which lets a layout be packed without creating a
// GL buffer.
Bytes PackedBytes(vboLayout_t layout, const vboArrays_t& arrays, uint8_t fill = 0xEE) {
    VBO_t vbo{};
    vbo.layout = layout;
    vbo.numVertexes = arrays.numVertexes;
    vbo.numFrames = arrays.numFrames;
    // Every array given is present.
    vbo.attribBits = 0;
    if (arrays.positions) vbo.attribBits |= VATTR_POSITION;
    if (arrays.qtangents) vbo.attribBits |= VATTR_QTANGENT;
    if (arrays.colors) vbo.attribBits |= VATTR_COLOR;
    if (arrays.texcoords) vbo.attribBits |= VATTR_TEXCOORD;
    // Bone data counts as present when both arrays are given, since a packed factor joins an index
    // with its weight.
    if (arrays.boneIndexes && arrays.boneWeights) vbo.attribBits |= VATTR_BONE_FACTORS;
    if (arrays.orientations) vbo.attribBits |= VATTR_ORIENTATION;
    EXPECT_TRUE(R_SetVBOAttributeLayout(&vbo));
    Bytes out(vbo.size, fill);
    R_PackVBOVertexes(&vbo, arrays, out.data());
    return out;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    for (uint8_t b : bytes) text += Str::Format("%02x ", b);
    return text;
}

const int16_t qtangent[4] = {1, -2, 3, -4};
const uint8_t color[4] = {0x10, 0x20, 0x30, 0x40};
const uint16_t halves[4] = {0x3C00, 0x3800, 0xC000, 0x0000}; // 1, 0.5, -2, 0

TEST(VertexPacking, EveryLayoutWritesItsBytes) {
    // FRAMES stores positions as 16-bit integers scaled by 32767 / 512, so 512 becomes 0x7fff and
    // -512 becomes 0x8001. SKINNED gives the same two values for 1 and -1, hence the separate unit
    // position below.
    const float framePosition[3] = {512.0f, -512.0f, 0.0f};
    const float unitPosition[3] = {1.0f, 0.0f, -1.0f};
    const float floatPosition[3] = {1.0f, -2.0f, 0.5f};
    // A packed bone factor has the weight in its low byte and the bone index in its high byte.
    // Weight 0.5 * 255 = 127.5 rounds to 0x80 and bone 3 follows, giving 80 03; 0.25 * 255 = 63.75
    // rounds to 0x40.
    const int32_t bones[4] = {3, 0, 255, 1};
    const float weights[4] = {0.5f, 1.0f, 0.0f, 0.25f};
    const float orientation[4] = {1.0f, 0.5f, -2.0f, 0.0f};
    // SCREEN takes these as 32-bit floats through the same field that FRAMES, SKINNED and GENERAL
    // read as half floats, so the array's type has to match the layout. SCREEN also drops the
    // position's z: x, y and the two coordinates fill its 16 bytes.
    const float screenCoords[2] = {0.25f, -1.0f};

    struct packCase_t {
        const char* what;
        vboLayout_t layout;
        vboArrays_t arrays;
        Bytes expected;
    };
    // The last two numbers of each arrays initialiser are numFrames and numVertexes. An array the
    // layout has no slot for is ignored, like the qtangent and colour of the xyz case, and a slot
    // without an array keeps the 0xEE fill. In GENERAL the orientation goes to bytes 16 to 23,
    // where the qtangent goes otherwise. Integers are expected low byte first, so -2 reads fe ff.
    const packCase_t cases[] = {
        {"frames",
         VBOLAYOUT_FRAMES,
         {framePosition, qtangent, color, halves, nullptr, nullptr, nullptr, 1, 1},
         {0xff, 0x7f, 0x01, 0x80, 0x00, 0x00, 0xff, 0x7f, 0x01, 0x00, 0xfe, 0xff, 0x03, 0x00, 0xfc, 0xff,
          0x00, 0x3c, 0x00, 0x38, 0x10, 0x20, 0x30, 0x40}},
        {"skinned",
         VBOLAYOUT_SKINNED,
         {unitPosition, qtangent, color, halves, bones, weights, nullptr, 0, 1},
         {0xff, 0x7f, 0x00, 0x00, 0x01, 0x80, 0xff, 0x7f, 0x00, 0x3c, 0x00, 0x38, 0x10, 0x20, 0x30, 0x40,
          0x01, 0x00, 0xfe, 0xff, 0x03, 0x00, 0xfc, 0xff, 0x80, 0x03, 0xff, 0x00, 0x00, 0xff, 0x40, 0x01}},
        {"skinned without weights",
         VBOLAYOUT_SKINNED,
         {nullptr, nullptr, nullptr, nullptr, bones, nullptr, nullptr, 0, 1},
         Bytes(32, 0xEE)},
        {"general",
         VBOLAYOUT_GENERAL,
         {floatPosition, qtangent, color, halves, nullptr, nullptr, nullptr, 0, 1},
         {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x3f, 0x10, 0x20, 0x30, 0x40,
          0x01, 0x00, 0xfe, 0xff, 0x03, 0x00, 0xfc, 0xff, 0x00, 0x3c, 0x00, 0x38, 0x00, 0xc0, 0x00, 0x00}},
        {"general sprite",
         VBOLAYOUT_GENERAL,
         {floatPosition, nullptr, nullptr, nullptr, nullptr, nullptr, orientation, 0, 1},
         {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x3f, 0xee, 0xee, 0xee, 0xee,
          0x00, 0x3c, 0x00, 0x38, 0x00, 0xc0, 0x00, 0x00, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}},
        {"xyz",
         VBOLAYOUT_XYZ_ONLY,
         {floatPosition, qtangent, color, nullptr, nullptr, nullptr, nullptr, 0, 1},
         {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x3f}},
        {"screen",
         VBOLAYOUT_SCREEN,
         {floatPosition, nullptr, nullptr, screenCoords, nullptr, nullptr, nullptr, 0, 1},
         {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x80, 0xbf}},
    };
    for (const packCase_t& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes packed = PackedBytes(c.layout, c.arrays);
        EXPECT_EQ(packed, c.expected) << Hex(packed);
    }
}

TEST(VertexPacking, FramesLayOutFramesThenSharedAttributes) {
    VBO_t vbo{};
    vbo.layout = VBOLAYOUT_FRAMES;
    vbo.numFrames = 2;
    vbo.numVertexes = 3;
    ASSERT_TRUE(R_SetVBOAttributeLayout(&vbo));
    // Frame data comes first, 16 bytes per vertex and frame, then 8 shared bytes per vertex for
    // texcoord and colour: 2 * 3 * 16 = 96, plus 3 * 8 = 24, makes 120.
    EXPECT_EQ(vbo.size, 120u);
    EXPECT_EQ(vbo.attributes[ATTR_INDEX_TEXCOORD].offset, 96u);
    EXPECT_EQ(vbo.attributes[ATTR_INDEX_COLOR].offset, 100u);
    // One frame takes 3 * 16 = 48 bytes; this is the step that moves an attribute on to the next
    // frame.
    EXPECT_EQ(vbo.attributes[ATTR_INDEX_POSITION].frameOffset, 48u);
    EXPECT_EQ(vbo.attributes[ATTR_INDEX_POSITION2].frameOffset, 48u);
    EXPECT_EQ(vbo.attributes[ATTR_INDEX_QTANGENT2].offset, 8u);
    // Zero components mark an attribute that the layout does not carry.
    EXPECT_EQ(vbo.attributes[ATTR_INDEX_BONE_FACTORS].numComponents, 0);

    // The second frame's first vertex lands at 48.
    const float positions[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 256.0f, 0, 0};
    // Index 9 of positions is x of vertex 0 in frame 1, because the 3 vertexes of frame 0 take the
    // first 9 floats.
    vboArrays_t arrays{};
    arrays.positions = positions;
    arrays.numFrames = 2;
    arrays.numVertexes = 3;
    Bytes packed = PackedBytes(VBOLAYOUT_FRAMES, arrays);
    int16_t x;
    // Copied out, because reading the byte vector through an int16_t pointer would break the
    // aliasing rules.
    std::memcpy(&x, packed.data() + 48, 2);
    EXPECT_EQ(x, 16384); // 256 * 32767 / 512 = 16383.5, to even
}

TEST(VertexPacking, UnknownLayoutsAreRefused) {
    VBO_t vbo{};
    // Here the failure is a return value and needs no renderer; R_CreateVBO turns an unknown
    // layout into a drop, as NamesAndCountsAreChecked expects.
    vbo.layout = static_cast<vboLayout_t>(5);
    EXPECT_FALSE(R_SetVBOAttributeLayout(&vbo));
}

TEST(VertexPacking, HalfFloatsRoundToNearestEven) {
    // The ties are the point of this table. 65520 lies halfway between 65504, the largest finite
    // half, and 65536, so it goes to infinity. 2^-25 is half of the smallest subnormal and goes to
    // 0, while 3 * 2^-25 is one and a half of them and goes to 2. Near 1 the step is 2^-10, so 1 +
    // 2^-11 falls back to 0x3C00 and 1 + 3 * 2^-11 rises to 0x3C02.
    const struct {
        float value;
        uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.1f, 0x2E66},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0000},
        {std::ldexp(3.0f, -25), 0x0002},
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},
        {1.0f + std::ldexp(3.0f, -11), 0x3C02},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
    };
    // Comparing bits instead of values tells -0 from 0 and lets the NaN be checked, which would
    // never equal itself as a float.
    for (const auto& c : cases) EXPECT_EQ(R_FloatToHalf(c.value), c.half) << c.value;
}

// For tests that need a running renderer and its GL context; the VertexPacking tests work on plain
// memory.
class VertexBuffers : public StartedRenderer {
protected:
    // No light-tile grid: the buffer list is the same on every machine.
    std::vector<std::pair<std::string, std::string>> StartCvars() const override { return {{"r_dynamicLight", "0"}}; }
};

// Binds with plain GL calls, past the cache behind R_BindVBO and R_BindIBO, and leaves the target
// unbound. Call it when the cache holds no current buffer for that target, or the two disagree
// afterwards.
Bytes BufferContents(GLenum target, GLuint buffer, size_t size) {
    Bytes bytes(size);
    glBindBuffer(target, buffer);
    glGetBufferSubData(target, 0, static_cast<GLsizeiptr>(size), bytes.data());
    glBindBuffer(target, 0);
    return bytes;
}

TEST_F(VertexBuffers, CreatedBuffersHoldThePackedBytesWithAndWithoutStorage) {
    const float positions[6] = {1.0f, 0.0f, -1.0f, 0.5f, 0.5f, 0.5f};
    const int32_t bones[8] = {3, 0, 0, 0, 1, 1, 1, 1};
    const float weights[8] = {0.5f, 0, 0, 0, 1, 1, 1, 1};
    vboArrays_t arrays{};
    arrays.positions = positions;
    arrays.boneIndexes = bones;
    arrays.boneWeights = weights;
    arrays.numVertexes = 2;
    // What no array covers reads as zero.
    Bytes expected = PackedBytes(VBOLAYOUT_SKINNED, arrays, 0);
    for (bool storage : {true, false}) {
        SCOPED_TRACE(storage ? "buffer storage" : "mapped");
        // Forcing the flag sends creation down one upload path and then the other; both must leave
        // identical bytes in the buffer.
        glConfig2.bufferStorageAvailable = storage;
        VBO_t* vbo = R_CreateVBO("skinned_VBO", VBOLAYOUT_SKINNED, arrays);
        EXPECT_EQ(vbo->attribBits, VATTR_POSITION | VATTR_BONE_FACTORS);
        EXPECT_EQ(vbo->usage, static_cast<uint32_t>(GL_STATIC_DRAW));
        // The size is compared too: 2 vertexes of 32 bytes, so a vbo->size other than 64 fails
        // here.
        EXPECT_EQ(BufferContents(GL_ARRAY_BUFFER, vbo->buffer, vbo->size), expected);
        // Creation must not leave the new buffer cached as bound, since BufferContents has just
        // unbound the target behind the cache's back.
        EXPECT_EQ(glstate.currentVBO, nullptr);

        const uint32_t triangles[6] = {0, 1, 2, 2, 1, 3};
        // R_CreateIBO2 counts triangles where R_CreateIBO counts indexes, so 2 here gives
        // numIndexes 6 and 24 bytes of unchanged 32-bit indexes.
        IBO_t* ibo = R_CreateIBO2("quad_IBO", 2, triangles);
        ASSERT_NE(ibo, nullptr);
        EXPECT_EQ(ibo->numIndexes, 6u);
        Bytes indexBytes(reinterpret_cast<const uint8_t*>(triangles), reinterpret_cast<const uint8_t*>(triangles + 6));
        EXPECT_EQ(BufferContents(GL_ELEMENT_ARRAY_BUFFER, ibo->buffer, ibo->size), indexBytes);
    }
    // The loop ends with the flag at false, so the saved value has to be put back.
    glConfig2.bufferStorageAvailable = config2.bufferStorageAvailable;
}

TEST_F(VertexBuffers, AttributeBitsFollowTheArraysGiven) {
    const float positions[6] = {};
    const int16_t qtangents[8] = {};
    const int32_t bones[4] = {};
    // In the frames case the arrays hold 2 frames of 1 vertex, which is what adds the two
    // second-frame bits. Bone indexes without weights add no bit.
    const struct {
        const char* what;
        vboArrays_t arrays;
        vboLayout_t layout;
        uint32_t bits;
    } cases[] = {
        {"positions, no frames", {positions, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1},
         VBOLAYOUT_GENERAL, VATTR_POSITION},
        {"frames", {positions, qtangents, nullptr, nullptr, nullptr, nullptr, nullptr, 2, 1}, VBOLAYOUT_FRAMES,
         VATTR_POSITION | VATTR_QTANGENT | VATTR_POSITION2 | VATTR_QTANGENT2},
        {"bone indexes alone", {positions, nullptr, nullptr, nullptr, bones, nullptr, nullptr, 0, 1},
         VBOLAYOUT_SKINNED, VATTR_POSITION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(R_CreateVBO("bits_VBO", c.layout, c.arrays)->attribBits, c.bits);
    }
}

TEST_F(VertexBuffers, NamesAndCountsAreChecked) {
    vboArrays_t arrays{};
    const uint32_t indexes[3] = {0, 1, 2};
    std::string longest(63, 'v');
    // 63 characters is the longest name accepted and 64 the first refused. The arrays are empty
    // here: a VBO without vertexes is still created, whereas an IBO without indexes comes back as
    // nullptr below.
    EXPECT_STREQ(R_CreateVBO(longest.c_str(), VBOLAYOUT_XYZ_ONLY, arrays)->name, longest.c_str());
    std::string tooLong(64, 'v');
    // Counted after the accepted buffer was made, so the later comparison covers the refused and
    // empty ones alone: they must leave no entry in the lists.
    size_t vbos = trBuffers.vbos.size(), ibos = trBuffers.ibos.size();
    EXPECT_EQ(TestSupport::DropMessage([&] { R_CreateVBO(tooLong.c_str(), VBOLAYOUT_XYZ_ONLY, arrays); }),
              "R_CreateVBO: \"" + tooLong + "\" is too long");
    EXPECT_EQ(TestSupport::DropMessage([&] { R_CreateIBO(tooLong.c_str(), indexes, 3); }),
              "R_CreateIBO: \"" + tooLong + "\" is too long");
    EXPECT_EQ(TestSupport::DropMessage([&] { R_CreateIBO2(tooLong.c_str(), 1, indexes); }),
              "R_CreateIBO2: \"" + tooLong + "\" is too long");
    EXPECT_EQ(R_CreateIBO("empty_IBO", indexes, 0), nullptr);
    EXPECT_EQ(R_CreateIBO2("empty_IBO", 0, indexes), nullptr);
    EXPECT_EQ(trBuffers.vbos.size(), vbos);
    EXPECT_EQ(trBuffers.ibos.size(), ibos);

    EXPECT_EQ(TestSupport::DropMessage([&] { R_CreateVBO("bad_VBO", static_cast<vboLayout_t>(7), arrays); }),
              "^3Unknown attribute layout for vbo: bad_VBO\n");
    // Counts from a broken model never become a wrapped size.
    arrays.numVertexes = 0x40000000;
    // Frame data would need 2^30 vertexes * 4 frames * 16 bytes = 2^36, and the shared part 2^33;
    // in 32 bits both wrap to 0, which would pass for a tiny buffer.
    arrays.numFrames = 4;
    EXPECT_NE(TestSupport::DropMessage([&] { R_CreateVBO("huge_VBO", VBOLAYOUT_FRAMES, arrays); }), "<no drop>");
    arrays.numVertexes = -1;
    EXPECT_NE(TestSupport::DropMessage([&] { R_CreateVBO("negative_VBO", VBOLAYOUT_XYZ_ONLY, arrays); }), "<no drop>");

    // Null is an error for these two; unbinding goes through R_BindNullVBO and R_BindNullIBO.
    EXPECT_EQ(TestSupport::DropMessage([] { R_BindVBO(nullptr); }), "R_BindNullVBO: NULL vbo");
    EXPECT_EQ(TestSupport::DropMessage([] { R_BindIBO(nullptr); }), "R_BindIBO: NULL ibo");
}

TEST_F(VertexBuffers, BindsAreCachedAndCounted) {
    // Cleared so that binds made earlier do not count towards the totals below.
    drawCounters = backEndCounters_t{};
    GLCallCounter::Scope counting;
    R_BindVBO(trBuffers.unitCubeVBO);
    R_BindVBO(trBuffers.unitCubeVBO);
    R_BindIBO(trBuffers.unitCubeIBO);
    R_BindIBO(trBuffers.unitCubeIBO);
    // Four bind calls reach GL twice, once for the VBO and once for the IBO; the repeats stop at
    // the cache and leave the draw counters alone too.
    EXPECT_EQ(GLCallCounter::Count("glBindBuffer"), 2);
    EXPECT_EQ(drawCounters.c_vboVertexBuffers, 1);
    EXPECT_EQ(drawCounters.c_vboIndexBuffers, 1);
    // Set by hand so that the reset is visible: unbinding the index buffer has to forget which
    // attribute pointers were set.
    glstate.attribPointersSet = VATTR_POSITION;
    R_BindNullIBO();
    EXPECT_EQ(glstate.attribPointersSet, 0u);
    R_BindNullVBO();
    R_BindNullVBO();
    // Two more than before: one for the null IBO and one for the first null VBO, the second being
    // cached.
    EXPECT_EQ(GLCallCounter::Count("glBindBuffer"), 4);
    // Starts at -1 so that the 0 checked below must have come from GL.
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(VertexBuffers, ListShowsEveryBufferWithItsSize) {
    vboArrays_t arrays{};
    // XYZ_ONLY takes 12 bytes a vertex, so these 131072 vertexes make exactly 1.5 MB.
    arrays.numVertexes = 1572864 / 12;
    R_CreateVBO("big_VBO", VBOLAYOUT_XYZ_ONLY, arrays);
    std::vector<uint32_t> indexes(1023 / 4 + 1);
    // 255 indexes are 1020 bytes, which the list rounds down to 0.00 MB.
    R_CreateIBO("small_IBO", indexes.data(), 255);

    LogCapture log;
    R_VBOList_f();
    std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 6u) << log.Text();
    EXPECT_EQ(lines[0], " size          name");
    EXPECT_EQ(lines[1], std::string(58, '-'));
    // Start-up made the two dynamic buffers and the unit cube first.
    EXPECT_EQ(lines[2], "4.00 MB tessVertexArray_VBO");
    EXPECT_EQ(lines[3], "0.00 MB unitCube_VBO");
    EXPECT_EQ(lines[4], "1.50 MB big_VBO");
    // Index buffers follow all the vertex buffers, again in order of creation, so small_IBO comes
    // after the two made at start-up.
    EXPECT_EQ(lines[5], "4.00 MB tessVertexArray_IBO");
    EXPECT_EQ(lines[6], "0.00 MB unitCube_IBO");
    EXPECT_EQ(lines[7], "0.00 MB small_IBO");
    EXPECT_EQ(lines[8], " 3 total VBOs");
    // 4.00 + 1.50, with the unit cube too small to show in two decimals.
    EXPECT_EQ(lines[9], " 5.50 MB total vertices memory");
    EXPECT_EQ(lines[10], " 3 total IBOs");
    EXPECT_EQ(lines[11], " 4.00 MB total triangle indices memory");

    // The console command prints the same.
    std::vector<std::string> command = TestSupport::RunCommand("vbolist");
    EXPECT_EQ(command, lines);
}

} // namespace

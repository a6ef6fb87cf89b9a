// Delta coding of entity states and player states: the bit layout against
// streams written field by field from the coding rules, the reader's checks,
// the player-state tables of the two sides, and round trips.
#include "engine/network/msg.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <gtest/gtest.h>

#include "NetTestUtil.h"

namespace {

using NetTest::DropMessage;
using NetTest::Message;

// A stream written bit group by bit group, to compare coder output against.
struct Expected {
    Message m;
    // Returns itself so that a chain of calls reads in stream order. A negative width writes a
    // signed field, as in Bits(-3, -5).
    Expected& Bits(int32_t value, int width) {
        MSG_WriteBits(&m.msg, value, width);
        return *this;
    }
    // Writes separate one-bit zeros, the form of the "not changed" flag that each skipped field
    // takes.
    Expected& Zeros(int count) {
        for (int i = 0; i < count; i++) MSG_WriteBits(&m.msg, 0, 1);
        return *this;
    }
};

// Gives the bit pattern, because comparing floats by value would treat -0.0 as equal to +0.0 and
// NaN as unequal to itself.
uint32_t FloatBits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The number has no row in the field table: it travels ahead of the fields in 10 bits, so tests
// set it here and not as a field change.
entityState_t Entity(int number) {
    entityState_t e = {};
    e.number = number;
    return e;
}

// The order of this table is part of the stream format: a delta names its last changed field by
// position and then sends one flag per field up to it. Moving a row, or changing a width, changes
// what both writer and reader mean by the same bits. A width of 0 marks a float.
TEST(EntityFields, TableMatchesTheTransmissionOrder) {
    struct Row {
        const char* name;
        int bits;
        size_t offset;
    } rows[] = {
        {"eType", 8, offsetof(entityState_t, eType)},
        {"eFlags", 24, offsetof(entityState_t, eFlags)},
        {"pos.trType", 8, offsetof(entityState_t, pos.trType)},
        {"pos.trTime", 32, offsetof(entityState_t, pos.trTime)},
        {"pos.trDuration", 32, offsetof(entityState_t, pos.trDuration)},
        {"pos.trBase[ 0 ]", 0, offsetof(entityState_t, pos.trBase)},
        {"pos.trBase[ 1 ]", 0, offsetof(entityState_t, pos.trBase) + 4},
        {"pos.trBase[ 2 ]", 0, offsetof(entityState_t, pos.trBase) + 8},
        {"pos.trDelta[ 0 ]", 0, offsetof(entityState_t, pos.trDelta)},
        {"pos.trDelta[ 1 ]", 0, offsetof(entityState_t, pos.trDelta) + 4},
        {"pos.trDelta[ 2 ]", 0, offsetof(entityState_t, pos.trDelta) + 8},
        {"apos.trType", 8, offsetof(entityState_t, apos.trType)},
        {"apos.trTime", 32, offsetof(entityState_t, apos.trTime)},
        {"apos.trDuration", 32, offsetof(entityState_t, apos.trDuration)},
        {"apos.trBase[ 0 ]", 0, offsetof(entityState_t, apos.trBase)},
        {"apos.trBase[ 1 ]", 0, offsetof(entityState_t, apos.trBase) + 4},
        {"apos.trBase[ 2 ]", 0, offsetof(entityState_t, apos.trBase) + 8},
        {"apos.trDelta[ 0 ]", 0, offsetof(entityState_t, apos.trDelta)},
        {"apos.trDelta[ 1 ]", 0, offsetof(entityState_t, apos.trDelta) + 4},
        {"apos.trDelta[ 2 ]", 0, offsetof(entityState_t, apos.trDelta) + 8},
        {"time", 32, offsetof(entityState_t, time)},
        {"time2", 32, offsetof(entityState_t, time2)},
        {"origin[ 0 ]", 0, offsetof(entityState_t, origin)},
        {"origin[ 1 ]", 0, offsetof(entityState_t, origin) + 4},
        {"origin[ 2 ]", 0, offsetof(entityState_t, origin) + 8},
        {"origin2[ 0 ]", 0, offsetof(entityState_t, origin2)},
        {"origin2[ 1 ]", 0, offsetof(entityState_t, origin2) + 4},
        {"origin2[ 2 ]", 0, offsetof(entityState_t, origin2) + 8},
        {"angles[ 0 ]", 0, offsetof(entityState_t, angles)},
        {"angles[ 1 ]", 0, offsetof(entityState_t, angles) + 4},
        {"angles[ 2 ]", 0, offsetof(entityState_t, angles) + 8},
        {"angles2[ 0 ]", 0, offsetof(entityState_t, angles2)},
        {"angles2[ 1 ]", 0, offsetof(entityState_t, angles2) + 4},
        {"angles2[ 2 ]", 0, offsetof(entityState_t, angles2) + 8},
        {"otherEntityNum", 10, offsetof(entityState_t, otherEntityNum)},
        {"otherEntityNum2", 10, offsetof(entityState_t, otherEntityNum2)},
        {"groundEntityNum", 10, offsetof(entityState_t, groundEntityNum)},
        {"loopSound", 8, offsetof(entityState_t, loopSound)},
        {"constantLight", 32, offsetof(entityState_t, constantLight)},
        {"modelindex", 9, offsetof(entityState_t, modelindex)},
        {"modelindex2", 9, offsetof(entityState_t, modelindex2)},
        {"frame", 16, offsetof(entityState_t, frame)},
        {"clientNum", 8, offsetof(entityState_t, clientNum)},
        {"solid", 24, offsetof(entityState_t, solid)},
        {"event", 10, offsetof(entityState_t, event)},
        {"eventParm", 8, offsetof(entityState_t, eventParm)},
        {"eventSequence", 8, offsetof(entityState_t, eventSequence)},
        {"events[ 0 ]", 8, offsetof(entityState_t, events)},
        {"events[ 1 ]", 8, offsetof(entityState_t, events) + 4},
        {"events[ 2 ]", 8, offsetof(entityState_t, events) + 8},
        {"events[ 3 ]", 8, offsetof(entityState_t, events) + 12},
        {"eventParms[ 0 ]", 8, offsetof(entityState_t, eventParms)},
        {"eventParms[ 1 ]", 8, offsetof(entityState_t, eventParms) + 4},
        {"eventParms[ 2 ]", 8, offsetof(entityState_t, eventParms) + 8},
        {"eventParms[ 3 ]", 8, offsetof(entityState_t, eventParms) + 12},
        {"weapon", 8, offsetof(entityState_t, weapon)},
        {"legsAnim", 10, offsetof(entityState_t, legsAnim)},
        {"torsoAnim", 10, offsetof(entityState_t, torsoAnim)},
        {"generic1", 10, offsetof(entityState_t, generic1)},
        {"misc", 16, offsetof(entityState_t, misc)},
        {"weaponAnim", 10, offsetof(entityState_t, weaponAnim)},
    };
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    // The loop below indexes rows by the table's size, so a table longer than 61 must stop the
    // test here.
    ASSERT_EQ(61u, fields.size());
    for (size_t i = 0; i < fields.size(); i++) {
        EXPECT_EQ(rows[i].name, fields[i].name) << i;
        EXPECT_EQ(rows[i].bits, fields[i].bits) << rows[i].name;
        EXPECT_EQ(int(rows[i].offset), fields[i].offset) << rows[i].name;
    }
}

// One change to a pair of equal states and the stream it must produce. The function pointers take
// lambdas without captures, so each case has to be complete in itself.
struct EntityLayoutCase {
    const char* what;
    void (*change)(entityState_t& from, entityState_t& to);
    void (*expect)(Expected& e);
};

// A changed entity is sent as its number in 10 bits, a removal bit of 0, a changed bit of 1 and
// the 8-bit count of fields up to the last changed one. Each of those fields has a changed flag,
// then a nonzero flag, then its value. weaponAnim is field 61, so changing it alone costs 60 zero
// flags. A nonzero float adds a form bit: 0 means the value plus 4096 in 13 bits, so 2.0 goes as
// 4098; 1 means the raw 32 bits.
const EntityLayoutCase entityLayoutCases[] = {
    {"only weaponAnim changed: lc 61 and 60 zero bits",
     [](entityState_t&, entityState_t& to) { to.weaponAnim = 5; },
     [](Expected& e) { e.Bits(7, 10).Bits(0, 1).Bits(1, 1).Bits(61, 8).Zeros(60).Bits(1, 1).Bits(1, 1).Bits(5, 10); }},
    {"float 1.5 to 2.0 in 13 bits",
     [](entityState_t& from, entityState_t& to) { from.pos.trBase[0] = 1.5f; to.pos.trBase[0] = 2.0f; },
     [](Expected& e) { e.Bits(7, 10).Bits(0, 1).Bits(1, 1).Bits(6, 8).Zeros(5).Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(4098, 13); }},
    {"float 4096.0 takes 32 bits",
     [](entityState_t& from, entityState_t& to) { from.pos.trBase[0] = 1.5f; to.pos.trBase[0] = 4096.0f; },
     [](Expected& e) {
         // 4096 + 4096 is 8192, one more than 13 bits can hold, so the raw form is needed although
         // the value is whole.
         e.Bits(7, 10).Bits(0, 1).Bits(1, 1).Bits(6, 8).Zeros(5).Bits(1, 1).Bits(1, 1).Bits(1, 1).Bits(int32_t(FloatBits(4096.0f)), 32);
     }},
    {"float -4096.0 in 13 bits as 0",
     [](entityState_t&, entityState_t& to) { to.pos.trBase[0] = -4096.0f; },
     [](Expected& e) { e.Bits(7, 10).Bits(0, 1).Bits(1, 1).Bits(6, 8).Zeros(5).Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 13); }},
    {"float 0.25 takes 32 bits",
     [](entityState_t&, entityState_t& to) { to.origin[2] = 0.25f; },
     [](Expected& e) {
         // origin[2] is the 25th field, hence 24 flags before it. A fraction cannot use the
         // whole-number form.
         e.Bits(7, 10).Bits(0, 1).Bits(1, 1).Bits(25, 8).Zeros(24).Bits(1, 1).Bits(1, 1).Bits(1, 1).Bits(int32_t(FloatBits(0.25f)), 32);
     }},
    {"float 1.0 to -0.0 goes as zero",
     [](entityState_t& from, entityState_t& to) { from.pos.trBase[0] = 1.0f; to.pos.trBase[0] = -0.0f; },
     [](Expected& e) { e.Bits(7, 10).Bits(0, 1).Bits(1, 1).Bits(6, 8).Zeros(5).Bits(1, 1).Bits(0, 1); }},
    {"float NaN goes as zero",
     [](entityState_t&, entityState_t& to) { to.pos.trBase[0] = std::numeric_limits<float>::quiet_NaN(); },
     [](Expected& e) { e.Bits(7, 10).Bits(0, 1).Bits(1, 1).Bits(6, 8).Zeros(5).Bits(1, 1).Bits(0, 1); }},
    {"integer changed to 0 and to a value, with an unchanged one between",
     [](entityState_t& from, entityState_t& to) { from.eType = 3; from.eFlags = 9; to.eFlags = 9; to.pos.trType = 2; },
     [](Expected& e) { e.Bits(7, 10).Bits(0, 1).Bits(1, 1).Bits(3, 8).Bits(1, 1).Bits(0, 1).Bits(0, 1).Bits(1, 1).Bits(1, 1).Bits(2, 8); }},
    {"integer keeps its low bits only",
     [](entityState_t&, entityState_t& to) { to.eType = 0x1FF; },
     [](Expected& e) { e.Bits(7, 10).Bits(0, 1).Bits(1, 1).Bits(1, 8).Bits(1, 1).Bits(1, 1).Bits(0xFF, 8); }},
};

TEST(EntityDelta, BitLayout) {
    for (const EntityLayoutCase& c : entityLayoutCases) {
        SCOPED_TRACE(c.what);
        // Both states start equal, so the case's own edits are the only differences.
        entityState_t from = Entity(7), to = Entity(7);
        c.change(from, to);
        Message out;
        MSG_WriteDeltaEntity(&out.msg, &from, &to, false);
        Expected e;
        c.expect(e);
        // The position is compared as well as the bytes, since a stream ending in zero bits could
        // differ in length and still look alike.
        EXPECT_EQ(e.m.msg.bitPos, out.msg.bitPos);
        EXPECT_EQ(e.m.Bytes(), out.Bytes());
    }
}

TEST(EntityDelta, RemovedUnchangedAndForced) {
    entityState_t a = Entity(700);
    a.eType = 4;
    Message removed;
    // A null target means removal. The number then has to come from the old state, and only it and
    // a set bit are sent, 10 + 1 = 11 bits.
    MSG_WriteDeltaEntity(&removed.msg, &a, nullptr, false);
    EXPECT_EQ(Expected().Bits(700, 10).Bits(1, 1).m.Bytes(), removed.Bytes());
    EXPECT_EQ(11, removed.msg.bitsRequested);

    Message nothing;
    // With neither state there is no entity to name, so even a forced write adds nothing.
    MSG_WriteDeltaEntity(&nothing.msg, nullptr, nullptr, true);
    // Without force an unchanged entity leaves no trace in the stream, not even its number.
    MSG_WriteDeltaEntity(&nothing.msg, &a, &a, false);
    EXPECT_EQ(0, nothing.msg.bitsRequested);

    Message forced;
    // Force sends the number, a clear removal bit and a clear changed bit, 12 bits in all, so a
    // reader still sees the entity.
    MSG_WriteDeltaEntity(&forced.msg, &a, &a, true);
    EXPECT_EQ(12, forced.msg.bitsRequested);
    EXPECT_EQ(Expected().Bits(700, 10).Bits(0, 1).Bits(0, 1).m.Bytes(), forced.Bytes());
}

TEST(EntityDelta, ReaderCases) {
    entityState_t base = Entity(12);
    base.eType = 5;
    base.origin[1] = 33.5f;
    base.weaponAnim = 9;

    {  // removal
        Message m;
        MSG_WriteDeltaEntity(&m.msg, &base, nullptr, false);
        m.BeginReading();
        // The reader function does not consume the entity number. Its caller reads the 10 bits
        // first and passes the number in, and this order holds for all reads in these tests.
        EXPECT_EQ(12, MSG_ReadBits(&m.msg, 10));
        entityState_t to;
        // Junk in the target shows up in the memcmp below if the reader leaves a byte unset.
        std::memset(&to, 0x55, sizeof(to));
        MSG_ReadDeltaEntity(&m.msg, &base, &to, 12);
        entityState_t expected = {};
        // A removed entity comes back as all zeros except for the number, which marks it as no
        // entity.
        expected.number = ENTITYNUM_NONE;
        EXPECT_EQ(0, std::memcmp(&expected, &to, sizeof(to)));
    }
    {  // unchanged, read under another number
        Message m;
        // Force is needed here, because an unforced write of equal states would leave nothing to
        // read.
        MSG_WriteDeltaEntity(&m.msg, &base, &base, true);
        m.BeginReading();
        MSG_ReadBits(&m.msg, 10);
        entityState_t to;
        // The number passed in goes into the result, not the 12 held by the base and the stream.
        MSG_ReadDeltaEntity(&m.msg, &base, &to, 40);
        entityState_t expected = base;
        expected.number = 40;
        EXPECT_EQ(0, std::memcmp(&expected, &to, sizeof(to)));
    }
    {  // -0.0 and NaN arrive as +0.0
        entityState_t to = base;
        to.origin[1] = -0.0f;
        to.origin[2] = std::numeric_limits<float>::quiet_NaN();
        Message m;
        MSG_WriteDeltaEntity(&m.msg, &base, &to, false);
        m.BeginReading();
        MSG_ReadBits(&m.msg, 10);
        entityState_t back;
        MSG_ReadDeltaEntity(&m.msg, &base, &back, 12);
        // Compared as bits, because -0.0 == 0.0 would hold for floats and hide a lost conversion.
        EXPECT_EQ(FloatBits(0.0f), FloatBits(back.origin[1]));
        EXPECT_EQ(FloatBits(0.0f), FloatBits(back.origin[2]));
        // weaponAnim lies after the last field sent, so its value has to be copied from the base.
        EXPECT_EQ(9, back.weaponAnim);
    }
}

TEST(EntityDelta, BadInputDrops) {
    entityState_t base = Entity(3), to;
    // Numbers must lie in 0 to 1023, the range of the 10-bit field. The messages are empty, so the
    // number has to be checked before anything is read.
    for (int number : {-1, 1024, 5000}) {
        Message m;
        EXPECT_EQ("Bad delta entity number: " + std::to_string(number),
                  DropMessage([&] { MSG_ReadDeltaEntity(&m.msg, &base, &to, number); }));
    }
    Message tooMany;
    MSG_WriteBits(&tooMany.msg, 0, 1);
    MSG_WriteBits(&tooMany.msg, 1, 1);
    // The table has 61 fields, so 62 is the smallest count that is out of range.
    MSG_WriteBits(&tooMany.msg, 62, 8);
    tooMany.BeginReading();
    EXPECT_EQ("invalid entityState field count",
              DropMessage([&] { MSG_ReadDeltaEntity(&tooMany.msg, &base, &to, 3); }));

    // This message stops after the removal and changed bits. The count read beyond its end must
    // fail the same range check and not be used as a number of fields.
    Message cut;
    MSG_WriteBits(&cut.msg, 0, 1);
    MSG_WriteBits(&cut.msg, 1, 1);
    cut.BeginReading();
    EXPECT_EQ("invalid entityState field count", DropMessage([&] { MSG_ReadDeltaEntity(&cut.msg, &base, &to, 3); }));
}

// A bad number in the writer ends the process with status 1, whereas the reader only drops.
// EXPECT_EXIT runs the call in a child process so that the test program survives. The number
// checked is that of the new state; the old one holds a valid 1.
TEST(EntityDeltaDeathTest, BadNumberOnWritingIsFatal) {
    entityState_t from = Entity(1), to = Entity(1024);
    Message m;
    EXPECT_EXIT(MSG_WriteDeltaEntity(&m.msg, &from, &to, false), testing::ExitedWithCode(1),
                "MSG_WriteDeltaEntity: Bad entity number: 1024");
}

// Random states with values inside the field widths survive a write and a read.
TEST(EntityDelta, RandomStatesRoundTrip) {
    uint32_t seed = NetTest::TestSeed();
    // Prints the seed with a failure so that the same random states can be produced again.
    SCOPED_TRACE("ORVANE_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    // Picks fields at random with repeats, so fewer than the given number may end up changed, and
    // a field may get back the value it had.
    auto randomise = [&](entityState_t& e, int changes) {
        for (int c = 0; c < changes; c++) {
            const netField_t& f = fields[rng() % fields.size()];
            uint32_t word;
            if (f.bits == 0) {
                // Half the floats are whole numbers from -4500 to 4499, which crosses both ends of
                // the 13-bit form at -4096 and 4095. The others are mostly large or fractional and
                // need the raw form.
                float v = rng() % 2 ? float(int(rng() % 9000) - 4500) : float(rng()) / 7.0f - 3e8f;
                std::memcpy(&word, &v, 4);
            } else {
                // Values are cut to the field width, since higher bits would not survive the trip.
                // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
                word = f.bits == 32 ? uint32_t(rng()) : uint32_t(rng()) & ((1u << f.bits) - 1);
                // Extra zeros make the short form for a zero value common enough to be tested.
                if (rng() % 4 == 0) word = 0;
            }
            // Every field in the table is four bytes wide in memory, so one word copied to its
            // offset sets integers and floats alike.
            std::memcpy(reinterpret_cast<uint8_t*>(&e) + f.offset, &word, 4);
        }
    };
    Message m;
    std::vector<entityState_t> bases, targets;
    for (int i = 0; i < 200; i++) {
        entityState_t from = Entity(i);
        randomise(from, 20);
        entityState_t to = from;
        randomise(to, 1 + int(rng() % 6));
        bases.push_back(from);
        targets.push_back(to);
        // Forced, so each of the 200 entities is in the stream even if its random changes
        // cancelled out; the read loop expects every number in turn.
        MSG_WriteDeltaEntity(&m.msg, &from, &to, true);
    }
    // Checked before reading, as a full message would make the later comparisons fail for the
    // wrong reason.
    ASSERT_FALSE(m.msg.overflowed);
    m.BeginReading();
    for (int i = 0; i < 200; i++) {
        // The deltas lie back to back without separators. One misread bit shifts all that follow,
        // so the first mismatch ends the test.
        ASSERT_EQ(i, MSG_ReadBits(&m.msg, 10));
        entityState_t back;
        MSG_ReadDeltaEntity(&m.msg, &bases[i], &back, i);
        ASSERT_EQ(0, std::memcmp(&targets[i], &back, sizeof(back))) << "entity " << i;
    }
    // The reader must not have gone beyond the bytes written.
    EXPECT_LE(m.msg.readOffset, m.msg.length);
}

// A delta coded once and written where the writer would have written it
// gives the writer's bytes, bit position, uncompressed count and change
// counts: at every bit offset, forced or not, for random changes and for an
// unchanged state; a message too near its end, or out of band, is left to
// the writer.
TEST(EntityDelta, CodedDeltasWriteWhatTheWriterWrites) {
    uint32_t seed = NetTest::TestSeed();
    SCOPED_TRACE("ORVANE_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    // The change counts live in the shared table and keep growing across tests, so only
    // differences between snapshots have a meaning.
    auto counts = [&] {
        std::vector<int> c;
        for (const netField_t& f : fields) c.push_back(f.changeCount);
        return c;
    };
    for (int round = 0; round < 300; round++) {
        entityState_t from = Entity(int(rng() % 1024)), to = from;
        // Every tenth round leaves the states equal, which covers both the empty delta and the
        // forced one.
        int changes = round % 10 == 0 ? 0 : 1 + int(rng() % 30);
        for (int c = 0; c < changes; c++) {
            const netField_t& f = fields[rng() % fields.size()];
            // Unlike the round-trip test, this one only needs both paths to agree. Float fields
            // may therefore get any bit pattern, NaN included.
            uint32_t word = rng() % 3 == 0 ? uint32_t(int(rng() % 9000) - 4500) : uint32_t(rng());
            if (f.bits == 0 && rng() % 2) {
                float v = float(int(rng() % 9000) - 4500);
                std::memcpy(&word, &v, 4);
            } else if (f.bits != 0 && f.bits < 32) {
                word &= (1u << f.bits) - 1;
            }
            std::memcpy(reinterpret_cast<uint8_t*>(&to) + f.offset, &word, 4);
        }
        bool force = rng() % 2;
        entityDelta_t delta;
        ASSERT_TRUE(MSG_CodeDeltaEntity(&from, &to, force, &delta)) << round;
        // Up to 69 leading bits put the delta at every position within a byte and across several
        // byte boundaries.
        int offset = int(rng() % 70);
        Message direct, coded;
        for (Message* m : {&direct, &coded}) {
            for (int i = 0; i < offset; i++) MSG_WriteBits(&m->msg, int32_t(i * 7 + round), 1);
        }
        // Taken after the delta is coded, so that the snapshots enclose just the two writes being
        // compared.
        std::vector<int> before = counts();
        MSG_WriteDeltaEntity(&direct.msg, &from, &to, force);
        std::vector<int> afterDirect = counts();
        ASSERT_TRUE(MSG_WriteCodedDeltaEntity(&coded.msg, delta)) << round;
        std::vector<int> afterCoded = counts();
        // One more bit after the delta shows the stream goes on cleanly.
        MSG_WriteBits(&direct.msg, 1, 1);
        MSG_WriteBits(&coded.msg, 1, 1);
        ASSERT_EQ(coded.Bytes(), direct.Bytes()) << "round " << round << " offset " << offset;
        EXPECT_EQ(coded.msg.bitPos, direct.msg.bitPos);
        EXPECT_EQ(coded.msg.bitsRequested, direct.msg.bitsRequested);
        for (size_t i = 0; i < fields.size(); i++)
            ASSERT_EQ(afterCoded[i] - afterDirect[i], afterDirect[i] - before[i]) << fields[i].name;
    }

    entityState_t from = Entity(3), to = Entity(3);
    to.eFlags = 5;
    entityDelta_t delta;
    ASSERT_TRUE(MSG_CodeDeltaEntity(&from, &to, false, &delta));
    // 36 bytes: the writer refuses a write with fewer than 32 bytes left.
    Message nearEnd, writer;
    for (Message* m : {&nearEnd, &writer}) {
        m->msg.maxsize = 36;
        for (int i = 0; i < 30; i++) MSG_WriteBits(&m->msg, 1, 1);
    }
    // A copy from before the call shows that a refused write has changed neither the position nor
    // the count.
    msg_t was = nearEnd.msg;
    EXPECT_FALSE(MSG_WriteCodedDeltaEntity(&nearEnd.msg, delta));
    EXPECT_EQ(nearEnd.msg.bitPos, was.bitPos);
    EXPECT_EQ(nearEnd.msg.bitsRequested, was.bitsRequested);
    // Refusing is not overflowing: the message stays usable, and the caller falls back to the
    // normal writer, which sets the flag itself.
    EXPECT_FALSE(nearEnd.msg.overflowed);
    MSG_WriteDeltaEntity(&writer.msg, &from, &to, false);
    EXPECT_TRUE(writer.msg.overflowed);
    uint8_t oob[64];
    msg_t outOfBand;
    MSG_InitOOB(&outOfBand, oob, sizeof(oob));
    EXPECT_FALSE(MSG_WriteCodedDeltaEntity(&outOfBand, delta));
    // The refused call has to leave the out-of-band message empty.
    EXPECT_EQ(outOfBand.length, 0);

    // A delta longer than the coded room is refused, not cut.
    entityState_t wild = Entity(9);
    for (const netField_t& f : fields) {
        // Gives every field its longest form. Floats get a pattern far outside the 13-bit range,
        // and integers get all bits of their width, for instance 0xFFFFFFFF >> 22 = 0x3FF for
        // width 10.
        uint32_t word = f.bits == 0 ? 0x4F000001u : 0xFFFFFFFFu >> (32 - std::max(1, f.bits));
        std::memcpy(reinterpret_cast<uint8_t*>(&wild) + f.offset, &word, 4);
    }
    entityState_t zero = Entity(9);
    Message m;
    MSG_WriteDeltaEntity(&m.msg, &zero, &wild, false);
    // The normal writer measures the full delta, and coding must succeed exactly when that length
    // fits the room in delta.bits. The check holds whatever size that room has.
    EXPECT_EQ(MSG_CodeDeltaEntity(&zero, &wild, false, &delta), m.msg.bitPos <= int(8 * sizeof(delta.bits)));
}

TEST(EntityDelta, ChangeCountsAndFieldReport) {
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    // Index 42 counts from zero, so this is the 43rd row of the table. The starting count is kept
    // because earlier tests may have raised it.
    int before = fields[42].changeCount;  // clientNum
    entityState_t from = Entity(2), to = Entity(2);
    to.clientNum = 1;
    // The report sorts by change count, so clientNum needs enough writes to pass whatever other
    // tests have added to the other fields.
    for (int i = 0; i < 5000; i++) {
        Message m;
        MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    }
    EXPECT_EQ(before + 5000, fields[42].changeCount);
    testing::internal::CaptureStderr();
    MSG_ReportChangeVectors(PS_TABLE_SERVER);
    std::string log = testing::internal::GetCapturedStderr();
    size_t title = log.find("Entitystate fields in order of priority");
    size_t header = log.find("netField_t entityStateFields[] = {");
    ASSERT_NE(std::string::npos, title);
    ASSERT_NE(std::string::npos, header);
    // The most changed field comes first.
    EXPECT_EQ(log.find("{ NETF ("), log.find("{ NETF (clientNum), 8 },"));
    EXPECT_NE(std::string::npos, log.find("Playerstate fields in order of priority"));
    EXPECT_NE(std::string::npos, log.find("netField_t playerStateFields[] = {"));
}

TEST(EntityDelta, TraceWhenShowNetIsOn) {
    entityState_t from = Entity(5), to = Entity(5);
    to.eType = 3;
    to.origin[0] = 2.0f;
    to.origin[1] = 0.5f;
    Message m;
    MSG_WriteDeltaEntity(&m.msg, &from, &to, false);
    MSG_WriteDeltaEntity(&m.msg, &to, nullptr, false);
    m.BeginReading();
    // Switched on after the writes, so the captured log holds the trace of the reads alone.
    NetSeam::SetShowNet(2);
    testing::internal::CaptureStderr();
    entityState_t back;
    // The number is read while the arguments are evaluated, so its 10 bits are gone from the
    // stream before the delta reader starts.
    MSG_ReadDeltaEntity(&m.msg, &from, &back, MSG_ReadBits(&m.msg, 10));
    MSG_ReadDeltaEntity(&m.msg, &to, &back, MSG_ReadBits(&m.msg, 10));
    std::string log = testing::internal::GetCapturedStderr();
    // The setting is global. It is put back before the checks so that no later test is traced.
    NetSeam::SetShowNet(0);
    // Whole floats print like integers, as in 2, while fractions print in full, as in 0.500000.
    EXPECT_NE(std::string::npos, log.find(": #5   eType:3 origin[ 0 ]:2 origin[ 1 ]:0.500000  ("));
    EXPECT_NE(std::string::npos, log.find(": #5   remove"));
}

// Player states.

constexpr int PS_SIZE = 160;

// Each row is name, byte offset, width and change count, with one row for each kind of field.
// Width 0 is a float, a negative width is signed, and NETF_ARRAY covers 16 words, here bytes 16 to
// 79. Much of the 160-byte state belongs to no field, which lets tests see what happens to
// uncovered words.
std::vector<netField_t> TestTable() {
    return {
        {"commandTime", 0, 32, 0},
        {"pm_type", 4, 8, 0},
        {"delta", 8, -5, 0},
        {"origin[0]", 12, 0, 0},
        {"stats", 16, NETF_ARRAY, 0},
        {"clientNum", 84, 8, 0},
    };
}

// Tests write with the server's table and read with the client's, so both sides need the same
// layout installed first.
struct PlayerStates : testing::Test {
    void SetUp() override {
        MSG_InstallPlayerStateTable(PS_TABLE_SERVER, TestTable(), PS_SIZE);
        MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, TestTable(), PS_SIZE);
    }
    // The tables are global state; left installed, they would carry over into tests that expect
    // none.
    void TearDown() override {
        MSG_ClearPlayerStateTable(PS_TABLE_SERVER);
        MSG_ClearPlayerStateTable(PS_TABLE_CLIENT);
    }
    // Takes a byte offset as the table does, and turns it into a word index: 84 is words[21].
    static void Set(playerState_t& ps, int offset, int32_t value) { ps.words[offset / 4] = value; }
    static void SetFloat(playerState_t& ps, int offset, float value) { std::memcpy(&ps.words[offset / 4], &value, 4); }
};

TEST_F(PlayerStates, BitLayout) {
    playerState_t from = {}, to = {};
    Set(to, 4, 3);                   // field 2, 8 bits
    Set(to, 8, -3);                  // field 3, signed 5 bits
    SetFloat(to, 12, 2.0f);          // field 4, 13-bit form
    Set(to, 16 + 4 * 3, 7);          // stats[3]
    Set(to, 16 + 4 * 15, 0x12345);   // stats[15]: low 16 bits travel
    Message out;
    MSG_WriteDeltaPlayerstate(&out.msg, PS_TABLE_SERVER, &from, &to);
    Expected e;
    // A player state has no number and no removal bit, and its fields have no nonzero flag. It
    // starts with the 8-bit count of the last changed field, 5 here, and then gives a changed flag
    // per field. The array sends a 16-bit mask and 16 bits for each element set in it: elements 3
    // and 15 give 0x0008 + 0x8000 = 0x8008.
    e.Bits(5, 8)
        .Bits(0, 1)
        .Bits(1, 1).Bits(3, 8)
        .Bits(1, 1).Bits(-3, -5)
        .Bits(1, 1).Bits(0, 1).Bits(4098, 13)
        .Bits(1, 1).Bits(0x8008, 16).Bits(7, 16).Bits(0x2345, 16);
    EXPECT_EQ(e.m.msg.bitPos, out.msg.bitPos);
    EXPECT_EQ(e.m.Bytes(), out.Bytes());

    out.BeginReading();
    playerState_t back;
    MSG_ReadDeltaPlayerstate(&out.msg, PS_TABLE_CLIENT, &from, &back);
    EXPECT_EQ(3, back.words[1]);
    // The sign has to be extended from the fifth bit, otherwise -3 would arrive as 29.
    EXPECT_EQ(-3, back.words[2]);
    float f;
    std::memcpy(&f, &back.words[3], 4);
    EXPECT_EQ(2.0f, f);
    EXPECT_EQ(7, back.words[4 + 3]);
    // Bit 15 of 0x2345 is clear, so the shortened element stays positive.
    EXPECT_EQ(0x2345, back.words[4 + 15]);
}

TEST_F(PlayerStates, NoZeroShortcutAndWideValues) {
    playerState_t from = {}, to = {};
    Set(from, 0, 77);
    Set(to, 0, 0);                      // changed to 0: the value is sent anyway
    SetFloat(to, 12, 0.5f);             // 32-bit form
    Set(to, 16, 0x18000);               // arrives as -32768
    Set(to, 84, 9);
    Message out;
    MSG_WriteDeltaPlayerstate(&out.msg, PS_TABLE_SERVER, &from, &to);
    Expected e;
    // clientNum is the sixth and last field, so the count is 6. The zero commandTime takes its
    // full 32 bits, since player fields have no short form for zero.
    e.Bits(6, 8)
        .Bits(1, 1).Bits(0, 32)
        .Zeros(2)
        .Bits(1, 1).Bits(1, 1).Bits(int32_t(FloatBits(0.5f)), 32)
        .Bits(1, 1).Bits(1, 16).Bits(0x8000, 16)
        .Bits(1, 1).Bits(9, 8);
    EXPECT_EQ(e.m.Bytes(), out.Bytes());
    out.BeginReading();
    playerState_t back;
    MSG_ReadDeltaPlayerstate(&out.msg, PS_TABLE_CLIENT, &from, &back);
    EXPECT_EQ(0, back.words[0]);
    // Only 0x8000 of 0x18000 is sent, and array elements are sign-extended from 16 bits.
    EXPECT_EQ(-32768, back.words[4]);
    // Finds the value through the shared offset constant, which has to agree with the 84 in the
    // test table.
    EXPECT_EQ(9, back.words[PS_CLIENTNUM_OFFSET / 4]);
}

TEST_F(PlayerStates, TraceWhenShowNetAsksForIt) {
    playerState_t from = {}, to = {};
    Set(to, 4, 3);
    Set(to, 16, 5);
    // Tracing is off at 0 and -1 and on at -2, 2 and 4. Only 4 also names a changed array.
    struct Case {
        int shownet;
        bool traced;
        bool arrayNamed;
    } cases[] = {{0, false, false}, {-1, false, false}, {-2, true, false}, {2, true, false}, {4, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cl_shownet " + std::to_string(c.shownet));
        Message m;
        // Set before the write this time, because the writer leaves its own "W|" mark in the log.
        NetSeam::SetShowNet(c.shownet);
        testing::internal::CaptureStderr();
        MSG_WriteDeltaPlayerstate(&m.msg, PS_TABLE_SERVER, &from, &to);
        m.BeginReading();
        playerState_t back;
        MSG_ReadDeltaPlayerstate(&m.msg, PS_TABLE_CLIENT, &from, &back);
        std::string log = testing::internal::GetCapturedStderr();
        NetSeam::SetShowNet(0);
        EXPECT_EQ(c.traced, log.find("W|") != std::string::npos) << log;
        EXPECT_EQ(c.traced, log.find("  0: playerstate pm_type:3 ") != std::string::npos) << log;
        // An array shows up by name only, without the values of its elements.
        EXPECT_EQ(c.arrayNamed, log.find("pm_type:3 stats  (") != std::string::npos) << log;
    }
}

TEST_F(PlayerStates, AbsentBaseIsAllZero) {
    playerState_t to = {};
    Set(to, 84, 4);
    Message withNull, withZero;
    playerState_t zero = {};
    MSG_WriteDeltaPlayerstate(&withNull.msg, PS_TABLE_SERVER, nullptr, &to);
    MSG_WriteDeltaPlayerstate(&withZero.msg, PS_TABLE_SERVER, &zero, &to);
    EXPECT_EQ(withZero.Bytes(), withNull.Bytes());
    withNull.BeginReading();
    playerState_t back;
    // The junk proves that a read without a base fills the whole state with zeros, including the
    // part beyond the installed size.
    std::memset(&back, 0x33, sizeof(back));
    MSG_ReadDeltaPlayerstate(&withNull.msg, PS_TABLE_CLIENT, nullptr, &back);
    EXPECT_EQ(0, std::memcmp(&to, &back, sizeof(back)));
}

TEST_F(PlayerStates, ReadPastTheDataAndBadCounts) {
    playerState_t from = {}, to;
    Message tooMany;
    // The test table has 6 fields, so 7 is the first count out of range.
    MSG_WriteBits(&tooMany.msg, 7, 8);
    tooMany.BeginReading();
    EXPECT_EQ("invalid playerState field count",
              DropMessage([&] { MSG_ReadDeltaPlayerstate(&tooMany.msg, PS_TABLE_CLIENT, &from, &to); }));
    // With no data at all the count must be refused as well, and not taken as a state without
    // changes.
    Message empty;
    EXPECT_EQ("invalid playerState field count",
              DropMessage([&] { MSG_ReadDeltaPlayerstate(&empty.msg, PS_TABLE_CLIENT, &from, &to); }));

    // An array whose mask runs past the data takes all 16 elements as -1.
    Message cut;
    // A count of 5 with four "not changed" flags leads straight to the array, and the message ends
    // before its mask. This case does not drop: the missing mask reads as all ones and so does
    // each element.
    MSG_WriteBits(&cut.msg, 5, 8);
    MSG_WriteBits(&cut.msg, 0, 4);
    MSG_WriteBits(&cut.msg, 1, 1);
    cut.BeginReading();
    MSG_ReadDeltaPlayerstate(&cut.msg, PS_TABLE_CLIENT, &from, &to);
    for (int k = 0; k < 16; k++) EXPECT_EQ(-1, to.words[4 + k]) << k;
    // The overflow flag is the only sign the caller gets that these values were not in the
    // message.
    EXPECT_TRUE(cut.msg.overflowed);
}

TEST_F(PlayerStates, SidesKeepTheirOwnTables) {
    playerState_t to = {};
    Set(to, 84, 6);
    Message before;
    // Written before the client's table is replaced, as the reference for the second write.
    MSG_WriteDeltaPlayerstate(&before.msg, PS_TABLE_SERVER, nullptr, &to);

    // The client's module declares another layout; the server's table stays.
    MSG_InstallPlayerStateTable(PS_TABLE_CLIENT, {{"clientNum", 84, 8, 0}}, 120);
    EXPECT_EQ(6u, MSG_PlayerStateFields(PS_TABLE_SERVER).size());
    EXPECT_EQ(PS_SIZE, MSG_PlayerStateSize(PS_TABLE_SERVER));
    EXPECT_EQ(1u, MSG_PlayerStateFields(PS_TABLE_CLIENT).size());
    EXPECT_EQ(120, MSG_PlayerStateSize(PS_TABLE_CLIENT));
    Message after;
    MSG_WriteDeltaPlayerstate(&after.msg, PS_TABLE_SERVER, nullptr, &to);
    EXPECT_EQ(before.Bytes(), after.Bytes());

    // Each side counts changes on its own table.
    EXPECT_EQ(2, MSG_PlayerStateFields(PS_TABLE_SERVER)[5].changeCount);
    // The client's new table starts at zero, and the two writes through the server's table do not
    // touch it.
    EXPECT_EQ(0, MSG_PlayerStateFields(PS_TABLE_CLIENT)[0].changeCount);
}

TEST(PlayerStateTable, NoTableDrops) {
    // Another test may have left a table behind, so the empty state is set up here and not
    // assumed.
    MSG_ClearPlayerStateTable(PS_TABLE_SERVER);
    playerState_t ps = {};
    Message m;
    EXPECT_EQ("no netcode table", DropMessage([&] { MSG_WriteDeltaPlayerstate(&m.msg, PS_TABLE_SERVER, nullptr, &ps); }));
    EXPECT_EQ("no netcode table", DropMessage([&] { MSG_ReadDeltaPlayerstate(&m.msg, PS_TABLE_SERVER, nullptr, &ps); }));
}

// A state must be 116 to 600 bytes long and a multiple of 4. Offsets must be aligned, not
// negative, and leave room for the field: 4 bytes, or 64 for an array, so offset 136 fits a size
// of 200 while 140 would end at 204. Widths run from -31 to 32, and an empty table is allowed.
TEST(PlayerStateTable, InstallChecks) {
    struct Case {
        const char* what;
        std::vector<netField_t> table;
        int size;
        bool accepted;
    } cases[] = {
        {"smallest size", {{"a", 0, 8, 0}}, 116, true},
        {"largest size", {{"a", 596, 32, 0}}, 600, true},
        {"size 114", {{"a", 0, 8, 0}}, 114, false},
        {"size 602", {{"a", 0, 8, 0}}, 602, false},
        {"size 118 not a multiple of 4", {{"a", 0, 8, 0}}, 118, false},
        {"array at size - 64", {{"a", 200 - 64, NETF_ARRAY, 0}}, 200, true},
        {"array at size - 60", {{"a", 200 - 60, NETF_ARRAY, 0}}, 200, false},
        {"negative offset", {{"a", -4, 8, 0}}, 200, false},
        {"unaligned offset", {{"a", 6, 8, 0}}, 200, false},
        {"offset at size", {{"a", 200, 8, 0}}, 200, false},
        {"width 33", {{"a", 0, 33, 0}}, 200, false},
        {"width -32", {{"a", 0, -32, 0}}, 200, false},
        {"width -31 and float", {{"a", 0, -31, 0}, {"b", 4, 0, 0}}, 200, true},
        {"no fields", {}, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string result = DropMessage([&] { MSG_InstallPlayerStateTable(PS_TABLE_SERVER, c.table, c.size); });
        // DropMessage returns "<no drop>" when the call finishes normally, so one comparison
        // covers accepted and refused rows.
        EXPECT_EQ(c.accepted ? "<no drop>" : "bad playerstate netcode table", result);
    }
    // More fields than the 8-bit count can name.
    std::vector<netField_t> many(256, {"f", 0, 8, 0});
    EXPECT_EQ("bad playerstate netcode table",
              DropMessage([&] { MSG_InstallPlayerStateTable(PS_TABLE_SERVER, many, 200); }));
    // 255 is the largest count 8 bits can carry. All these fields share offset 0, so overlapping
    // fields are no reason to refuse a table.
    many.resize(255);
    EXPECT_EQ("<no drop>", DropMessage([&] { MSG_InstallPlayerStateTable(PS_TABLE_SERVER, many, 200); }));
    // This test has no fixture to clean up, so the last accepted table is removed by hand.
    MSG_ClearPlayerStateTable(PS_TABLE_SERVER);
}

TEST_F(PlayerStates, RandomStatesRoundTrip) {
    uint32_t seed = NetTest::TestSeed();
    SCOPED_TRACE("ORVANE_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; round++) {
        playerState_t from = {}, to = {};
        // Fills all 40 words, also those no field covers, with about two thirds zero.
        for (int w = 0; w < PS_SIZE / 4; w++) from.words[w] = int32_t(rng() % 3 ? 0 : rng());
        to = from;
        to.words[0] = int32_t(rng());
        to.words[1] = int32_t(rng() & 0xFF);
        // Signed five bits hold -16 to 15, and the random value stays in that range.
        int32_t signedValue = int32_t(rng() % 32) - 16;
        to.words[2] = signedValue;
        // Whole values cover exactly the 13-bit range, -4096 to 4095; the others mostly carry a
        // fraction and take the raw form.
        float f = rng() % 2 ? float(int(rng() % 8192) - 4096) : float(rng()) * 0.001f;
        std::memcpy(&to.words[3], &f, 4);
        for (int k = 0; k < 16; k++) {
            // Changed elements must fit a signed 16-bit value to survive. The rest keep the base's
            // full 32 bits, which is fine because their mask bit is clear and the reader copies
            // them from the base.
            if (rng() % 4 == 0) to.words[4 + k] = int16_t(rng());
        }
        to.words[21] = int32_t(rng() & 0xFF);
        Message m;
        MSG_WriteDeltaPlayerstate(&m.msg, PS_TABLE_SERVER, &from, &to);
        m.BeginReading();
        playerState_t back;
        MSG_ReadDeltaPlayerstate(&m.msg, PS_TABLE_CLIENT, &from, &back);
        // Words outside the table's fields keep the base's values.
        playerState_t expected = from;
        // These are the words of the single-value fields; word 21 is clientNum at offset 84. Word
        // 20 and those from 22 on belong to no field.
        for (int w : {0, 1, 2, 3, 21}) expected.words[w] = to.words[w];
        for (int k = 0; k < 16; k++) expected.words[4 + k] = to.words[4 + k];
        // Everything beyond the installed 160 bytes must come back as zero, and the memcmp below
        // covers it.
        std::memset(&expected.words[PS_SIZE / 4], 0, sizeof(expected) - PS_SIZE);
        ASSERT_EQ(0, std::memcmp(&expected, &back, sizeof(back))) << "round " << round;
        ASSERT_LE(m.msg.readOffset, m.msg.length);
    }
}

} // namespace

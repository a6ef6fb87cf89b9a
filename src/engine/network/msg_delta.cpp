// Delta coding of entity states and player states through field tables.
#include "engine/network/msg.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/core/Errors.h"
#include "engine/network/net_seam.h"

namespace {

// Expands to the first two members of a netField_t, the name as text and the byte offset. Each row
// then adds the width and a change count of 0.
#define NETF(x) #x, int32_t(offsetof(entityState_t, x))

// Transmission order, not layout order. Built at first use, so coders that
// run during static initialisation see the whole table.
std::vector<netField_t>& EntityFields() {
    // The row index is all that identifies a field on the wire: writer and reader both walk this
    // list by position. Reordering, inserting or resizing a row changes the format, so both ends
    // must hold the same list.
    static std::vector<netField_t> fields = {
        {NETF(eType), 8, 0},
        {NETF(eFlags), 24, 0},
        {NETF(pos.trType), 8, 0},
        {NETF(pos.trTime), 32, 0},
        {NETF(pos.trDuration), 32, 0},
        {NETF(pos.trBase[ 0 ]), 0, 0},
        {NETF(pos.trBase[ 1 ]), 0, 0},
        {NETF(pos.trBase[ 2 ]), 0, 0},
        {NETF(pos.trDelta[ 0 ]), 0, 0},
        {NETF(pos.trDelta[ 1 ]), 0, 0},
        {NETF(pos.trDelta[ 2 ]), 0, 0},
        {NETF(apos.trType), 8, 0},
        {NETF(apos.trTime), 32, 0},
        {NETF(apos.trDuration), 32, 0},
        {NETF(apos.trBase[ 0 ]), 0, 0},
        {NETF(apos.trBase[ 1 ]), 0, 0},
        {NETF(apos.trBase[ 2 ]), 0, 0},
        {NETF(apos.trDelta[ 0 ]), 0, 0},
        {NETF(apos.trDelta[ 1 ]), 0, 0},
        {NETF(apos.trDelta[ 2 ]), 0, 0},
        {NETF(time), 32, 0},
        {NETF(time2), 32, 0},
        {NETF(origin[ 0 ]), 0, 0},
        {NETF(origin[ 1 ]), 0, 0},
        {NETF(origin[ 2 ]), 0, 0},
        {NETF(origin2[ 0 ]), 0, 0},
        {NETF(origin2[ 1 ]), 0, 0},
        {NETF(origin2[ 2 ]), 0, 0},
        {NETF(angles[ 0 ]), 0, 0},
        {NETF(angles[ 1 ]), 0, 0},
        {NETF(angles[ 2 ]), 0, 0},
        {NETF(angles2[ 0 ]), 0, 0},
        {NETF(angles2[ 1 ]), 0, 0},
        {NETF(angles2[ 2 ]), 0, 0},
        {NETF(otherEntityNum), GENTITYNUM_BITS, 0},
        {NETF(otherEntityNum2), GENTITYNUM_BITS, 0},
        {NETF(groundEntityNum), GENTITYNUM_BITS, 0},
        {NETF(loopSound), 8, 0},
        {NETF(constantLight), 32, 0},
        {NETF(modelindex), 9, 0},
        {NETF(modelindex2), 9, 0},
        {NETF(frame), 16, 0},
        {NETF(clientNum), 8, 0},
        {NETF(solid), 24, 0},
        {NETF(event), 10, 0},
        {NETF(eventParm), 8, 0},
        {NETF(eventSequence), 8, 0},
        {NETF(events[ 0 ]), 8, 0},
        {NETF(events[ 1 ]), 8, 0},
        {NETF(events[ 2 ]), 8, 0},
        {NETF(events[ 3 ]), 8, 0},
        {NETF(eventParms[ 0 ]), 8, 0},
        {NETF(eventParms[ 1 ]), 8, 0},
        {NETF(eventParms[ 2 ]), 8, 0},
        {NETF(eventParms[ 3 ]), 8, 0},
        {NETF(weapon), 8, 0},
        {NETF(legsAnim), 10, 0},
        {NETF(torsoAnim), 10, 0},
        {NETF(generic1), 10, 0},
        {NETF(misc), 16, 0},
        {NETF(weaponAnim), 10, 0},
    };
    return fields;
}
#undef NETF

// The installed flag is kept apart from the field list because a table with no rows can be
// installed too. An empty list alone would not tell the two cases apart.
struct PlayerStateTable {
    std::vector<netField_t> fields;
    int size = 0;
    bool installed = false;
};

PlayerStateTable& Table(psTableSide_t side) {
    static PlayerStateTable tables[2];
    assert(side == PS_TABLE_CLIENT || side == PS_TABLE_SERVER);
    return tables[side == PS_TABLE_SERVER ? 1 : 0];
}

constexpr int FLOAT_INT_BITS = 13;
// The bias shifts the small range to 0..8191 so that it travels as an unsigned number: -4096 is
// sent as 0, 100 as 4196 and 4095 as 8191. The readers subtract it again.
constexpr int FLOAT_INT_BIAS = 1 << (FLOAT_INT_BITS - 1);
// Must match the number of rows in EntityFields, since the loops index the table up to it. It also
// has to stay at or below 64 for the 64-bit change mask, and below 256 for the 8-bit count on the
// wire.
constexpr int ENTITY_FIELD_COUNT = 61;

inline uint32_t WordAt(const void* state, int offset) {
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(state) + offset, 4);
    return word;
}

inline void SetWord(void* state, int offset, uint32_t word) {
    std::memcpy(static_cast<uint8_t*>(state) + offset, &word, 4);
}

inline float AsFloat(uint32_t word) {
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}

inline uint32_t FloatWord(float f) {
    uint32_t word;
    std::memcpy(&word, &f, 4);
    return word;
}

// Integral values in -4096..4095 go in 13 bits.
inline bool FitsSmallFloat(float f, int& truncated) {
    // The comparison is written in the negative so that NaN fails it. It must come before the
    // cast, because converting an out-of-range float to int is undefined.
    if (!(f >= -FLOAT_INT_BIAS && f <= FLOAT_INT_BIAS - 1)) return false;
    truncated = int(f);
    // Converting back exposes a lost fraction: 1.5 truncates to 1, which is not 1.5, so it is
    // refused. -0.0 passes as 0 and loses its sign.
    return float(truncated) == f;
}

// A setting of -1 traces entities alone, -2 player states alone, and 2 or more traces both.
bool TraceEntities() {
    int shownet = NetSeam::ShowNet();
    return shownet == -1 || shownet >= 2;
}

bool TracePlayerStates() {
    int shownet = NetSeam::ShowNet();
    return shownet == -2 || shownet >= 2;
}

// MSG_WriteBits(msg, bit, 1) and MSG_ReadBits(msg, 1), inlined: most of a
// delta is single bits, and the call was most of the coding time.
inline void WriteBit(msg_t* msg, uint32_t bit) {
    if (msg->outOfBand) {
        MSG_WriteBits(msg, int32_t(bit), 1);
        return;
    }
    // Counted before the room check, as in MSG_WriteBits, so bitsRequested also grows for writes
    // that are refused.
    msg->bitsRequested += 1;
    if (msg->maxsize - msg->length < 32 || msg->bitPos < 0 || (msg->bitPos >> 3) > msg->maxsize - 32) {
        msg->overflowed = true;
        return;
    }
    uint32_t pos = uint32_t(msg->bitPos);
    uint8_t& byte = msg->data[pos >> 3];
    // Setting a bit with OR works only because the bits above the position are already 0. The
    // first bit of a byte therefore assigns the whole byte, which clears whatever the buffer held
    // before, and the other stream writers leave the same state.
    if (pos & 7) {
        byte |= uint8_t(bit << (pos & 7));
    } else {
        byte = uint8_t(bit);
    }
    msg->bitPos = int32_t(pos + 1);
    // One byte more than the whole bytes filled: 7 bits give a length of 1, 8 bits give 2. ReadBit
    // derives readOffset the same way, so a reader that takes exactly what was written ends with
    // readOffset equal to length, not beyond it.
    msg->length = int32_t((pos + 1) >> 3) + 1;
}

inline int ReadBit(msg_t* msg) {
    if (msg->outOfBand) return MSG_ReadBits(msg, 1);
    uint32_t pos = uint32_t(msg->bitPos);
    int limit = std::min(msg->length, msg->maxsize);
    // Past the data the bit reads as 0, but the position still advances, so the caller notices the
    // overrun through readOffset. A negative bitPos turns into a huge unsigned one and lands past
    // the limit as well.
    int bit = int64_t(pos >> 3) < int64_t(limit) ? (msg->data[pos >> 3] >> (pos & 7)) & 1 : 0;
    msg->bitPos = int32_t(pos + 1);
    msg->readOffset = int32_t((pos + 1) >> 3) + 1;
    if (msg->readOffset > msg->length) msg->overflowed = true;
    return bit;
}

int StreamBits(const msg_t* msg) {
    return msg->bitPos;
}

} // namespace

const std::vector<netField_t>& MSG_EntityStateFields() {
    return EntityFields();
}

const std::vector<netField_t>& MSG_PlayerStateFields(psTableSide_t side) {
    return Table(side).fields;
}

int MSG_PlayerStateSize(psTableSide_t side) {
    return Table(side).size;
}

namespace {

// The writer of MSG_WriteDeltaEntity; counting off leaves the field change
// counts alone, and changed (when given) gets a bit per changed field.
void WriteDeltaEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force, bool count,
                      uint64_t* changed) {
    // A removal is the entity number followed by a single 1 bit. A changed or forced entity has 0
    // in that place.
    if (!to) {
        if (!from) return;
        if (TraceEntities()) Log::Notice("W|%3i: #%-3i remove\n", msg->length, from->number);
        MSG_WriteBits(msg, from->number, GENTITYNUM_BITS);
        WriteBit(msg, 1);
        return;
    }
    assert(from && "MSG_WriteDeltaEntity: a changed entity needs a base");
    if (to->number < 0 || to->number >= MAX_GENTITIES) {
        Sys::FatalError("MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
    }

    std::vector<netField_t>& fields = EntityFields();
    // Ends up one past the last changed field, so the unchanged tail of the table costs nothing on
    // the wire. If only rows 0 and 3 differ, lc is 4 and mask is 9, and the change bits sent are
    // 1, 0, 0, 1, each 1 followed by its value.
    int lc = 0;
    uint64_t mask = 0;
    for (int i = 0; i < ENTITY_FIELD_COUNT; i++) {
        if (WordAt(from, fields[i].offset) != WordAt(to, fields[i].offset)) {
            if (count) fields[i].changeCount++;
            mask |= uint64_t(1) << i;
            lc = i + 1;
        }
    }
    if (changed) *changed = mask;
    // An unchanged entity leaves no trace in the message, not even its number. With force it still
    // goes out, as the number and two 0 bits.
    if (lc == 0 && !force) return;

    MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
    WriteBit(msg, 0);
    if (lc == 0) {
        WriteBit(msg, 0);
        return;
    }
    WriteBit(msg, 1);
    MSG_WriteBits(msg, lc, 8);

    for (int i = 0; i < lc; i++) {
        const netField_t& field = fields[i];
        uint32_t word = WordAt(to, field.offset);
        if (WordAt(from, field.offset) == word) {
            WriteBit(msg, 0);
            continue;
        }
        WriteBit(msg, 1);
        if (field.bits == 0) {
            // After the change bit a float takes one of three forms: 0 for zero; 1, 0 and a biased
            // 13-bit integer; or 1, 1 and the raw 32 bits. 100.0 is sent as 1, 0 and then 4196.
            float f = AsFloat(word);
            // NaN and -0.0 both go as zero.
            if (f == 0.0f || std::isnan(f)) {
                WriteBit(msg, 0);
                continue;
            }
            WriteBit(msg, 1);
            int truncated;
            if (FitsSmallFloat(f, truncated)) {
                WriteBit(msg, 0);
                MSG_WriteBits(msg, truncated + FLOAT_INT_BIAS, FLOAT_INT_BITS);
            } else {
                WriteBit(msg, 1);
                MSG_WriteBits(msg, int32_t(word), 32);
            }
            continue;
        }
        if (word == 0) {
            WriteBit(msg, 0);
            continue;
        }
        WriteBit(msg, 1);
        // Only the low bits of the field's width are sent, so a value has to fit its row: 300 in
        // an 8-bit field would arrive as 44.
        MSG_WriteBits(msg, int32_t(word), field.bits);
    }
}

} // namespace

void MSG_WriteDeltaEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force) {
    WriteDeltaEntity(msg, from, to, force, true, nullptr);
}

bool MSG_CodeDeltaEntity(const entityState_t* from, const entityState_t* to, bool force, entityDelta_t* delta) {
    // The writer refuses to write within 32 bytes of the end.
    uint8_t scratch[sizeof(delta->bits) + 32];
    // Needs no MSG_Init, because MSG_WriteBits fetches the static code on demand. Coding starts at
    // bit 0, and the result can later be shifted to any bit position, since no code depends on
    // where it stands in the stream.
    msg_t msg = {};
    msg.data = scratch;
    msg.maxsize = int32_t(sizeof(scratch));
    uint64_t changed = 0;
    WriteDeltaEntity(&msg, from, to, force, false, &changed);
    // Leaves before anything is stored, so delta keeps its old contents on failure.
    if (msg.overflowed) return false;
    delta->bitCount = msg.bitPos;
    delta->bitsRequested = msg.bitsRequested;
    delta->changedFields = changed;
    // Rounds up to whole bytes: 13 bits copy 2. The rest of delta->bits stays unset, which does no
    // harm because MSG_WriteCodedBits masks off what lies beyond bitCount.
    std::memcpy(delta->bits, scratch, size_t((msg.bitPos + 7) >> 3));
    return true;
}

bool MSG_WriteCodedDeltaEntity(msg_t* msg, const entityDelta_t& delta) {
    if (!MSG_WriteCodedBits(msg, delta.bits, delta.bitCount, delta.bitsRequested)) return false;
    std::vector<netField_t>& fields = EntityFields();
    // Visits the set bits from the lowest up: a mask of 9 counts fields 0 and 3. Counting waits
    // until the write has succeeded, so a caller that falls back to MSG_WriteDeltaEntity does not
    // count the change twice.
    for (uint64_t rest = delta.changedFields; rest; rest &= rest - 1) fields[size_t(__builtin_ctzll(rest))].changeCount++;
    return true;
}

void MSG_ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number) {
    if (number < 0 || number >= MAX_GENTITIES) Sys::ThrowDropError("Bad delta entity number: %i", number);
    assert(from && to);
    bool trace = TraceEntities();
    int startBit = StreamBits(msg) - GENTITYNUM_BITS;
    int startOffset = msg->readOffset;

    if (ReadBit(msg) == 1) {
        std::memset(to, 0, sizeof(*to));
        // The state is cleared and marked with ENTITYNUM_NONE, which is how the caller can tell a
        // removal from an update.
        to->number = ENTITYNUM_NONE;
        if (trace) Log::Notice("%3i: #%-3i remove\n", msg->readOffset, number);
        return;
    }
    if (ReadBit(msg) == 0) {
        *to = *from;
        // The base may carry another entity's number, so the number is set after the copy.
        to->number = number;
        return;
    }
    int lc = MSG_ReadBits(msg, 8);
    // The count comes from the network and indexes the table below, so it is checked first: 61 is
    // accepted, 62 drops. Running out of data while reading it drops too.
    if (msg->readOffset > msg->length || lc > ENTITY_FIELD_COUNT) {
        Sys::ThrowDropError("invalid entityState field count");
    }

    std::string text;
    if (trace) text = Str::Format("%3i: #%-3i ", startOffset, number);
    const std::vector<netField_t>& fields = EntityFields();
    to->number = number;
    for (int i = 0; i < lc; i++) {
        const netField_t& field = fields[i];
        if (!ReadBit(msg)) {
            SetWord(to, field.offset, WordAt(from, field.offset));
            continue;
        }
        if (field.bits == 0) {
            if (ReadBit(msg) == 0) {
                SetWord(to, field.offset, FloatWord(0.0f));
            } else if (ReadBit(msg) == 0) {
                int truncated = MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
                SetWord(to, field.offset, FloatWord(float(truncated)));
                if (trace) text += Str::Format("%s:%i ", field.name, truncated);
            } else {
                uint32_t word = uint32_t(MSG_ReadBits(msg, 32));
                SetWord(to, field.offset, word);
                if (trace) text += Str::Format("%s:%f ", field.name, double(AsFloat(word)));
            }
            continue;
        }
        if (ReadBit(msg) == 0) {
            SetWord(to, field.offset, 0);
            continue;
        }
        // The entity widths are positive, so nothing is sign-extended here: a -1 written to a
        // 16-bit field comes back as 65535.
        int32_t value = MSG_ReadBits(msg, field.bits);
        SetWord(to, field.offset, uint32_t(value));
        if (trace) text += Str::Format("%s:%i ", field.name, value);
    }
    // Fields past the count were unchanged and are taken from the base. Unlike the no-change case
    // above, which copies the whole struct, this path sets only the table's fields and the number.
    for (int i = lc; i < ENTITY_FIELD_COUNT; i++) {
        SetWord(to, fields[i].offset, WordAt(from, fields[i].offset));
    }
    if (trace) {
        text += Str::Format(" (%i bits)\n", StreamBits(msg) - startBit);
        Log::Notice("%s", text);
    }
}

void MSG_WriteDeltaPlayerstate(msg_t* msg, psTableSide_t side, const playerState_t* from, const playerState_t* to) {
    PlayerStateTable& table = Table(side);
    if (!table.installed) Sys::ThrowDropError("no netcode table");
    static const playerState_t zero = {};
    if (!from) from = &zero;
    bool trace = TracePlayerStates();
    int startBit = StreamBits(msg);
    std::string text;
    if (trace) text = Str::Format("W|%3i: playerstate ", msg->length);

    int lc = 0;
    int count = int(table.fields.size());
    for (int i = 0; i < count; i++) {
        netField_t& field = table.fields[i];
        bool changed = field.bits == NETF_ARRAY
                           ? std::memcmp(reinterpret_cast<const uint8_t*>(from) + field.offset,
                                         reinterpret_cast<const uint8_t*>(to) + field.offset, 64) != 0
                           : WordAt(from, field.offset) != WordAt(to, field.offset);
        if (changed) {
            field.changeCount++;
            lc = i + 1;
        }
    }
    // Sent even when it is 0: a player state has no number, removal bit or no-change bit, so an
    // unchanged one is just this count.
    MSG_WriteBits(msg, lc, 8);

    for (int i = 0; i < lc; i++) {
        const netField_t& field = table.fields[i];
        if (field.bits == NETF_ARRAY) {
            // Bit k stands for element k: changes in elements 0 and 5 give a mask of 33, and two
            // values follow. A mask of 0 occurs when the row is unchanged but a later one is not.
            int mask = 0;
            for (int k = 0; k < 16; k++) {
                if (WordAt(from, field.offset + 4 * k) != WordAt(to, field.offset + 4 * k)) mask |= 1 << k;
            }
            if (!mask) {
                WriteBit(msg, 0);
                continue;
            }
            WriteBit(msg, 1);
            MSG_WriteBits(msg, mask, 16);
            for (int k = 0; k < 16; k++) {
                // Each element is cut to 16 bits and sign-extended by the reader, so it must lie
                // in -32768..32767. 40000 would come back as -25536.
                if (mask & (1 << k)) MSG_WriteBits(msg, int32_t(WordAt(to, field.offset + 4 * k)), 16);
            }
            continue;
        }
        uint32_t word = WordAt(to, field.offset);
        if (WordAt(from, field.offset) == word) {
            WriteBit(msg, 0);
            continue;
        }
        WriteBit(msg, 1);
        // There is no short form for zero here, unlike in entities. The sign of the width does not
        // alter the bits written; it matters only to the reader, which sign-extends for a negative
        // one.
        if (field.bits != 0) {
            MSG_WriteBits(msg, int32_t(word), field.bits);
            continue;
        }
        int truncated;
        // No zero form here either: 0.0 is sent as the small value 4096. NaN fails the test and
        // goes as its raw 32 bits, so it survives, unlike in entity states.
        if (FitsSmallFloat(AsFloat(word), truncated)) {
            WriteBit(msg, 0);
            MSG_WriteBits(msg, truncated + FLOAT_INT_BIAS, FLOAT_INT_BITS);
        } else {
            WriteBit(msg, 1);
            MSG_WriteBits(msg, int32_t(word), 32);
        }
    }
    if (trace) {
        text += Str::Format(" (%i bits)\n", StreamBits(msg) - startBit);
        Log::Notice("%s", text);
    }
}

void MSG_ReadDeltaPlayerstate(msg_t* msg, psTableSide_t side, const playerState_t* from, playerState_t* to) {
    const PlayerStateTable& table = Table(side);
    if (!table.installed) Sys::ThrowDropError("no netcode table");
    if (from) {
        // Starting from a full copy of the base lets the loop below skip unchanged fields and stop
        // at the count. memmove permits from and to to be the same object.
        std::memmove(to, from, table.size);
    } else {
        std::memset(to, 0, table.size);
    }
    // Clears what lies behind the table's part of the state, so no stale bytes remain there. This
    // needs a table size no larger than playerState_t, or the subtraction would wrap.
    std::memset(reinterpret_cast<uint8_t*>(to) + table.size, 0, sizeof(*to) - table.size);

    int shownet = NetSeam::ShowNet();
    bool trace = TracePlayerStates();
    int startBit = StreamBits(msg);
    std::string text;
    if (trace) text = Str::Format("%3i: playerstate ", msg->readOffset);

    int lc = MSG_ReadBits(msg, 8);
    if (msg->readOffset > msg->length || lc > int(table.fields.size())) {
        Sys::ThrowDropError("invalid playerState field count");
    }
    for (int i = 0; i < lc; i++) {
        const netField_t& field = table.fields[i];
        if (!ReadBit(msg)) continue;
        if (field.bits == NETF_ARRAY) {
            int mask = MSG_ReadBits(msg, 16);
            // When the data ends inside the mask, all 16 elements are read. MSG_ReadShort then
            // returns -1 for each, so the whole array becomes -1.
            if (msg->readOffset > msg->length) mask = 0xFFFF;
            if (trace && shownet == 4) text += Str::Format("%s ", field.name);
            for (int k = 0; k < 16; k++) {
                if (!(mask & (1 << k))) continue;
                int32_t value = MSG_ReadShort(msg);
                SetWord(to, field.offset + 4 * k, uint32_t(value));
            }
            continue;
        }
        if (field.bits != 0) {
            int32_t value = MSG_ReadBits(msg, field.bits);
            SetWord(to, field.offset, uint32_t(value));
            if (trace) text += Str::Format("%s:%i ", field.name, value);
            continue;
        }
        if (ReadBit(msg)) {
            uint32_t word = uint32_t(MSG_ReadBits(msg, 32));
            SetWord(to, field.offset, word);
            if (trace) text += Str::Format("%s:%f ", field.name, double(AsFloat(word)));
        } else {
            int truncated = MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
            SetWord(to, field.offset, FloatWord(float(truncated)));
            if (trace) text += Str::Format("%s:%i ", field.name, truncated);
        }
    }
    if (trace) {
        text += Str::Format(" (%i bits)\n", StreamBits(msg) - startBit);
        Log::Notice("%s", text);
    }
}

void MSG_InstallPlayerStateTable(psTableSide_t side, std::vector<netField_t> table, int size) {
    // Fields are read as 4-byte words, hence a size in multiples of 4.
    bool bad = size % 4 != 0 || size < MIN_PLAYERSTATE_SIZE || size > MAX_PLAYERSTATE_SIZE;
    // The field count travels in 8 bits.
    if (table.size() > 255) bad = true;
    for (const netField_t& field : table) {
        if (bad) break;
        // The array width is tested before the ordinary range, which would reject 99. An array
        // needs 64 bytes: at offset 400 the size must be at least 464. For a single word, offset <
        // size is enough, since both are multiples of 4.
        if (field.offset < 0 || field.offset % 4 != 0) {
            bad = true;
        } else if (field.bits == NETF_ARRAY) {
            bad = field.offset + 64 > size;
        } else {
            bad = field.bits < -31 || field.bits > 32 || field.offset >= size;
        }
    }
    // Thrown before the side's table is touched, so a rejected table leaves the earlier one in
    // use.
    if (bad) Sys::ThrowDropError("bad playerstate netcode table");
    for (netField_t& field : table) field.changeCount = 0;
    PlayerStateTable& installed = Table(side);
    installed.fields = std::move(table);
    installed.size = size;
    installed.installed = true;
}

void MSG_ClearPlayerStateTable(psTableSide_t side) {
    // Also resets the installed flag, so coding a player state for this side drops until a new
    // table is installed.
    Table(side) = PlayerStateTable();
}

namespace {

void ReportFields(const std::vector<netField_t>& fields, const char* title, const char* header, const char* line) {
    // Sorts indices rather than the fields themselves, because the table's order is the wire
    // order. The stable sort keeps fields with equal counts in table order.
    std::vector<size_t> order(fields.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return fields[a].changeCount > fields[b].changeCount; });
    Log::Notice("%s", title);
    Log::Notice("%s", header);
    for (size_t i : order) Log::Notice(line, fields[i].name, fields[i].bits);
    Log::Notice("};\n");
}

} // namespace

void MSG_ReportChangeVectors(psTableSide_t side) {
    // The entity counts are shared by the whole process; side selects only the player-state table.
    ReportFields(EntityFields(), "Entitystate fields in order of priority\n", "netField_t entityStateFields[] = {\n",
                 "{ NETF (%s), %i },\n");
    ReportFields(Table(side).fields, "Playerstate fields in order of priority\n",
                 "netField_t playerStateFields[] = {\n", "{ PSF(%s), %i },\n");
}

// Static-Huffman bit messages against zlib on snapshot-like payloads, and
// delta coding of 1,024 entity states.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/network/msg.h"

namespace {

// Registered first, so its one iteration is the build itself.
void StaticTreeBuild(benchmark::State& state) {
    for (auto _ : state) MSG_InitHuffman();
}
// Left to itself, the library repeats the loop until a minimum time is filled, which would average
// later calls in with the first.
BENCHMARK(StaticTreeBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

// Entity records as a server holds them: small integers, zeros, positions and times.
std::vector<entityState_t> MakeEntities(uint32_t seed) {
    // With a fixed seed, every benchmark in a build sees the same records. Adding, removing or
    // reordering a draw shifts all the values after it, and with them the sizes and ratios
    // reported.
    std::mt19937 rng(seed);
    std::vector<entityState_t> entities(MAX_GENTITIES);
    for (int i = 0; i < MAX_GENTITIES; i++) {
        entityState_t& e = entities[i];
        e = {};
        // The number equals the index, and DeltaSet and DeltaDecodeEntities both use it to find an
        // entity's old state.
        e.number = i;
        e.eType = int(rng() % 12);
        e.eFlags = rng() % 4 == 0 ? int(rng() % 0x1000) : 0;
        e.pos.trType = int(rng() % 5);
        e.pos.trTime = 100000 + int(rng() % 5000);
        for (int k = 0; k < 3; k++) {
            // About half the coordinates are whole numbers and the rest carry thousandths: draws
            // of 5000, 1 and 250 give 1000, while 5000, 0 and 250 give 1000.25.
            e.pos.trBase[k] = float(int(rng() % 8000) - 4000) + (rng() % 2 ? 0.0f : float(rng() % 1000) / 1000.0f);
            e.pos.trDelta[k] = rng() % 3 == 0 ? float(int(rng() % 600) - 300) : 0.0f;
            e.origin[k] = e.pos.trBase[k];
            e.angles[k] = k == 1 ? float(rng() % 360) : 0.0f;
        }
        e.apos.trType = 1;
        e.groundEntityNum = rng() % 2 ? ENTITYNUM_NONE : int(rng() % 64);
        e.modelindex = int(rng() % 200);
        e.clientNum = int(rng() % 64);
        e.frame = int(rng() % 40);
        e.solid = rng() % 2 ? int(rng() % 0x10000) : 0;
        e.weapon = int(rng() % 16);
        e.legsAnim = int(rng() % 300);
        e.torsoAnim = int(rng() % 300);
    }
    return entities;
}

// Payloads of the given size made of those records.
std::vector<uint8_t> SnapshotPayload(size_t size) {
    // Built on the first call and shared by later ones, so all payloads are prefixes of the same
    // byte sequence.
    static const std::vector<entityState_t> entities = MakeEntities(1);
    std::vector<uint8_t> out(size);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(entities.data());
    size_t total = entities.size() * sizeof(entityState_t);
    // The index wraps, so a size beyond the records' total repeats them from the first byte
    // instead of reading past the end.
    for (size_t i = 0; i < size; i++) out[i] = bytes[i % total];
    return out;
}

constexpr size_t PACKET = 1400;
constexpr size_t LARGE = 24000;

void HuffmanEncode(benchmark::State& state) {
    std::vector<uint8_t> payload = SnapshotPayload(size_t(state.range(0)));
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    for (auto _ : state) {
        // Starting the message again on each pass keeps the output from piling up in the buffer,
        // so msg.length after the loop is the size of one encoded payload.
        MSG_Init(&msg, buffer.data());
        MSG_WriteData(&msg, payload.data(), int(payload.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
    // Encoded size over original, as in ZlibDeflate, so lower is better: 700 bytes for a payload
    // of 1,400 would give 0.5.
    state.counters["ratio"] = double(msg.length) / double(payload.size());
}
BENCHMARK(HuffmanEncode)->Arg(PACKET)->Arg(LARGE);

// A payload written once into a message, to be read back into out.
struct EncodedPayload {
    std::vector<uint8_t> payload, buffer, out;
    msg_t msg;
    // Members are initialised in the order they are declared, so payload has to stay ahead of out,
    // which takes its size from it.
    explicit EncodedPayload(size_t size) : payload(SnapshotPayload(size)), buffer(MAX_MSGLEN), out(payload.size()) {
        MSG_Init(&msg, buffer.data());
        MSG_WriteData(&msg, payload.data(), int(payload.size()));
    }
    // Called after the timed loop, so the comparison costs nothing in the result. Each pass
    // overwrites out, so it is the last decode that gets checked.
    void Finish(benchmark::State& state) const {
        if (out != payload) state.SkipWithError("decoded payload differs");
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
    }
};

void HuffmanDecode(benchmark::State& state) {
    EncodedPayload p(size_t(state.range(0)));
    for (auto _ : state) {
        // Both the byte and the bit position go back to zero, so every pass decodes the same
        // message without encoding it again.
        p.msg.readOffset = p.msg.bitPos = 0;
        MSG_ReadData(&p.msg, p.out.data(), int(p.out.size()));
        benchmark::DoNotOptimize(p.out.data());
    }
    p.Finish(state);
}
BENCHMARK(HuffmanDecode)->Arg(PACKET)->Arg(LARGE);

// How message parsers read: one byte per call.
void HuffmanDecodeByteCalls(benchmark::State& state) {
    EncodedPayload p(size_t(state.range(0)));
    for (auto _ : state) {
        p.msg.readOffset = p.msg.bitPos = 0;
        for (uint8_t& b : p.out) b = uint8_t(MSG_ReadByte(&p.msg));
        benchmark::DoNotOptimize(p.out.data());
    }
    p.Finish(state);
}
BENCHMARK(HuffmanDecodeByteCalls)->Arg(PACKET)->Arg(LARGE);

// zlib with reused streams, so no allocation per packet either; level as argument 1.
void ZlibDeflate(benchmark::State& state) {
    std::vector<uint8_t> payload = SnapshotPayload(size_t(state.range(0)));
    // compressBound is the worst case for this input size, which lets a single deflate call with
    // Z_FINISH complete the stream.
    std::vector<uint8_t> out(compressBound(uLong(payload.size())));
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream z = {};
    deflateInit(&z, int(state.range(1)));
    size_t produced = 0;
    for (auto _ : state) {
        // The reset keeps the allocated state and the level but clears total_out, so produced
        // counts one pass. The pointers and counts below must be set again because deflate
        // advances them.
        deflateReset(&z);
        z.next_in = payload.data();
        z.avail_in = uInt(payload.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
        produced = z.total_out;
        benchmark::DoNotOptimize(out.data());
    }
    deflateEnd(&z);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
    state.counters["ratio"] = double(produced) / double(payload.size());
}
BENCHMARK(ZlibDeflate)->Args({PACKET, 1})->Args({PACKET, 6})->Args({LARGE, 1})->Args({LARGE, 6});

void ZlibInflate(benchmark::State& state) {
    std::vector<uint8_t> payload = SnapshotPayload(size_t(state.range(0)));
    std::vector<uint8_t> packed(compressBound(uLong(payload.size())));
    // Goes in as the capacity of packed and comes back as the compressed length, which is what the
    // loop feeds to inflate.
    uLongf packedSize = uLongf(packed.size());
    compress2(packed.data(), &packedSize, payload.data(), uLong(payload.size()), int(state.range(1)));
    std::vector<uint8_t> out(payload.size());
    z_stream z = {};
    inflateInit(&z);
    for (auto _ : state) {
        inflateReset(&z);
        z.next_in = packed.data();
        z.avail_in = uInt(packedSize);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // The output buffer is exactly the payload's size, and Z_STREAM_END also means that zlib's
        // checksum of the data matched.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    if (out != payload) state.SkipWithError("inflated payload differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
}
BENCHMARK(ZlibInflate)->Args({PACKET, 1})->Args({PACKET, 6})->Args({LARGE, 1})->Args({LARGE, 6});

// 1,024 entities against their previous states, a few fields changed each.
struct DeltaSet {
    std::vector<entityState_t> from, to;
    DeltaSet() : from(MakeEntities(2)), to(from) {
        std::mt19937 rng(3);
        const std::vector<netField_t>& fields = MSG_EntityStateFields();
        for (entityState_t& e : to) {
            // One to four draws; the same field can come up twice, so fewer fields may end up
            // different.
            int changes = 1 + int(rng() % 4);
            for (int c = 0; c < changes; c++) {
                const netField_t& f = fields[rng() % fields.size()];
                uint32_t word;
                // Zero bits marks a float field: its word is the bit pattern of a value from -4000
                // to 3999.875, in steps of an eighth.
                if (f.bits == 0) {
                    float v = float(int(rng() % 8000) - 4000) + float(rng() % 8) / 8.0f;
                    std::memcpy(&word, &v, 4);
                } else {
                    // Keeps the value within the field's width: 10 bits gives the mask 1023. A
                    // width of 32 is handled apart because shifting a 32-bit value by 32 is
                    // undefined.
                    word = f.bits == 32 ? uint32_t(rng()) : uint32_t(rng()) & ((1u << f.bits) - 1);
                }
                std::memcpy(reinterpret_cast<uint8_t*>(&e) + f.offset, &word, 4);
            }
            // Every entity is sent, so the reader can go in order.
            if (std::memcmp(&e, &from[e.number], sizeof(e)) == 0) e.time++;
        }
    }
};

void DeltaEncodeEntities(benchmark::State& state) {
    DeltaSet set;
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    for (auto _ : state) {
        MSG_Init(&msg, buffer.data());
        for (int i = 0; i < MAX_GENTITIES; i++) MSG_WriteDeltaEntity(&msg, &set.from[i], &set.to[i], false);
        benchmark::DoNotOptimize(buffer.data());
    }
    // The whole set has to fit in one message of MAX_MSGLEN bytes, or the timing and the byte
    // count would not stand for all the entities.
    if (msg.overflowed) state.SkipWithError("message overflowed");
    state.SetItemsProcessed(int64_t(state.iterations()) * MAX_GENTITIES);
    state.counters["bytes"] = double(msg.length);
}
BENCHMARK(DeltaEncodeEntities);

void DeltaDecodeEntities(benchmark::State& state) {
    DeltaSet set;
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    for (int i = 0; i < MAX_GENTITIES; i++) MSG_WriteDeltaEntity(&msg, &set.from[i], &set.to[i], false);
    std::vector<entityState_t> out(MAX_GENTITIES);
    for (auto _ : state) {
        msg.readOffset = msg.bitPos = 0;
        for (int i = 0; i < MAX_GENTITIES; i++) {
            // The entity number comes ahead of its delta and is read here first, since it selects
            // the old state that the delta is applied to.
            int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
            MSG_ReadDeltaEntity(&msg, &set.from[number], &out[number], number);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Comparing bytes holds floats to their exact bit patterns, so even 0 and -0 would count as
    // different.
    if (std::memcmp(out.data(), set.to.data(), out.size() * sizeof(entityState_t)) != 0) {
        state.SkipWithError("decoded states differ");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * MAX_GENTITIES);
}
BENCHMARK(DeltaDecodeEntities);


} // namespace

BENCHMARK_MAIN();

// The game-module wire format against bytes written out by hand, and the
// receive path's refusals of malformed datagrams.
#include "common/IPCChannel.h"
#include "common/IPCCommonCalls.h"
#include "common/SerializeSkeleton.h"
#include "support/OpenFds.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

using TestSupport::CountOpenFds;

// Turns a thrown IPC::Error into its text, and success into a fixed string, so that tables of
// cases can list both outcomes in one column. Exceptions of other types pass through and fail the
// test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (IPC::Error& e) {
        return e.what();
    }
    return "(no error)";
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}
// The four bytes that open a datagram. Packets built by hand below start with them unless the case
// is about a bad header.
const Bytes MAGIC = {0x01, 0xDE, 0xC0, 0xD3};

template <typename T>
Bytes Encode(const T& value) {
    IPC::Writer w;
    w.Write<T>(value);
    return w.GetData();
}

// Reads one value and then insists that nothing is left, so a reader that consumes too few bytes
// throws here instead of returning a plausible value.
template <typename T>
T Decode(const Bytes& bytes) {
    IPC::Reader r;
    r.Data() = bytes;
    T value = r.Read<T>();
    r.CheckEnd();
    return value;
}

// Raw packets on a socket pair, with descriptors.
struct Pair {
    Pair() {
        auto p = IPC::Socket::CreatePair();
        a = std::move(p.first);
        b = std::move(p.second);
    }
    void SendRaw(const Bytes& bytes, const std::vector<int>& fds = {}) const {
        // iovec has no const variant, but sendmsg() only reads the buffer, so casting the const
        // away is harmless.
        iovec iov = {const_cast<uint8_t*>(bytes.data()), bytes.size()};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // The buffer is sized with CMSG_SPACE, which includes padding, while cmsg_len below takes
        // CMSG_LEN, which does not. Mixing them up would give the kernel a wrong descriptor count.
        // With no descriptors, the control fields stay zero.
        std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
        if (!fds.empty()) {
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        // The socket keeps packet boundaries, so the whole packet must go out in one call. A
        // shorter count would mean a different datagram from the one the test describes.
        ASSERT_EQ(sendmsg(a.GetFD(), &msg, 0), static_cast<ssize_t>(bytes.size())) << strerror(errno);
    }
    // One packet as received, and how many descriptors came with it (closed).
    Bytes RecvRaw(int* numFds = nullptr) const {
        Bytes buf(200000);
        iovec iov = {buf.data(), buf.size()};
        // Room for 16 descriptors, twice the 8 that the fragment test expects at most, so a sender
        // that packs too many shows up in the count.
        char control[CMSG_SPACE(sizeof(int) * 16)];
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(b.GetFD(), &msg, 0);
        EXPECT_GE(n, 0);
        int count = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            // The length covers the control header as well, so that is taken off first. With 8
            // descriptors, 32 bytes remain and k is 8.
            size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < k; i++) {
                int fd;
                // Copied out bytewise because CMSG_DATA promises no alignment for an int.
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                close(fd);
                count++;
            }
        }
        if (numFds) *numFds = count;
        // A failed receive gives -1, which would become a huge size if cast, so it is turned into
        // an empty packet.
        buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return buf;
    }
    IPC::Socket a, b;
};

// Numbers are little-endian, and texts and containers start with a 32-bit count. Texts carry no
// terminator: "hi" is 2, 0, 0, 0 and two letters. Pairs and tuples are just their members in turn,
// without padding or count.
TEST(IPCEncoding, ValuesMatchTheWireFormat) {
    EXPECT_EQ(Encode<int32_t>(-2), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Encode<uint32_t>(0x01020304), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(Encode<float>(1.0f), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(Encode<int64_t>(-1), Bytes(8, 0xFF));
    EXPECT_EQ(Encode<uint64_t>(0x0102030405060708), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(Encode<bool>(true), (Bytes{1}));
    EXPECT_EQ(Encode<bool>(false), (Bytes{0}));
    EXPECT_EQ(Encode<std::string>("hi"), (Bytes{2, 0, 0, 0, 'h', 'i'}));
    EXPECT_EQ(Encode<std::string>(""), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Encode(std::vector<int32_t>{1, -1}), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Encode(std::vector<uint8_t>{9, 8}), (Bytes{2, 0, 0, 0, 9, 8}));
    EXPECT_EQ(Encode(std::vector<std::string>{"a", ""}), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0}));
    // std::vector<bool> packs its elements in memory, but each one takes a whole byte on the wire.
    EXPECT_EQ(Encode(std::vector<bool>{true, false}), (Bytes{2, 0, 0, 0, 1, 0}));
    EXPECT_EQ(Encode(std::make_pair(std::string("k"), int32_t(5))), (Bytes{1, 0, 0, 0, 'k', 5, 0, 0, 0}));
    EXPECT_EQ(Encode(std::make_tuple(true, uint32_t(7), std::string("x"))),
              (Bytes{1, 7, 0, 0, 0, 1, 0, 0, 0, 'x'}));
    EXPECT_EQ(Encode(Util::optional<int32_t>(3)), (Bytes{1, 3, 0, 0, 0}));
    EXPECT_EQ(Encode(Util::optional<int32_t>()), (Bytes{0}));
    // The initializer lists "b" first, yet "a" is written first: a std::map is walked in key
    // order, which makes the bytes predictable. The unordered map is only tested by a round trip
    // for that reason.
    EXPECT_EQ(Encode(std::map<std::string, int32_t>{{"b", 2}, {"a", 1}}),
              (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 1, 0, 0, 0, 'b', 2, 0, 0, 0}));
    // A plain struct goes out as its memory image. The int16_t and two bytes make 4 bytes with no
    // padding, so the expected bytes are fully determined.
    struct Rec {
        int16_t a;
        uint8_t b[2];
    };
    EXPECT_EQ(Encode(Rec{-1, {5, 6}}), (Bytes{0xFF, 0xFF, 5, 6}));
    // The reply to a completion request: a vector of pairs.
    std::vector<std::pair<std::string, std::string>> candidates = {{"ab", "d"}};
    EXPECT_EQ(Encode(candidates), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 1, 0, 0, 0, 'd'}));
}

// Checks that reading undoes writing, including an empty inner vector and containers whose element
// order is not fixed.
TEST(IPCEncoding, ValuesRoundTrip) {
    EXPECT_EQ(Decode<std::string>(Encode<std::string>("text")), "text");
    auto v = std::vector<std::vector<int32_t>>{{1}, {}, {2, 3}};
    EXPECT_EQ(Decode<decltype(v)>(Encode(v)), v);
    auto m = std::unordered_map<int32_t, std::string>{{1, "one"}, {2, "two"}};
    EXPECT_EQ(Decode<decltype(m)>(Encode(m)), m);
    auto o = Decode<Util::optional<std::string>>(Encode(Util::optional<std::string>("s")));
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(*o, "s");
    EXPECT_FALSE(Decode<std::optional<int32_t>>(Bytes{0}).has_value());
    // A bool is read as its lowest bit.
    EXPECT_TRUE(Decode<bool>(Bytes{3}));
    // Only the lowest bit counts: 3 is binary 11 and reads as true, 2 is binary 10 and reads as
    // false, although it is not zero.
    EXPECT_FALSE(Decode<bool>(Bytes{2}));
}

// Twelve floats of 4 bytes give 48. The expected bytes and the limits in the skeleton tests are
// worked out from that size, so changing a field here changes them too.
struct Bone {
    float q[4], t[3], s, pad[4];
};
static_assert(sizeof(Bone) == 48, "a bone is 48 bytes");
struct Skeleton {
    int type;
    int numBones;
    float bounds[2][3];
    float scale;
    Bone bones[256];
};

// Compares the written skeleton with bytes laid out by hand: type, bone count, six bounds, scale,
// then only the bones in use. One bone is set, so 48 bytes of bones follow, not the whole array of
// 256.
TEST(IPCEncoding, Skeleton) {
    Skeleton s{};
    s.type = 2;
    s.numBones = 1;
    for (int i = 0; i < 6; i++) s.bounds[i / 3][i % 3] = static_cast<float>(i);
    s.scale = 0.5f;
    s.bones[0].q[0] = 1.0f;
    IPC::Writer w;
    IPC::SkeletonTraits<Skeleton>::Write(w, s);
    Bytes expected = {2, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 6; i++) {
        float f = static_cast<float>(i);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&f);
        expected.insert(expected.end(), p, p + 4);
    }
    // 0.5f is 00 00 00 3F and 1.0f is 00 00 80 3F. The 44 zeros are the rest of the single bone,
    // 48 bytes less its first float.
    Bytes tail = Cat({{0, 0, 0, 0x3F}, {0, 0, 0x80, 0x3F}, Zeros(44)});
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(w.GetData(), expected);

    IPC::Reader r;
    r.Data() = w.GetData();
    Skeleton back = IPC::SkeletonTraits<Skeleton>::Read(r);
    EXPECT_EQ(back.numBones, 1);
    EXPECT_EQ(back.bounds[1][2], 5.0f);
    EXPECT_EQ(back.bones[0].q[0], 1.0f);
}

// Two limits meet here, and the size check comes first. 89478485 bones of 48 bytes are 4294967280
// bytes, which still fits 32 bits, so the bone limit refuses them. One bone more makes 4294967328,
// beyond 2^32, and gives the size error instead.
TEST(IPCEncoding, SkeletonBoneCountLimits) {
    struct Case {
        uint32_t bones;
        const char* error;
    } cases[] = {
        {256, "(no error)"},
        {257, "IPC: Too many bones for refSkeleton_t: 257"},
        {89478485, "IPC: Too many bones for refSkeleton_t: 89478485"},
        {89478486, "IPC: Size out of range in message"},
    };
    for (const Case& c : cases) {
        IPC::Writer w;
        w.Write<uint32_t>(0);
        w.Write<uint32_t>(c.bones);
        // Six floats of bounds and one of scale, so the reader gets past the fixed part and the
        // outcome depends on the bone count alone.
        for (int i = 0; i < 7; i++) w.Write<float>(0);
        // Bone data is written only for a count within the limit. Larger counts must be refused
        // before any bones are read, so leaving them out must not change the error.
        if (c.bones <= 256) w.WriteData(Zeros(48 * c.bones).data(), 48 * c.bones);
        IPC::Reader r;
        r.Data() = w.GetData();
        EXPECT_EQ(ErrorOf([&] { IPC::SkeletonTraits<Skeleton>::Read(r); }), c.error) << c.bones;
    }
}

// Feeds the reader damaged bytes and compares the exact error. A count of 0x40000000 four-byte
// integers is 2^32 bytes and fails the size check. A count of 0x00FFFFFF texts passes that check
// and has to fail because the data ends, not by reserving memory for the claimed count.
TEST(IPCReader, RefusesShortAndOverlongMessages) {
    struct Case {
        const char* what;
        Bytes data;
        std::function<void(IPC::Reader&)> read;
        const char* error;
    } cases[] = {
        {"short int", {1, 2, 3}, [](IPC::Reader& r) { r.Read<int32_t>(); }, "IPC: Unexpected end of message"},
        {"text longer than the data", {5, 0, 0, 0, 'a'}, [](IPC::Reader& r) { r.ReadString(); },
         "IPC: Unexpected end of message"},
        {"vector bytes missing", {3, 0, 0, 0, 1, 0, 0, 0}, [](IPC::Reader& r) { r.Read<std::vector<int32_t>>(); },
         "IPC: Unexpected end of message"},
        {"vector count times size beyond 32 bits", {0, 0, 0, 0x40},
         [](IPC::Reader& r) { r.Read<std::vector<int32_t>>(); }, "IPC: Size out of range in message"},
        {"huge count of texts", {0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0},
         [](IPC::Reader& r) { r.Read<std::vector<std::string>>(); }, "IPC: Unexpected end of message"},
        {"texts beyond 32 bits of memory", {0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0},
         [](IPC::Reader& r) { r.Read<std::vector<std::string>>(); }, "IPC: Size out of range in message"},
        {"huge map", {0xFF, 0xFF, 0xFF, 0x00}, [](IPC::Reader& r) { r.Read<std::map<int32_t, int32_t>>(); },
         "IPC: Unexpected end of message"},
        {"one extra byte", {1, 0, 0, 0, 9},
         [](IPC::Reader& r) {
             // The integer takes four of the five bytes, and CheckEnd() then finds the 9 left
             // over.
             r.Read<int32_t>();
             r.CheckEnd();
         },
         "Reader: Unread bytes at end of message"},
        {"handle when none is left", {}, [](IPC::Reader& r) { r.GetHandle(); }, "Reader: Unexpected end of message"},
        {"shared memory when none is left", {}, [](IPC::Reader& r) { r.Read<IPC::SharedMemory>(); },
         "Reader: Unexpected end of message"},
        {"optional handle present but missing", {1}, [](IPC::Reader& r) { r.Read<Util::optional<IPC::FileDesc>>(); },
         "Reader: Unexpected end of message"},
    };
    for (const Case& c : cases) {
        IPC::Reader r;
        r.Data() = c.data;
        EXPECT_EQ(ErrorOf([&] { c.read(r); }), c.error) << c.what;
    }
}

// A handle belongs to the reader until it is read, and then to the object returned. Counting open
// descriptors shows whether one was leaked.
TEST(IPCReader, UnreadHandlesAndHandleOwnership) {
    int before = CountOpenFds();
    {
        IPC::Reader r;
        r.Handles().push_back({dup(0), IPC::DESC_PLAIN, 0});
        r.Handles().push_back({dup(0), IPC::DESC_PLAIN, 0});
        // CheckEnd() only reports the leftover handles and does not drop them, so the read after
        // it still succeeds.
        EXPECT_EQ(ErrorOf([&] { r.CheckEnd(); }), "Reader: Unread handles at end of message");
        IPC::FileDesc taken = r.Read<IPC::FileDesc>();
        EXPECT_TRUE(taken.IsValid());
        // The reader closes the other one, the FileDesc its own.
    }
    EXPECT_EQ(CountOpenFds(), before);

    IPC::Reader r;
    r.Handles().push_back({dup(0), IPC::DESC_PLAIN, 0});
    EXPECT_EQ(ErrorOf([&] { r.Read<IPC::SharedMemory>(); }), "IPC: Wrong descriptor kind in message: 13");
    // The reader is still alive here, so the count matches only if the refused read has already
    // closed the descriptor.
    EXPECT_EQ(CountOpenFds(), before);
}

// The largest size that fits is UINT32_MAX, and 2^32 is the first one refused. The argument is 64
// bits wide, so an overlong size is seen and not cut to 0.
TEST(IPCWriter, SizeLimit) {
    IPC::Writer w;
    EXPECT_EQ(ErrorOf([&] { w.WriteSize(uint64_t(1) << 32); }), "IPC: Size out of range in message");
    EXPECT_EQ(ErrorOf([&] { w.WriteSize(UINT32_MAX); }), "(no error)");
}

// A message is its id followed by its arguments without separators. The id is a little-endian
// 32-bit number with the first part in the upper half, so 3, 0, 3, 0 means Id(3, 3). In the same
// way 1000, or 0x3E8, becomes E8 03 00 00.
TEST(IPCEncoding, CommonCallsAsWritten) {
    EXPECT_EQ(IPC::MakeMsg<IPC::AddCommandMsg>(std::string("a"), std::string("b")).GetData(),
              (Bytes{0, 0, 3, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b'}));
    EXPECT_EQ(IPC::MakeMsg<IPC::RegisterCvarMsg>(std::string("c"), std::string(""), 0x40, std::string("1")).GetData(),
              (Bytes{0, 0, 4, 0, 1, 0, 0, 0, 'c', 0, 0, 0, 0, 0x40, 0, 0, 0, 1, 0, 0, 0, '1'}));
    EXPECT_EQ(IPC::MakeMsg<IPC::EnvExecuteAfterMsg>(std::string("x"), true).GetData(),
              (Bytes{3, 0, 3, 0, 1, 0, 0, 0, 'x', 1}));
    EXPECT_EQ(IPC::MakeMsg<IPC::DispatchLogEventMsg>(std::string("t"), 4).GetData(),
              (Bytes{0, 0, 5, 0, 1, 0, 0, 0, 't', 4, 0, 0, 0}));
    EXPECT_EQ(IPC::MakeMsg<IPC::CreateSharedMemoryMsg>(1u).GetData(), (Bytes{0, 0, 2, 0, 1, 0, 0, 0}));
    EXPECT_EQ(IPC::MakeMsg<IPC::StaticInitMsg>(1000).GetData(), (Bytes{0, 0, 0, 0, 0xE8, 3, 0, 0}));
    EXPECT_EQ(IPC::MakeMsg<IPC::CompleteCommandMsg>(1, std::string("a"), std::string("")).GetData(),
              (Bytes{1, 0, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0}));
}

// Pins the datagram layout: magic, 32-bit block length, eight zero bytes, the descriptor block,
// one flag byte, then the data. Without handles the block is empty and its length is 0.
TEST(IPCDatagram, HeaderBlockAndFlagBytes) {
    const uint8_t data[] = {0x00, 0x00, 0x03, 0x00};
    EXPECT_EQ(IPC::EncodeDatagram(nullptr, 0, false, data, 4),
              Cat({MAGIC, Zeros(4), Zeros(8), {0}, {0x00, 0x00, 0x03, 0x00}}));

    // A shared memory entry takes 13 bytes: tag 7, four flag bytes and a 64-bit size. 0x10000 puts
    // a 1 in the third size byte. With the end mark 0xFF that makes 14 bytes, padded with zeros to
    // 16.
    IPC::HandleRecord shm = {5, IPC::DESC_SHARED_MEMORY, 0x10000};
    EXPECT_EQ(IPC::EncodeDatagram(&shm, 1, true, nullptr, 0),
              Cat({MAGIC, {16, 0, 0, 0}, Zeros(8), {7, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0, 0}, {1}}));

    IPC::HandleRecord three[] = {shm, shm, shm};
    Bytes block3;
    // Three entries are 39 bytes. The end mark makes 40, and eight zeros bring the block to 48,
    // the next multiple of 16.
    for (int i = 0; i < 3; i++) block3 = Cat({block3, {7, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}});
    block3 = Cat({block3, {0xFF}, Zeros(8)});
    ASSERT_EQ(block3.size(), 48u);
    EXPECT_EQ(IPC::EncodeDatagram(three, 3, false, nullptr, 0), Cat({MAGIC, {48, 0, 0, 0}, Zeros(8), block3, {0}}));

    // Entries differ in length by kind: the host file has a tag, flags and a 32-bit mode, 9 bytes
    // in all, while the plain descriptor has only a tag and flags, 5 bytes. With the end mark that
    // is 15, so one zero fills the block to 16.
    IPC::HandleRecord mixed[] = {{5, IPC::DESC_HOST_FILE, 0x1A4}, {6, IPC::DESC_PLAIN, 0}};
    EXPECT_EQ(IPC::EncodeDatagram(mixed, 2, false, nullptr, 0),
              Cat({MAGIC, {16, 0, 0, 0}, Zeros(8), {2, 0, 0, 0, 0, 0xA4, 1, 0, 0, 13, 0, 0, 0, 0, 0xFF, 0}, {0}}));
}

// Checks how a message is split: at most 4096 data bytes and 8 descriptors in each datagram.
// Either limit alone forces another one, so ten bytes with nine handles need a second datagram
// that carries no data.
TEST(IPCSocket, FragmentsLongMessagesAndManyHandles) {
    struct Case {
        size_t dataLen;
        size_t handles;
        std::vector<std::pair<size_t, int>> packets; // data bytes and descriptors of each datagram
    } cases[] = {
        {4096, 0, {{4096, 0}}},
        {4097, 0, {{4096, 0}, {1, 0}}},
        {10, 9, {{10, 8}, {0, 1}}},
        {8192, 8, {{4096, 8}, {4096, 0}}},
    };
    for (const Case& c : cases) {
        Pair p;
        IPC::Writer w;
        Bytes data(c.dataLen);
        for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
        w.WriteData(data.data(), data.size());
        std::vector<IPC::FileDesc> fds;
        for (size_t i = 0; i < c.handles; i++) {
            fds.emplace_back(dup(0));
            w.Write(fds.back());
        }
        p.a.SendMsg(w);
        size_t offset = 0;
        for (size_t i = 0; i < c.packets.size(); i++) {
            int numFds;
            Bytes packet = p.RecvRaw(&numFds);
            size_t k = static_cast<size_t>(c.packets[i].second);
            // Each plain entry takes 5 bytes, plus one for the end mark, rounded up to a multiple
            // of 16. Adding 16 covers the mark and the rounding at once: 8 descriptors give 56,
            // cut down to 48, and 1 gives 21, cut down to 16. No descriptors means no block at
            // all.
            size_t d = k ? (k * 5 + 16) & ~size_t(15) : 0;
            ASSERT_EQ(packet.size(), 17 + d + c.packets[i].first) << c.dataLen << " packet " << i;
            EXPECT_EQ(numFds, c.packets[i].second);
            // This is the low byte of the block length. It is enough here, since a block in these
            // cases is at most 48 bytes.
            EXPECT_EQ(packet[4], d);
            bool last = i + 1 == c.packets.size();
            // The flag byte comes after the 16-byte header and the block. It is 1 while more
            // datagrams of the same message follow and 0 on the last one.
            EXPECT_EQ(packet[16 + d], last ? 0 : 1);
            EXPECT_TRUE(std::equal(packet.begin() + 17 + d, packet.end(), data.begin() + offset));
            offset += c.packets[i].first;
        }
        EXPECT_EQ(offset, c.dataLen);
    }
}

// Sends a message that needs several datagrams for its data and two for its handles, and checks
// that the receiver joins both streams in order. The data is 4 bytes of id, 4 of count and 20000
// of integers, which makes five datagrams.
TEST(IPCSocket, MessagesJoinAcrossDatagrams) {
    int before = CountOpenFds();
    {
        Pair p;
        IPC::Channel receiver{std::move(p.b)};
        IPC::Writer w;
        w.Write<uint32_t>(IPC::Id(3, 1));
        std::vector<int32_t> big(5000);
        for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<int32_t>(i);
        w.Write(big);
        std::vector<IPC::FileDesc> fds;
        for (int i = 0; i < 10; i++) {
            fds.emplace_back(dup(0));
            w.Write(fds.back());
        }
        p.a.SendMsg(w);
        auto msg = receiver.RecvMsg();
        EXPECT_EQ(msg.first, IPC::Id(3, 1));
        EXPECT_EQ(msg.second.Read<std::vector<int32_t>>(), big);
        // Reading the vector leaves the handles alone, as they are kept apart from the data. One
        // is taken below, and the reader closes the other nine at the end of the scope.
        EXPECT_EQ(msg.second.HandlesLeft(), 10u);
        IPC::FileDesc first = msg.second.Read<IPC::FileDesc>();
        // Received descriptors must be close-on-exec, or they would stay open in a program started
        // later by exec.
        EXPECT_NE(fcntl(first.GetFD(), F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(CountOpenFds(), before);
}

// A joined message is capped in bytes and in descriptors, so a peer that
// streams fragments without end cannot fill our memory or use up our
// descriptors; a message at the caps still arrives whole.
TEST(IPCChannel, JoinedMessageLimits) {
    struct Case {
        const char* what;
        size_t bytes;
        size_t handles;
        // Empty means that the message must arrive whole. The type is std::string because the
        // other texts are formatted from the limits, and so follow them when they change.
        std::string error;
    } cases[] = {
        {"bytes at the cap", IPC::MAX_JOINED_MESSAGE_SIZE, 0, ""},
        {"one byte more", IPC::MAX_JOINED_MESSAGE_SIZE + 1, 0,
         Str::Format("IPC: Message larger than %zu bytes", IPC::MAX_JOINED_MESSAGE_SIZE)},
        {"handles at the cap", 4, IPC::MAX_JOINED_MESSAGE_HANDLES, ""},
        {"one handle more", 4, IPC::MAX_JOINED_MESSAGE_HANDLES + 1,
         Str::Format("IPC: Message with more than %zu handles", IPC::MAX_JOINED_MESSAGE_HANDLES)},
    };
    int before = CountOpenFds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        IPC::Channel receiver{std::move(p.b)};
        // A single descriptor is sent over and over. Each arrival still opens a new one on the
        // receiving side, which is what the limit counts.
        IPC::FileDesc fd(dup(0));
        IPC::Writer w;
        std::vector<uint8_t> data(c.bytes, 0x5A);
        w.WriteData(data.data(), data.size());
        for (size_t i = 0; i < c.handles; i++) w.WriteHandle({fd.GetFD(), IPC::DESC_PLAIN, 0});
        // The sender stops when the receiver gives up and closes its end.
        std::thread sender([&] {
            // Sending happens on its own thread because a large message can fill the socket
            // buffer, and the send then blocks until someone reads. The exception is swallowed
            // since a send that fails is expected once the receiver closes.
            try {
                p.a.SendMsg(w);
            } catch (IPC::Error&) {
            }
        });
        std::string error;
        try {
            // RecvRawMsg() is used because the filler bytes are no message id, and the byte count
            // has to include all of them.
            IPC::Reader r = receiver.RecvRawMsg();
            EXPECT_EQ(r.BytesLeft(), c.bytes);
            EXPECT_EQ(r.HandlesLeft(), c.handles);
        } catch (IPC::Error& e) {
            error = e.what();
        }
        // This must come before join(): after a refusal the sender may be blocked on a full
        // socket, and only closing the receiving end makes its send fail and the thread finish.
        receiver.GetSocket().Close();
        sender.join();
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(CountOpenFds(), before);
}

// Each packet breaks one rule of the format. An empty packet cannot be told from a closed socket,
// since recvmsg() returns 0 for both. The block length 0xFFFFFFF0 plus the 17 fixed bytes would
// wrap to 1 in 32 bits, so a careless bounds check would accept it. The last two cases mark the
// exact limit: 17 + 131319 = 131336 bytes pass, and one more is reported as truncated.
TEST(IPCSocket, RefusesMalformedDatagrams) {
    Bytes shmEntry = {7, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        Bytes packet;
        int fds;
        const char* error;
    } cases[] = {
        {"empty packet", {}, 0, "IPC: Socket closed by remote end"},
        {"short header", Cat({MAGIC, Zeros(8)}), 0, "IPC: Message with invalid header"},
        {"header without flag byte", Cat({MAGIC, Zeros(12)}), 0, "IPC: Message with invalid header"},
        {"bad magic", Cat({{1, 2, 3, 4}, Zeros(13)}), 0, "IPC: Message with invalid header"},
        {"block beyond the packet", Cat({MAGIC, {16, 0, 0, 0}, Zeros(8), Zeros(16)}), 1,
         "IPC: Message with invalid header"},
        {"huge block length", Cat({MAGIC, {0xF0, 0xFF, 0xFF, 0xFF}, Zeros(8), Zeros(17)}), 0,
         "IPC: Message with invalid header"},
        {"unknown kind", Cat({MAGIC, {16, 0, 0, 0}, Zeros(8), {5}, Zeros(15), {0}}), 1,
         "IPC: Unrecognized descriptor tag in message: 05"},
        {"flags missing", Cat({MAGIC, {3, 0, 0, 0}, Zeros(8), {13, 0, 0}, {0}}), 1,
         "IPC: Descriptor flags missing from message"},
        {"size missing", Cat({MAGIC, {8, 0, 0, 0}, Zeros(8), {7, 0, 0, 0, 0, 1, 2, 3}, {0}}), 1,
         "IPC: Shared memory size missing from message"},
        {"mode missing", Cat({MAGIC, {6, 0, 0, 0}, Zeros(8), {2, 0, 0, 0, 0, 1}, {0}}), 1,
         "IPC: Host file mode missing from message"},
        {"bad second entry after a good one", Cat({MAGIC, {16, 0, 0, 0}, Zeros(8), shmEntry, {9, 0, 0}, {0}}), 2,
         "IPC: Unrecognized descriptor tag in message: 09"},
        {"too many descriptors", Cat({MAGIC, Zeros(12), {0}}), 9, "IPC: Recieved truncated message"},
        {"oversized datagram", Cat({MAGIC, Zeros(12), {0}, Zeros(131320)}), 0, "IPC: Recieved truncated message"},
        {"largest datagram", Cat({MAGIC, Zeros(12), {0}, Zeros(131319)}), 0, "(no error)"},
    };
    int before = CountOpenFds();
    for (const Case& c : cases) {
        Pair p;
        std::vector<int> fds;
        for (int i = 0; i < c.fds; i++) fds.push_back(open("/dev/null", O_RDONLY));
        p.SendRaw(c.packet, fds);
        // The packet in the socket holds its own references, so closing ours at once is fine and
        // leaves only the received copies to be counted.
        for (int fd : fds) close(fd);
        IPC::Reader r;
        EXPECT_EQ(ErrorOf([&] { p.b.RecvMsg(r); }), c.error) << c.what;
        // Nothing may be handed over from a refused packet, not even the good first entry that
        // comes before a bad one.
        EXPECT_EQ(r.Handles().size(), 0u) << c.what;
    }
    // The refused packets brought up to nine descriptors along, and this shows that the receive
    // path closed each one it got.
    EXPECT_EQ(CountOpenFds(), before);
}

TEST(IPCSocket, DescriptorBlockCornerCases) {
    int before = CountOpenFds();
    {
        // A block that begins with the end mark carries no handles; the
        // descriptor that came along anyway is closed.
        Pair p;
        int fd = open("/dev/null", O_RDONLY);
        p.SendRaw(Cat({MAGIC, {16, 0, 0, 0}, Zeros(8), {0xFF}, Zeros(15), {0}, {42}}), {fd});
        close(fd);
        IPC::Reader r;
        // The result is the flag byte, and false means that no further datagram belongs to this
        // message.
        EXPECT_FALSE(p.b.RecvMsg(r));
        EXPECT_EQ(r.Handles().size(), 0u);
        EXPECT_EQ(r.Data(), (Bytes{42}));
    }
    {
        // Two entries, one descriptor: the second entry gets none.
        Pair p;
        int fd = open("/dev/null", O_RDONLY);
        p.SendRaw(Cat({MAGIC, {16, 0, 0, 0}, Zeros(8), {13, 0, 0, 0, 0, 13, 0, 0, 0, 0, 0xFF}, Zeros(5), {1}}), {fd});
        close(fd);
        IPC::Reader r;
        EXPECT_TRUE(p.b.RecvMsg(r));
        ASSERT_EQ(r.Handles().size(), 2u);
        EXPECT_NE(r.Handles()[0].fd, -1);
        // Entries are matched to descriptors in order. When the descriptors run out, the entry is
        // kept with -1, so callers must be ready for a handle without a descriptor.
        EXPECT_EQ(r.Handles()[1].fd, -1);
        EXPECT_EQ(r.Data().size(), 0u);
    }
    EXPECT_EQ(CountOpenFds(), before);
}

// Walks through failures of the socket itself, in an order that matters: the timeout needs both
// ends open, and closing `b` comes last because it ends all traffic on the pair.
TEST(IPCSocket, SendAndReceiveFailures) {
    Pair p;
    IPC::Writer w;
    w.Write<uint32_t>(1);
    w.WriteHandle({-1, IPC::DESC_PLAIN, 0});
    EXPECT_EQ(ErrorOf([&] { p.a.SendMsg(w); }), "IPC: Tried to send an invalid handle");

    // 20 milliseconds. Without a timeout, receiving from the empty socket would block forever;
    // with it, recvmsg() fails with EAGAIN, whose text is expected below.
    timeval tv = {0, 20000};
    setsockopt(p.b.GetFD(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    IPC::Reader r;
    EXPECT_EQ(ErrorOf([&] { p.b.RecvMsg(r); }),
              "IPC: Failed to receive message: Resource temporarily unavailable");

    p.b.Close();
    IPC::Writer ok;
    ok.Write<uint32_t>(1);
    // The failed send has to come back as an exception. A SIGPIPE with its default action would
    // end the test process here.
    EXPECT_EQ(ErrorOf([&] { p.a.SendMsg(ok); }), "IPC: Failed to send message: Broken pipe");
    EXPECT_EQ(ErrorOf([&] { p.a.RecvMsg(r); }), "IPC: Socket closed by remote end");
}

// The datagram itself is well formed, but its two data bytes are too few for the four-byte id that
// RecvMsg() reads first.
TEST(IPCChannel, ShortMessageHasNoId) {
    Pair p;
    IPC::Channel ch{std::move(p.b)};
    p.SendRaw(Cat({MAGIC, Zeros(12), {0}, {1, 2}}));
    EXPECT_EQ(ErrorOf([&] { ch.RecvMsg(); }), "IPC: Unexpected end of message");
}

TEST(IPCSharedMemory, CreateSendMapAndFalseSizeClaims) {
    int before = CountOpenFds();
    {
        IPC::SharedMemory shm = IPC::SharedMemory::Create(65536);
        ASSERT_EQ(shm.GetSize(), 65536u);
        std::memset(shm.GetBase(), 0x5A, shm.GetSize());

        Pair p;
        IPC::Channel ch{std::move(p.b)};
        IPC::Writer w;
        w.Write<uint32_t>(7);
        w.Write(shm);
        p.a.SendMsg(w);
        auto msg = ch.RecvMsg();
        IPC::SharedMemory other = msg.second.Read<IPC::SharedMemory>();
        ASSERT_EQ(other.GetSize(), 65536u);
        // The last byte is checked to show that the mapping reaches to the end. The write to the
        // first byte then shows that both mappings share the same memory and are not copies.
        EXPECT_EQ(static_cast<uint8_t*>(other.GetBase())[65535], 0x5A);
        static_cast<uint8_t*>(other.GetBase())[0] = 1;
        EXPECT_EQ(static_cast<uint8_t*>(shm.GetBase())[0], 1);

        // A claim beyond the object's real size maps only what exists.
        IPC::SharedMemory liar = IPC::SharedMemory::Map(dup(shm.GetFD()), 1 << 24);
        // 1 << 24 claims 16 MiB for an object of 64 KiB. Trusting the claim would let later
        // accesses run past the end of the object and raise SIGBUS.
        EXPECT_EQ(liar.GetSize(), 65536u);
    }
    // /dev/null cannot be mapped this way. The descriptor is opened inside the call and nobody
    // here closes it, so the final count also shows that Map() closes it on failure.
    EXPECT_EQ(ErrorOf([] { IPC::SharedMemory::Map(open("/dev/null", O_RDONLY), 4096); }),
              "IPC: Failed to map shared memory object of size 4096: Invalid argument");
    EXPECT_EQ(ErrorOf([] { IPC::SharedMemory::Map(-1, 4096); }),
              "IPC: Failed to map shared memory object of size 4096: Bad file descriptor");
    EXPECT_EQ(ErrorOf([] { IPC::SharedMemory::Create(0); }),
              "IPC: Failed to create shared memory object of size 0: Invalid argument");
    EXPECT_EQ(CountOpenFds(), before);
}

// Follows one synchronous call from end to end: the arguments are read, the handler runs, and the
// reply goes back on the same channel.
TEST(IPCChannel, HandleMsgChecksReadsAndAnswers) {
    using Msg = IPC::SyncMessage<IPC::Message<IPC::Id(4, 3), std::string, int32_t>, bool>;
    Pair p;
    IPC::Channel engine{std::move(p.a)}, module{std::move(p.b)};
    module.SendMsg(IPC::MakeMsg<Msg>(std::string("name"), 5));
    auto msg = engine.RecvMsg();
    ASSERT_EQ(msg.first, 0x40003u);
    // Starts as true so that finding false afterwards proves both that the handler ran and that it
    // saw the permission withdrawn. HandleMsg sets it from its third argument and restores it
    // afterwards.
    bool sawPermission = true;
    IPC::HandleMsg<Msg>(engine, msg.second, false, [&](const std::string& name, int32_t flags, bool& done) {
        sawPermission = engine.canSendSyncMsg;
        done = name == "name" && flags == 5;
    });
    EXPECT_FALSE(sawPermission);
    EXPECT_TRUE(engine.canSendSyncMsg);
    IPC::Reader r = module.RecvRawMsg();
    // The reply starts with four 0xFF bytes in place of a message id, followed by the output
    // values, here a single true.
    EXPECT_EQ(r.Data(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1}));

    // One byte too many: refused before the work.
    IPC::Writer w = IPC::MakeMsg<Msg>(std::string("x"), 1);
    w.Write<uint8_t>(0);
    module.SendMsg(w);
    auto bad = engine.RecvMsg();
    bool ran = false;
    EXPECT_EQ(ErrorOf([&] {
                  IPC::HandleMsg<Msg>(engine, bad.second, true, [&](const std::string&, int32_t, bool&) { ran = true; });
              }),
              "Reader: Unread bytes at end of message");
    // The arguments are checked to the last byte before the handler is called, so a malformed
    // message cannot take effect halfway.
    EXPECT_FALSE(ran);
}

} // namespace

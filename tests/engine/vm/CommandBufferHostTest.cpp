// The shared-memory command buffer: the module's writer and the engine's
// host over real shared memory, the ring's wrap-around, and every refusal of
// a buffer or an entry a module got wrong.
#include "engine/vm/CommandBufferHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/IPCCommandBuffer.h"
#include "common/IPCChannel.h"
#include "common/Serialize.h"
#include "support/Drops.h"

namespace {

using IPC::COMMAND_BUFFER_HEADER_SIZE;

struct Entry {
    uint32_t major, minor;
    std::vector<uint8_t> payload;
    // The reader offset the shared header held while the entry was acted on.
    uint32_t publishedReader;
};

class RecordingHost : public IPC::CommandBufferHost {
public:
    RecordingHost() : CommandBufferHost("test") {}
    void HandleCommandBufferSyscall(uint32_t major, uint32_t minor, IPC::Reader& reader) override {
        Entry e{major, minor, {}, 0};
        e.payload.resize(reader.BytesLeft());
        reader.ReadData(e.payload.data(), e.payload.size());
        std::memcpy(&e.publishedReader, Buffer().base, 4);
        entries.push_back(std::move(e));
    }
    std::vector<Entry> entries;
};

class CommandBufferHostTest : public testing::Test {
protected:
    // One host per process, as the engine has: its logger's cvar exists once.
    static RecordingHost& Host() {
        static RecordingHost h;
        return h;
    }
    void SetUp() override {
        host.Release();
        host.entries.clear();
    }
    void TearDown() override { host.Release(); }

    // A buffer of S data bytes handed to the host; the test writes the ring.
    uint8_t* HandOver(size_t dataSize) {
        IPC::SharedMemory shm = IPC::SharedMemory::Create(COMMAND_BUFFER_HEADER_SIZE + dataSize);
        uint8_t* base = static_cast<uint8_t*>(shm.GetBase());
        std::memset(base, 0, shm.GetSize());
        SetWriter(base, 4);
        host.Locate(std::move(shm));
        return base;
    }
    static void SetWriter(uint8_t* base, uint32_t v) { std::memcpy(base + 64, &v, 4); }
    static uint32_t ReaderOffset(const uint8_t* base) {
        uint32_t w;
        std::memcpy(&w, base, 4);
        return w;
    }
    // Writes an entry of a message of length bytes (id 0x10011 first) at data
    // offset at, wrapping; returns the offset after it.
    static uint32_t PutEntry(uint8_t* base, uint32_t size, uint32_t at, uint32_t length, uint8_t fill = 0x5A) {
        // A claimed length past the ring gets only a few bytes behind it.
        std::vector<uint8_t> bytes(4 + std::min<uint32_t>(length, size), fill);
        std::memcpy(bytes.data(), &length, 4);
        uint32_t id = 0x10011;
        if (length >= 4) std::memcpy(bytes.data() + 4, &id, 4);
        for (size_t i = 0; i < bytes.size(); i++) base[COMMAND_BUFFER_HEADER_SIZE + (at + i) % size] = bytes[i];
        return static_cast<uint32_t>((at + IPC::CommandBufferEntrySize(length)) % size);
    }
    std::string Consume() {
        return TestSupport::DropMessage([&] { host.Consume(); });
    }

    RecordingHost& host = Host();
};

TEST_F(CommandBufferHostTest, BuffersOfEverySize) {
    const struct {
        size_t objectSize;
        const char* drop;
    } cases[] = {
        {127, "Buffer is too small, size is 127"},
        {1, "Buffer is too small, size is 1"},
        {128, "<no drop>"},
        {4096 + 128, "<no drop>"},
        {IPC::MAX_COMMAND_BUFFER_SIZE + 1, "Buffer is too large, size is 67108865 (at most 67108864)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objectSize);
        IPC::SharedMemory shm = IPC::SharedMemory::Create(c.objectSize);
        EXPECT_EQ(TestSupport::DropMessage([&] { host.Locate(std::move(shm)); }), c.drop);
        EXPECT_EQ(host.HasBuffer(), std::string(c.drop) == "<no drop>");
    }
    // A 128-byte object has no data area: no writer offset lies below 0.
    host.Locate(IPC::SharedMemory::Create(128));
    EXPECT_EQ(host.Buffer().size, 0u);
    EXPECT_EQ(Consume(), "Invalid writerOffset 0 for size 0");
}

TEST_F(CommandBufferHostTest, ConsumeBeforeHandOverTouchesNothing) {
    EXPECT_EQ(Consume(), "Command buffer for test consumed before it was handed over");
}

TEST_F(CommandBufferHostTest, TheHandleClaimsMoreThanTheObjectHas) {
    // A peer's claim beyond the real size is mapped only to the real size.
    IPC::SharedMemory real = IPC::SharedMemory::Create(4096);
    int fd = dup(real.GetFD());
    IPC::SharedMemory mapped = IPC::SharedMemory::Map(fd, 1u << 30);
    EXPECT_EQ(mapped.GetSize(), 4096u);
    host.Locate(std::move(mapped));
    EXPECT_EQ(host.Buffer().size, 4096u - 128);
}

TEST_F(CommandBufferHostTest, TheHandOverTakesOnlySharedMemory) {
    auto pair = IPC::Socket::CreatePair();
    IPC::Channel channel(std::move(pair.first));
    IPC::SharedMemory shm = IPC::SharedMemory::Create(4096);
    const struct {
        uint32_t kind;
        const char* drop;
    } cases[] = {
        {IPC::DESC_PLAIN, "IPC: Wrong descriptor kind in message: 13"},
        {IPC::DESC_HOST_FILE, "IPC: Wrong descriptor kind in message: 2"},
        {IPC::DESC_SHARED_MEMORY, "<no drop>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        IPC::Reader reader;
        reader.Handles().push_back({dup(shm.GetFD()), c.kind, 4096});
        EXPECT_EQ(TestSupport::DropMessage([&] { host.Syscall(0, reader, channel); }), c.drop);
        EXPECT_EQ(host.HasBuffer(), std::string(c.drop) == "<no drop>");
    }
    // The hand-over was answered with an empty reply.
    IPC::Channel module(std::move(pair.second));
    EXPECT_EQ(module.RecvMsg().first, IPC::ID_RETURN);
}

TEST_F(CommandBufferHostTest, EntriesAreTakenInOrderAndReleasedBeforeTheyAct) {
    uint8_t* base = HandOver(4096);
    EXPECT_EQ(Consume(), "<no drop>");  // V = W + 4: nothing to take
    EXPECT_TRUE(host.entries.empty());
    uint32_t v = PutEntry(base, 4096, 4, 5);
    EXPECT_EQ(v, 4u + 12);  // L = 5 takes 4 + 8 bytes
    v = PutEntry(base, 4096, v, 9, 0x33);
    SetWriter(base, v);
    EXPECT_EQ(Consume(), "<no drop>");
    ASSERT_EQ(host.entries.size(), 2u);
    EXPECT_EQ(host.entries[0].major, 1u);
    EXPECT_EQ(host.entries[0].minor, 0x11u);
    EXPECT_EQ(host.entries[0].payload, std::vector<uint8_t>{0x5A});
    EXPECT_EQ(host.entries[0].publishedReader, 12u);
    EXPECT_EQ(host.entries[1].payload, std::vector<uint8_t>(5, 0x33));
    EXPECT_EQ(host.entries[1].publishedReader, 12u + 16);
    EXPECT_EQ(ReaderOffset(base), 28u);
}

TEST_F(CommandBufferHostTest, AnEntryWrapsAroundTheEndOfTheRing) {
    uint8_t* base = HandOver(4096);
    // Fill up to W = 4088: 7 entries of 580 bytes take 584 each.
    uint32_t v = 4;
    for (int i = 0; i < 7; i++) v = PutEntry(base, 4096, v, 580);
    SetWriter(base, v);
    ASSERT_EQ(Consume(), "<no drop>");
    ASSERT_EQ(host.Buffer().readerOffset, 4088u);
    // Its length at 4092..4095, its bytes at 0..9.
    host.entries.clear();
    v = PutEntry(base, 4096, v, 10, 0x77);
    SetWriter(base, v);
    ASSERT_EQ(Consume(), "<no drop>");
    ASSERT_EQ(host.entries.size(), 1u);
    EXPECT_EQ(host.entries[0].payload, std::vector<uint8_t>(6, 0x77));
    EXPECT_EQ(host.Buffer().readerOffset, (4088u + 4 + 12) % 4096);
    EXPECT_EQ(ReaderOffset(base), 8u);
}

TEST_F(CommandBufferHostTest, RefusesWhatTheWriterLeftIncomplete) {
    const struct {
        const char* what;
        uint32_t length;  // of the entry put at data offset 4
        int writerAdvance; // V - 4
        const char* drop;
    } cases[] = {
        {"2 unread bytes", 8, 2, "Command buffer for test had an incomplete length write"},
        {"a length and part of its bytes", 8, 10, "Command buffer for test had an incomplete message write"},
        {"a length beyond the ring", 0xFFFFFFF0u, 8, "Command buffer for test had an incomplete message write"},
        {"a message too short for its id", 2, 8, "IPC: Unexpected end of message"},
        {"a writer offset at the reader offset", 8, -4, "Command buffer for test had an incomplete length write"},
        {"a writer offset past the ring", 8, 5000, "Invalid writerOffset 5004 for size 4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t* base = HandOver(4096);
        PutEntry(base, 4096, 4, c.length);
        SetWriter(base, static_cast<uint32_t>(4 + c.writerAdvance));
        EXPECT_EQ(Consume(), c.drop);
        EXPECT_TRUE(host.entries.empty());
    }
}

TEST_F(CommandBufferHostTest, TheModuleWriterFlushesWhenTheRingIsFull) {
    IPC::SharedMemory shm = IPC::SharedMemory::Create(COMMAND_BUFFER_HEADER_SIZE + 256);
    IPC::CommandBufferWriter writer;
    int flushes = 0;
    writer.Init(shm.GetBase(), shm.GetSize(), [&] {
        flushes++;
        host.Consume();
    });
    host.Locate(IPC::SharedMemory::Map(dup(shm.GetFD()), shm.GetSize()));
    std::vector<uint8_t> expected;
    for (int i = 0; i < 100; i++) {
        IPC::Writer m;
        m.Write<uint32_t>(IPC::Id(0, 40 + i % 7));
        m.Write<std::string>(std::string(static_cast<size_t>(i % 23), 'a' + i % 26));
        writer.Write(m);
    }
    writer.Flush();
    EXPECT_FALSE(writer.HasPending());
    EXPECT_GT(flushes, 5);
    ASSERT_EQ(host.entries.size(), 100u);
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.entries[i].minor, static_cast<uint32_t>(40 + i % 7));
        EXPECT_EQ(host.entries[i].payload.size(), 4u + i % 23);
    }
    IPC::Writer huge;
    huge.WriteData(std::vector<uint8_t>(300).data(), 300);
    EXPECT_ANY_THROW(writer.Write(huge));
}

} // namespace

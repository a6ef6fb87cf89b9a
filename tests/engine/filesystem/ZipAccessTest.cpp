// The package zip stream's cache and seeks.
#include "engine/filesystem/ZipAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

// Each test gets a new stream over a 5000-byte temporary file, longer than the 1024-byte cache,
// and checks cache behaviour by reading the stream's own fields.
class ZipStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Since 7 is odd, the byte pattern repeats only every 256 bytes. A read that starts at a
        // wrong offset therefore shows up unless the error is a multiple of 256.
        for (int i = 0; i < 5000; i++) data_.push_back(static_cast<char>(i * 7));
        dir_.WriteFile("f", data_);
        fd_ = open(dir_.Join("f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_NE(-1, fd_);
        stream_ = FS::NewZipStream(fd_);
    }
    void TearDown() override {
        // The stream goes first, while its descriptor is still open; the descriptor is closed here
        // separately.
        FS::ZipIO::Close(nullptr, stream_);
        close(fd_);
    }
    // Sets the position directly, without Seek, and cuts the result to the count Read returns, so
    // a short read gives a shorter string and a refused one an empty string.
    std::string ReadAt(int64_t position, size_t size) {
        stream_->position = position;
        std::string out(size, '\0');
        out.resize(FS::ZipIO::Read(nullptr, stream_, &out[0], size));
        return out;
    }
    TestSupport::TempDir dir_;
    std::string data_;
    int fd_ = -1;
    FS::ZipStream* stream_ = nullptr;
};

TEST_F(ZipStreamTest, StartsEmpty) {
    EXPECT_EQ(0, stream_->position);
    EXPECT_EQ(0, stream_->cacheLength);
    EXPECT_EQ(5000, stream_->fileSize);
    // Open hands back the stream it was given.
    EXPECT_EQ(stream_, FS::ZipIO::Open(nullptr, stream_, 0));
}

TEST_F(ZipStreamTest, SmallReadsShareTheCache) {
    EXPECT_EQ(data_.substr(0, 10), ReadAt(0, 10));
    EXPECT_EQ(0, stream_->cacheStart);
    // A 10-byte request still fills the whole 1024-byte cache.
    EXPECT_EQ(1024, stream_->cacheLength);
    // Served from the cache: no refill moves its start.
    EXPECT_EQ(data_.substr(10, 10), ReadAt(10, 10));
    EXPECT_EQ(0, stream_->cacheStart);
    EXPECT_EQ(20, stream_->position);
    // Crossing the cached end refills from the position.
    EXPECT_EQ(data_.substr(1020, 10), ReadAt(1020, 10));
    EXPECT_EQ(1020, stream_->cacheStart);
    // Exactly 1024 bytes go through the cache, 1025 bytes do not.
    EXPECT_EQ(data_.substr(3000, 1024), ReadAt(3000, 1024));
    EXPECT_EQ(3000, stream_->cacheStart);
    EXPECT_EQ(data_.substr(100, 1025), ReadAt(100, 1025));
    EXPECT_EQ(3000, stream_->cacheStart);
    // The uncached read moves the position, 100 + 1025, though it leaves the cache as it was.
    EXPECT_EQ(1125, stream_->position);
}

TEST_F(ZipStreamTest, ShortReadsAtTheEnd) {
    EXPECT_EQ(data_.substr(4990), ReadAt(4990, 100));
    // The position advances by the 10 bytes delivered, not the 100 asked for.
    EXPECT_EQ(5000, stream_->position);
    // Error reports 1 with the position at the end of the file and 0 again once it is moved back
    // to 4999.
    EXPECT_EQ(1, FS::ZipIO::Error(nullptr, stream_));
    EXPECT_EQ("", ReadAt(6000, 10));
    // 2000 bytes is over the cache limit, so this covers the uncached path past the end as well.
    EXPECT_EQ("", ReadAt(6000, 2000));
    EXPECT_EQ("", ReadAt(-5, 10));
    stream_->position = 4999;
    EXPECT_EQ(0, FS::ZipIO::Error(nullptr, stream_));
}

TEST_F(ZipStreamTest, Seek) {
    EXPECT_EQ(0, FS::ZipIO::Seek(nullptr, stream_, 100, ZLIB_FILEFUNC_SEEK_SET));
    EXPECT_EQ(100u, FS::ZipIO::Tell(nullptr, stream_));
    EXPECT_EQ(0, FS::ZipIO::Seek(nullptr, stream_, 50, ZLIB_FILEFUNC_SEEK_CUR));
    EXPECT_EQ(150u, FS::ZipIO::Tell(nullptr, stream_));
    // The offset type is unsigned, so -22 arrives as a huge value and must wrap back: 5000 - 22 =
    // 4978.
    EXPECT_EQ(0, FS::ZipIO::Seek(nullptr, stream_, static_cast<ZPOS64_T>(-22), ZLIB_FILEFUNC_SEEK_END));
    EXPECT_EQ(4978u, FS::ZipIO::Tell(nullptr, stream_));
    errno = 0;
    // 3 is none of the three seek origins; the call must fail and leave the position alone.
    EXPECT_EQ(-1, FS::ZipIO::Seek(nullptr, stream_, 0, 3));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(4978u, FS::ZipIO::Tell(nullptr, stream_));
}

TEST(ZipArchiveTest, OpenRefusesNonZip) {
    TestSupport::TempDir dir;
    dir.WriteFile("junk", "this is not a zip archive at all");
    int fd = open(dir.Join("junk").c_str(), O_RDONLY | O_CLOEXEC);
    std::error_code err;
    EXPECT_EQ(nullptr, FS::OpenZipArchive(fd, err));
    EXPECT_EQ(std::error_code(-103, FS::minizip_category()), err);
    // A refused open leaves the descriptor with the caller, so it is closed here. The next call
    // then uses the stale number and has to report the system's error in place of a minizip one.
    close(fd);
    EXPECT_EQ(nullptr, FS::OpenZipArchive(fd, err));
    EXPECT_EQ(std::error_code(EBADF, std::generic_category()), err);
}

TEST(ZipArchiveTest, ReadWithoutMember) {
    std::error_code err;
    char buf[4];
    EXPECT_EQ(0u, FS::ReadZipMember(nullptr, buf, 4, err));
    EXPECT_EQ(std::error_code(-102, FS::minizip_category()), err);
    // Asking for zero bytes succeeds even without a member. err still holds the previous failure
    // here, so the check below also shows that the call clears it.
    EXPECT_EQ(0u, FS::ReadZipMember(nullptr, buf, 0, err));
    EXPECT_FALSE(err);
}

} // namespace

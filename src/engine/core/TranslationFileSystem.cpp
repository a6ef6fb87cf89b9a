// File-system adaptors of the translation managers.
#include "engine/core/TranslationFileSystem.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace Translation {

// Gives the translation managers two sources of catalogue bytes: host files under a root, and the
// engine's legacy file calls wrapped as a C++ stream. The legacy side works from one shared table
// of function pointers, which starts out null and is tested before use. OpenFile there puts the
// handle into a stream buffer, which refills itself as the stream is read and closes the handle
// when it is destroyed.
DirectoryFileSystem::DirectoryFileSystem(std::string root) : root_(std::move(root)) {}

std::vector<std::string> DirectoryFileSystem::ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    std::string dir = root_ + "/" + path;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string full = dir + "/" + e->d_name;
        struct stat st;
        // d_name is relative to the listed directory, so stat needs the joined path. stat follows
        // symbolic links, so a link to a regular file is listed too.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order; sorting keeps the listing the same between runs.
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<std::istream> DirectoryFileSystem::OpenFile(const std::string& path) {
    auto file = std::make_unique<std::ifstream>(root_ + "/" + path, std::ios::binary);
    if (!file->is_open()) return nullptr;
    return file;
}

} // namespace Translation

namespace {
TranslationLegacyFileCalls& LegacyCalls() {
    static TranslationLegacyFileCalls calls = {};
    return calls;
}
} // namespace

OrvaneInputbuf::OrvaneInputbuf(const TranslationLegacyFileCalls& calls) : calls_(calls) {
    // Three equal pointers make an empty get area, so the first read goes to underflow.
    setg(buffer_ + PUTBACK_SIZE, buffer_ + PUTBACK_SIZE, buffer_ + PUTBACK_SIZE);
}

OrvaneInputbuf::~OrvaneInputbuf() {
    if (handle_ != 0 && calls_.closeFile) calls_.closeFile(handle_);
}

OrvaneInputbuf::int_type OrvaneInputbuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (handle_ == 0 || !calls_.read) return traits_type::eof();
    // Keep the last byte delivered so it can be put back.
    int putback = static_cast<int>(std::min<std::ptrdiff_t>(gptr() - eback(), PUTBACK_SIZE));
    // Must run before the read, which overwrites the old last byte. On the first call putback is 0
    // and nothing moves.
    std::memmove(buffer_ + PUTBACK_SIZE - putback, gptr() - putback, putback);
    int room = BUFFER_SIZE - PUTBACK_SIZE;
    int n = calls_.read(buffer_ + PUTBACK_SIZE, room, handle_);
    // A read error and the end of the file look the same to the stream.
    if (n <= 0) return traits_type::eof();
    n = std::min(n, room);
    setg(buffer_ + PUTBACK_SIZE - putback, buffer_ + PUTBACK_SIZE, buffer_ + PUTBACK_SIZE + n);
    return traits_type::to_int_type(*gptr());
}

OrvaneIstream::OrvaneIstream(std::unique_ptr<OrvaneInputbuf> buffer)
    : std::istream(buffer.get()), buffer_(std::move(buffer)) {}

void OrvaneFileSystem::SetLegacyCalls(const TranslationLegacyFileCalls& calls) {
    LegacyCalls() = calls;
}

std::vector<std::string> OrvaneFileSystem::ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    const TranslationLegacyFileCalls& calls = LegacyCalls();
    if (!calls.listFiles) return names;
    int count = 0;
    char** list = calls.listFiles(path.c_str(), nullptr, &count);
    // The names are copied because the list is released right after.
    for (int i = 0; list && i < count && list[i]; i++) names.emplace_back(list[i]);
    if (calls.freeNameList) calls.freeNameList(list);
    return names;
}

std::unique_ptr<std::istream> OrvaneFileSystem::OpenFile(const std::string& path) {
    const TranslationLegacyFileCalls& calls = LegacyCalls();
    auto buffer = std::make_unique<OrvaneInputbuf>(calls);
    // A failed open resets the handle to 0, so the caller gets a stream that is at its end at
    // once, not null.
    if (calls.openFileRead && calls.openFileRead(path.c_str(), &buffer->Handle()) < 0) buffer->Handle() = 0;
    return std::make_unique<OrvaneIstream>(std::move(buffer));
}

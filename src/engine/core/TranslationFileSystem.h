// The file access the translation managers need, and the adaptors that provide it.
#pragma once

#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace Translation {

// What a dictionary manager reads catalogues through. Main thread only.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Names of the files (not subdirectories) in a directory; empty when there is none.
    virtual std::vector<std::string> ListDirectory(const std::string& path) = 0;
    // A stream over the file's bytes; null, or a stream that delivers nothing,
    // when the file cannot be opened.
    virtual std::unique_ptr<std::istream> OpenFile(const std::string& path) = 0;
};

// Files below a root directory of the host, for tools and tests.
class DirectoryFileSystem : public FileSystem {
public:
    explicit DirectoryFileSystem(std::string root);
    std::vector<std::string> ListDirectory(const std::string& path) override;
    std::unique_ptr<std::istream> OpenFile(const std::string& path) override;

private:
    std::string root_;
};

} // namespace Translation

// The engine's legacy file calls that the package adaptor is built on. The file
// system layer sits above this one, so it hands them in (OrvaneFileSystem::SetLegacyCalls).
struct TranslationLegacyFileCalls {
    // (directory, extension or null, out count) -> null-terminated list of names
    char** (*listFiles)(const char* directory, const char* extension, int* count);
    void (*freeNameList)(char** list);
    // (path, out handle) -> length or -1; the handle is 0 when the file did not open
    int (*openFileRead)(const char* path, int* handle);
    int (*read)(void* buffer, int length, int handle);
    int (*closeFile)(int handle);
};

// Stream buffer over a legacy file handle: an 8191-byte read buffer refilled with
// the legacy read call, one byte of put-back. Handle 0 delivers nothing and is
// never read or closed; any other handle is closed when the buffer is destroyed.
class OrvaneInputbuf : public std::streambuf {
public:
    static constexpr int BUFFER_SIZE = 8191;
    static constexpr int PUTBACK_SIZE = 1;

    OrvaneInputbuf(const TranslationLegacyFileCalls& calls);
    ~OrvaneInputbuf() override;
    OrvaneInputbuf(const OrvaneInputbuf&) = delete;
    OrvaneInputbuf& operator=(const OrvaneInputbuf&) = delete;

    int& Handle() { return handle_; }

protected:
    int_type underflow() override;

private:
    int handle_ = 0;
    char buffer_[BUFFER_SIZE];
    const TranslationLegacyFileCalls& calls_;
};

// An input stream that owns its OrvaneInputbuf.
class OrvaneIstream : public std::istream {
public:
    explicit OrvaneIstream(std::unique_ptr<OrvaneInputbuf> buffer);

private:
    std::unique_ptr<OrvaneInputbuf> buffer_;
};

// The managers' adaptor over the packages and the home directory, through the
// legacy file calls. Stateless; until SetLegacyCalls runs it lists nothing and
// opens nothing.
class OrvaneFileSystem : public Translation::FileSystem {
public:
    static void SetLegacyCalls(const TranslationLegacyFileCalls& calls);

    std::vector<std::string> ListDirectory(const std::string& path) override;
    std::unique_ptr<std::istream> OpenFile(const std::string& path) override;
};

// Reading files out of the loaded packages by their package path, and file
// name completion over the packages and the home directory. Main thread only;
// nothing may load or unload packages while a range is in use.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/String.h"
#include "engine/core/Command.h"
#include "engine/filesystem/ErrorCategory.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/PakLoad.h"

namespace FS {

namespace PakPath {

// Files (never directories) of the loaded packages below a directory, names
// relative to it, in the map's order. Invalidated by any load or unload.
class DirectoryRange {
public:
    using iterator = RangeIterator<DirectoryRange>;

    DirectoryRange() = default;
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }
    bool AtEnd() const { return pos_ == end_; }
    const std::string& Current() const { return current_; }
    // Steps to the next matching file; false at the end.
    bool Advance();

private:
    friend DirectoryRange MakeRange(Str::StringRef, bool);
    std::string current_;
    std::string prefix_;
    LoadedFileMap::const_iterator pos_, end_;
    bool recursive_ = false;
    bool started_ = false;
};

const LoadedPakInfo* LocateFile(Str::StringRef path);
bool FileExists(Str::StringRef path);
// The whole file; the empty string with err set on failure (filesystem
// error 2 when no loaded package holds it, unzip -105 on a damaged member).
std::string ReadFile(Str::StringRef path, std::error_code& err = ThrowingErrorCode);
// Appends the file's content to dest; symbolic-link members are copied as
// stored. Always throws on failure.
void CopyFile(Str::StringRef path, const File& dest);
// Filesystem error 3 when the directory holds no file.
DirectoryRange ListFiles(Str::StringRef path, std::error_code& err = ThrowingErrorCode);
// Always throws on failure.
DirectoryRange ListFilesRecursive(Str::StringRef path);

// Candidates in listing order, duplicates included.
Cmd::CompletionResult CompleteFilename(Str::StringRef prefix, Str::StringRef root, Str::StringRef extension);

} // namespace PakPath

namespace HomePath {
// Candidates in listing order, duplicates included.
Cmd::CompletionResult CompleteFilename(Str::StringRef prefix, Str::StringRef root, bool allowSubdirectories,
                                       Str::StringRef extension, bool stripExtension);
} // namespace HomePath

} // namespace FS

// A temporary directory that a test owns; removed with its contents when the
// object is destroyed.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute path, without a trailing "/".
    const std::string& Path() const { return path_; }
    // Path() + "/" + relative.
    std::string Join(const std::string& relative) const;

    // Writes a file below the directory, creating its parents.
    void WriteFile(const std::string& relative, const std::string& content) const;
    void MakeDir(const std::string& relative) const;
    void Symlink(const std::string& target, const std::string& relative) const;

private:
    std::string path_;
};

// Whole content of a file, or an empty string when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Removes a file or a directory tree, not following symlinks.
void RemoveTree(const std::string& path);
// Makes the directories leading to path; path itself too when it ends in '/'.
void MakeParents(const std::string& path);
// Names in a directory, hidden ones left out, in no order; none when it
// cannot be read.
std::vector<std::string> ListDir(const std::string& dir);

} // namespace TestSupport

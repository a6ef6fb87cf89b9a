// Temporary directories for tests.
#include "support/TempDir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

void MakeParents(const std::string& path) {
    for (size_t pos = 1; pos < path.size(); pos++) {
        if (path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-test-XXXXXX";
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    char* real = realpath(pattern.c_str(), nullptr);
    path_ = real ? real : pattern;
    std::free(real);
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

std::string TempDir::Join(const std::string& relative) const {
    return path_ + "/" + relative;
}

void TempDir::WriteFile(const std::string& relative, const std::string& content) const {
    std::string full = Join(relative);
    MakeParents(full);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + full);
}

void TempDir::MakeDir(const std::string& relative) const {
    std::string full = Join(relative) + "/";
    MakeParents(full);
}

void TempDir::Symlink(const std::string& target, const std::string& relative) const {
    std::string full = Join(relative);
    MakeParents(full);
    if (symlink(target.c_str(), full.c_str()) != 0) throw std::runtime_error("cannot link " + full);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (struct dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                RemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
        return;
    }
    unlink(path.c_str());
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    return names;
}

} // namespace TestSupport

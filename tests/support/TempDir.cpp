// Temporary directories for tests.
#include "support/TempDir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

namespace {

// Directories still alive when the process exits: a death test's child ends
// with exit() inside its test, before the fixture that made them is
// destroyed. Only the process that made a directory removes it, so a forked
// child never deletes what its parent still uses.
struct LiveDirs {
    std::mutex lock;
    std::set<std::pair<pid_t, std::string>> dirs;
};

LiveDirs& Live() {
    // Allocated once and never deleted, so the set and its mutex stay valid for the exit handler
    // and for any TempDir destroyed late. The handler is registered on first use, and its own call
    // to Live() runs after this initialisation has finished.
    static LiveDirs* live = [] {
        auto* l = new LiveDirs;
        std::atexit([] {
            LiveDirs& d = Live();
            std::lock_guard<std::mutex> guard(d.lock);
            // A forked child inherits a copy of the set, with entries that carry the parent's pid;
            // comparing with getpid() skips them.
            for (const auto& dir : d.dirs)
                if (dir.first == getpid()) RemoveTree(dir.second);
            d.dirs.clear();
        });
        return l;
    }();
    return *live;
}

} // namespace

void MakeParents(const std::string& path) {
    // Each '/' after the first character ends a prefix to create: "/a/b/c" makes "/a", then
    // "/a/b", and "/a/b/c/" makes all three. Results of mkdir are ignored, so directories that
    // already exist do no harm.
    for (size_t pos = 1; pos < path.size(); pos++) {
        if (path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    // Resolves symlinks in the base directory; if that fails, the unresolved name is kept, and
    // free accepts the null pointer.
    char* real = realpath(pattern.c_str(), nullptr);
    path_ = real ? real : pattern;
    std::free(real);
    LiveDirs& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.dirs.emplace(getpid(), path_);
}

TempDir::~TempDir() {
    RemoveTree(path_);
    LiveDirs& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.dirs.erase({getpid(), path_});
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
    // The trailing slash makes MakeParents create the last component too.
    std::string full = Join(relative) + "/";
    MakeParents(full);
}

void TempDir::Symlink(const std::string& target, const std::string& relative) const {
    std::string full = Join(relative);
    MakeParents(full);
    // The target is stored as given, so a relative one resolves from the link's own directory. An
    // existing name at the link's path makes this throw.
    if (symlink(target.c_str(), full.c_str()) != 0) throw std::runtime_error("cannot link " + full);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // When the file did not open, nothing is inserted and the result stays empty.
    out << in.rdbuf();
    return out.str();
}

void RemoveTree(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, so a link to a directory reaches unlink below and its target
    // keeps its contents.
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
        // rmdir takes only an empty directory, hence after the loop.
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

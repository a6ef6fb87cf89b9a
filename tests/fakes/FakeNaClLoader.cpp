// Stands in for the sandbox's bootstrap helper in tests (never installed):
// checks the command line the engine gives the loader, then runs the module
// file as a native executable on descriptor 100, as the sandbox would.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

extern char** environ;

const char DYNAMIC_LOADER[] = "/lib64/ld-linux-x86-64.so.2";

namespace {

[[noreturn]] void Refuse(const char* why, const char* arg) {
    std::fprintf(stderr, "fake loader: bad command line: %s%s%s\n", why, arg ? ": " : "", arg ? arg : "");
    _exit(3);
}

bool Exists(const char* path) {
    return access(path, F_OK) == 0;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 0; i < argc; i++) std::fprintf(stderr, "fake loader arg %d: %s\n", i, argv[i]);
    if (environ && environ[0]) Refuse("environment not empty", environ[0]);
    if (fcntl(0, F_GETFD) != -1 || fcntl(1, F_GETFD) != -1) Refuse("standard input or output open", nullptr);

    int i = 1;
    auto next = [&](const char* what) -> const char* {
        if (i >= argc) Refuse("missing", what);
        return argv[i++];
    };
    auto expect = [&](const char* text) {
        const char* a = next(text);
        if (std::strcmp(a, text) != 0) Refuse("expected", text);
    };
    const char* loader = next("loader");
    if (!Exists(loader)) Refuse("no loader", loader);
    expect("--r_debug=0xXXXXXXXXXXXXXXXX");
    expect("--reserved_at_zero=0xXXXXXXXXXXXXXXXX");
    bool debug = false;
    int verbosity = 0;
    if (i < argc && std::strcmp(argv[i], "-g") == 0) {
        debug = true;
        i++;
    }
    if (i < argc && argv[i][0] == '-' && argv[i][1] == 'v') {
        const char* v = argv[i++] + 1;
        for (; *v == 'v'; v++) verbosity++;
        if (*v) Refuse("bad verbosity", argv[i - 1]);
    }
    expect("-B");
    const char* runtime = next("runtime");
    if (!Exists(runtime)) Refuse("no runtime", runtime);
    expect("-e");
    expect("-i");
    const char* mapping = next("descriptor mapping");
    if (std::strncmp(mapping, "100:", 4) != 0) Refuse("bad mapping", mapping);
    char* end;
    long fd = std::strtol(mapping + 4, &end, 10);
    if (*end || fd < 0 || fcntl(static_cast<int>(fd), F_GETFD) == -1) Refuse("mapped descriptor not open", mapping);
    expect("--");
    const char* module = next("module");
    expect("100");
    if (i != argc) Refuse("extra arguments", argv[i]);
    std::fprintf(stderr, "fake loader: debug %d verbosity %d\n", debug ? 1 : 0, verbosity);

    if (fd != 100) {
        if (dup2(static_cast<int>(fd), 100) < 0) Refuse("dup2 failed", std::strerror(errno));
        close(static_cast<int>(fd));
    }
    // The module file need not be executable (an extracted one is not): the
    // dynamic loader runs it, as the sandbox loader would load it.
    char* moduleArgs[] = {const_cast<char*>(DYNAMIC_LOADER), const_cast<char*>(module), const_cast<char*>("100"),
                          nullptr};
    char* env[] = {nullptr};
    execve(DYNAMIC_LOADER, moduleArgs, env);
    std::fprintf(stderr, "fake loader: cannot run %s: %s\n", module, std::strerror(errno));
    return 4;
}

// The single-instance lock, socket, forwarding and listener.
#include "engine/sys/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "engine/core/Command.h"
#include "engine/core/Digest.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/Path.h"
#include "engine/sys/Application.h"
#include "engine/sys/ComponentHooks.h"
#include "engine/sys/System.h"

namespace Sys {

namespace {

// Lets one process per home directory run and passes the commands of later starts to it.
// InitSingleton first tries to connect to the socket: an instance of the same user that answers
// gets the commands and this process exits. Otherwise it takes the file lock, replaces the socket
// and listens, and connections wait in the backlog until StartSingletonListener's thread accepts
// them. That thread reads each accepted connection of the same user to its end and puts the text
// into the command buffer. CleanupSingleton removes what the paths stored here name.
char socketPath[sizeof(sockaddr_un::sun_path)];
char socketDir[sizeof(sockaddr_un::sun_path)];
// Set only once the lock is held, so a start that fails on the lock does not delete the running
// instance's files when it shuts down.
bool socketCreated = false;
int listenSocket = -1;
FS::File lockFile;

sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // A longer path is cut, keeping the terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    return addr;
}

// Keeps the trailing slash: "/tmp/x/socket" gives "/tmp/x/". Without a slash, npos + 1 wraps to 0
// and the result is empty.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Writes everything; false with errno set, or with "short" when the peer
// stopped taking it.
bool Forward(int sock, const std::string& commands) {
    // Start-up has blocked SIGPIPE on this thread by now, so a peer that has gone away shows up as
    // an error here instead of a signal.
    ssize_t n = write(sock, commands.data(), commands.size());
    if (n < 0) {
        Log::Warn("Could not send commands through socket: %s", strerror(errno));
        return false;
    }
    if (static_cast<size_t>(n) < commands.size()) {
        Log::Warn("Could not send commands through socket: %s", "Short write");
        return false;
    }
    return true;
}

[[noreturn]] void ForwardAndExit(int sock, const std::string& commands) {
    Log::Notice("Existing instance found");
    if (commands.empty()) {
        Log::Notice("No commands given, exiting...");
    } else if (commands.size() > MAX_FORWARDED_COMMANDS) {
        // The listener applies the same limit and would discard the text; exactly 1048576 bytes
        // still pass on both sides.
        Log::Warn("Could not send commands through socket: %s", "Commands too long");
    } else {
        Log::Notice("Forwarding commands to existing instance");
        Forward(sock, commands);
    }
    // Closing gives the listener its end of stream, and only then does it queue the text.
    close(sock);
    if (auto shutdownConsole = GetComponentHooks().consoleShutdown) shutdownConsole();
    Exit(0);
}

void TakeLock() {
    std::string name = "lock" + Application::GetApplication().GetProperties().nameSuffix;
    std::string fullPath = FS::Path::Build(FS::GetHomePath(), name);
    // Without group and other permissions on a newly created file, no other ordinary user can open
    // it and hold the lock. The mask belongs to the whole process, so it is restored straight
    // after the open.
    mode_t oldMask = umask(077);
    std::error_code err;
    FS::File file = FS::HomePath::OpenWrite(name, err);
    umask(oldMask);
    // Deleting the lock helps only when another process holds it; a lock that
    // cannot even be written means the home directory is the problem.
    if (err)
        FatalError("Could not acquire singleton lock: the home directory %s is not writable: could not open %s: %s",
                   FS::GetHomePath(), fullPath, err.message());
    // The kernel drops this lock when the last descriptor of the open file closes, so a file left
    // by a crash does not block the next start. A forked child shares the lock, so the game keeps
    // it when its parent becomes the crash server.
    if (flock(fileno(file.GetHandle()), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK)
            FatalError("Could not acquire singleton lock: %s\nIf you are sure no other instance is running, delete %s",
                       strerror(error), fullPath);
        FatalError("Could not acquire singleton lock %s: %s", fullPath, strerror(error));
    }
    // Held, and so locked, until the process ends.
    lockFile = std::move(file);
}

} // namespace

std::string SingletonSocketPath(Str::StringRef homePath, Str::StringRef nameSuffix) {
    // 32 hex digits and the terminator. Hashing keeps the path short however long the home is: 54
    // characters plus the suffix.
    char digest[33] = "";
    Com_MD5Buffer(homePath.data(), static_cast<int>(homePath.size()), digest, sizeof(digest));
    return Str::Format("/tmp/.korvessa%s-%s/socket", nameSuffix, digest);
}

bool IsPrivateDirectory(const std::string& path, std::string& why) {
    // With a trailing slash lstat would follow a symbolic link.
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
        why = strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        why = "it is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "it is not a directory";
        return false;
    }
    // Files this process creates belong to its effective user, so that is the id to compare.
    if (st.st_uid != geteuid()) {
        why = "it belongs to another user";
        return false;
    }
    // The mask includes the setuid, setgid and sticky bits, so 01700 is refused just like 0755.
    if ((st.st_mode & 07777) != 0700) {
        why = Str::Format("its mode is %o, not 700", static_cast<unsigned>(st.st_mode & 07777));
        return false;
    }
    return true;
}

// Used from both ends: on the instance InitSingleton reached and on each connection the listener
// accepts. A failed query counts as another user.
bool PeerIsSameUser(int fd) {
    ucred cred;
    socklen_t length = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) return false;
    return cred.uid == geteuid();
}

void InitSingleton(const std::string& commands) {
    std::string path =
        SingletonSocketPath(FS::GetHomePath(), Application::GetApplication().GetProperties().nameSuffix);
    std::string dir = DirectoryOf(path);
    // Cut at the same length as the address, so the later unlink names the very file that was
    // bound. The static buffer is zeroed, which leaves the terminator in place.
    std::strncpy(socketPath, path.c_str(), sizeof(socketPath) - 1);
    std::strncpy(socketDir, dir.c_str(), sizeof(socketDir) - 1);
    sockaddr_un addr = SocketAddress(path);

    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) FatalError("Could not create socket: %s", strerror(errno));
    // Tried before the lock, because a second start that went for the lock first would end in a
    // fatal error instead of forwarding.
    if (connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
        if (PeerIsSameUser(sock)) ForwardAndExit(sock, commands);
        // Someone else's listener: tell nothing to it; taking over the
        // directory below fails with a clear error.
        Log::Warn("Could not connect to existing instance: %s", "the socket belongs to another user");
    } else if (errno != ENOENT) {
        // A missing socket is the normal first start. A leftover one that nobody listens on
        // refuses the connection, which is only worth a warning.
        Log::Warn("Could not connect to existing instance: %s", strerror(errno));
    }
    close(sock);

    // Holding the lock shows that no other instance owns this home, so the socket removed below
    // can only be a leftover. Removing it earlier could cut off a live instance.
    TakeLock();
    socketCreated = true;

    unlink(socketPath);
    rmdir(socketDir);

    listenSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket < 0) FatalError("Could not create singleton socket: %s", strerror(errno));
    // Set before bind, as Linux gives the socket file the mode the socket has at that moment.
    fchmod(listenSocket, 0600);
    // The result is not checked: if the old directory could not be removed this fails, and the
    // check below judges whatever is there.
    mkdir(socketDir, 0700);
    // The name under /tmp is fixed so that other instances find it, which is
    // why it must be ours alone before anything is bound in it.
    std::string why;
    if (!IsPrivateDirectory(dir, why))
        FatalError("Unsafe singleton socket directory %s: %s\nIf it is yours, delete it", dir, why);

    if (bind(listenSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        FatalError("Could not bind singleton socket: %s", strerror(errno));
    if (listen(listenSocket, SINGLETON_BACKLOG) != 0)
        FatalError("Could not listen on singleton socket: %s", strerror(errno));
}

void StartSingletonListener() {
    try {
        std::thread(&ListenSingletonSocket).detach();
    } catch (const std::system_error& err) {
        FatalError("Could not create singleton socket thread: %s", err.what());
    }
}

void ListenSingletonSocket() {
    while (true) {
        int conn = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            // These errors concern a single attempt. After any other one the thread ends and
            // forwarding stops, while the game runs on.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            Log::Warn("Singleton socket accept() failed: %s", strerror(errno));
            close(listenSocket);
            return;
        }
        if (PeerIsSameUser(conn)) {
            ReadSingletonConnection(conn);
        } else {
            Log::Warn("Singleton socket: refused commands from another user");
        }
        close(conn);
    }
}

void ReadSingletonConnection(int fd) {
    std::string text;
    char buffer[SINGLETON_READ_SIZE];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            Log::Warn("Singleton socket read() failed: %s", strerror(errno));
            return;
        }
        // Tested before appending, so the text never exceeds the limit. Returning here drops the
        // whole text, so no command runs cut in half.
        if (text.size() + static_cast<size_t>(n) > MAX_FORWARDED_COMMANDS) {
            Log::Warn("Singleton socket: forwarded commands longer than %d bytes, discarded",
                      static_cast<int>(MAX_FORWARDED_COMMANDS));
            return;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    // Someone steers the running game: like a typed line, in front of what
    // is queued.
    Cmd::InsertUrgentText(text, false);
}

void CleanupSingleton() {
    if (!socketCreated) return;
    // The socket goes first because rmdir only removes an empty directory.
    unlink(socketPath);
    rmdir(socketDir);
    std::error_code ignored;
    FS::HomePath::DeleteFile("lock" + Application::GetApplication().GetProperties().nameSuffix, ignored);
}

} // namespace Sys

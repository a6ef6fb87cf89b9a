// One instance per home directory: a lock file in the home and a Unix socket
// under /tmp through which a second start forwards its "+" commands.
#pragma once

#include <string>

#include "common/String.h"

namespace Sys {

// Forwarded text beyond this is refused: the listener only takes command
// lines, and a peer must not make it grow without end.
constexpr size_t MAX_FORWARDED_COMMANDS = 1 << 20;
constexpr size_t SINGLETON_READ_SIZE = 4096;
constexpr int SINGLETON_BACKLOG = 128;

// "/tmp/.korvessa<suffix>-<MD5 of home, upper-case hex>/socket".
std::string SingletonSocketPath(Str::StringRef homePath, Str::StringRef nameSuffix);

// True when the directory is a real directory (no symbolic link) owned by
// this user with mode 0700; otherwise false with the reason in why.
bool IsPrivateDirectory(const std::string& path, std::string& why);

// True when the process at the other end of a connected Unix socket runs
// as this user (SO_PEERCRED).
bool PeerIsSameUser(int fd);

// The whole check, main thread, after the home path is canonical. In a
// second instance it forwards the commands and exits with status 0; in the
// first it takes the lock (fatal when held) and creates the listening socket
// in a private directory (fatal when unsafe).
void InitSingleton(const std::string& commands);

// Starts the listener thread (fatal when it cannot start): in the first
// instance, once start-up has forked the crash server. Main thread.
void StartSingletonListener();
// Body of the listener thread.
void ListenSingletonSocket();
// Reads one connection to its end and buffers the text as urgent commands,
// in front of the queued ones; a read error or text beyond
// MAX_FORWARDED_COMMANDS loses that connection's text. Any thread.
void ReadSingletonConnection(int fd);

// When this process made them: removes the socket, its directory and the
// lock file (a failure is ignored). The shutdown's first step.
void CleanupSingleton();

} // namespace Sys

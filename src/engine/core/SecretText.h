// Secrets in command text: what the log shows of a line that sets a secret
// cvar or connects with a password, and which lines the console history
// leaves out. Any thread (reads only the fixed list of secret cvars).
#pragma once

#include <string>
#include <vector>

#include "common/String.h"

namespace Cmd {

// The text secrets are replaced by.
constexpr const char* HIDDEN_TEXT = "<hidden>";

// The password of a "connect" server text ("kor://PASSWORD@host", or
// "PASSWORD@host"; the password ends at the last "@") replaced by
// "<hidden>". False, and the text unchanged, when it holds no "@".
bool HideConnectPassword(std::string& server);

// The words of one command with its secret hidden: a secret cvar's value
// ("set NAME VALUE" and "seta", "sets", "setu"; "NAME VALUE"), which ends the
// words, or the password of each argument of "connect". False, and the
// words unchanged, when there is none.
bool HideSecretWords(std::vector<std::string>& words);

// A command line as typed (a leading "/" or "\" kept, commands separated as
// the buffer separates them) with the secrets of each command hidden: a
// secret cvar's command is written again from its words, a connect keeps its
// text but for the password (also one a comment would leave out of the
// command). The line unchanged when it holds none.
std::string HideSecrets(Str::StringRef line);

// Whether HideSecrets would hide something in the line.
bool HoldsSecret(Str::StringRef line);

} // namespace Cmd

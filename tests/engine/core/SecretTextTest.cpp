// Secrets in command text: the log's form of a line that sets a secret cvar
// or connects with a password, and which lines hold one.
#include "engine/core/SecretText.h"

#include <gtest/gtest.h>

namespace {

TEST(SecretText, HidesPasswordsAndSecretValuesOnly) {
    const struct {
        const char* line;
        const char* logged;
    } cases[] = {
        {"/connect \"kor://secret@host:27960/path\"", "/connect \"kor://<hidden>@host:27960/path\""},
        // Unquoted, "//" starts a comment that still holds the password.
        {"/connect kor://secret@host", "/connect kor://<hidden>@host"},
        {"\\CONNECT -4 pass@127.0.0.1", "\\CONNECT -4 <hidden>@127.0.0.1"},
        {"connect \"KOR://two words@host\"", "connect \"KOR://<hidden>@host\""},
        {"/connect a@b@host", "/connect <hidden>@host"},
        {"/echo x; connect pw@host; echo y", "/echo x; connect <hidden>@host; echo y"},
        {"/set password hunter2", "/set password <hidden>"},
        {"/seta rcon.client.password \"two words\" // note", "/seta rcon.client.password <hidden>"},
        {"/sv_privatePassword letmein\n/set name me", "/sv_privatePassword <hidden>\n/set name me"},
        // Nothing to hide: no password, no value, not a secret, not a connect.
        {"/connect host:27960", "/connect host:27960"},
        {"/set password", "/set password"},
        {"/set name a@b", "/set name a@b"},
        {"/echo mail me@host", "/echo mail me@host"},
        {"hello there", "hello there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Cmd::HideSecrets(c.line), c.logged);
        EXPECT_EQ(Cmd::HoldsSecret(c.line), std::string(c.line) != c.logged);
    }
}

TEST(SecretText, HidesTheWordsOfOneCommand) {
    const struct {
        std::vector<std::string> words, hidden;
    } cases[] = {
        {{"connect", "kor://pw@host"}, {"connect", "kor://<hidden>@host"}},
        {{"connect", "@host"}, {"connect", "<hidden>@host"}},
        {{"Set", "net_socksPassword", "a", "b"}, {"Set", "net_socksPassword", "<hidden>"}},
        {{"rcon.server.password", "x", "y"}, {"rcon.server.password", "<hidden>"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        EXPECT_TRUE(Cmd::HideSecretWords(words));
        EXPECT_EQ(words, c.hidden);
    }
    std::vector<std::string> plain = {"connect", "host"};
    EXPECT_FALSE(Cmd::HideSecretWords(plain));
    EXPECT_EQ(plain, (std::vector<std::string>{"connect", "host"}));
}

} // namespace

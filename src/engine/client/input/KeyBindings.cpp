// Bindings per team, the binding commands and "keybindings.cfg".
#include "engine/client/input/KeyBindings.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>

#include "engine/client/input/Keys.h"
#include "engine/client/shared/ClientState.h"
#include "engine/core/Color.h"
#include "engine/core/Command.h"
#include "engine/core/LegacyCvar.h"
#include "engine/core/Log.h"

namespace Keyboard {

// The index is the team number used by the binding arrays, ParseTeam and the "teambind" lines, so
// the order must stay. The four initials differ, which lets a single letter such as "h" name a
// team.
const char* const teamNames[4] = {"default", "aliens", "humans", "spectators"};

namespace {

constexpr int DEFAULT_TEAM = 0;
constexpr int SPECTATORS = 3;

// Set by SetBinding and cleared by TakeBindingsChanged; ClearAllBindings leaves it as it is.
bool bindingsChanged = false;
// Stays within 1..3, because SetBindingTeam maps other numbers to the spectators. The default team
// is a fallback for lookups, not a team to be on.
int bindingTeam = SPECTATORS;
// Escaped "bind" and "teambind" lines in the order given. FlushDeferredBinds empties the list, and
// until then BindingsText writes the lines out as they stand.
std::vector<std::string> deferredBinds;

bool VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// Escapes each argument separately, so that parsing the line again yields the same arguments even
// where one holds blanks or quotes.
std::string EscapedLine(const Cmd::Args& args) {
    std::string line;
    for (int i = 0; i < args.Argc(); ++i) {
        if (i) line += ' ';
        line += Cmd::Escape(args.Argv(i));
    }
    return line;
}

// Keyboard layouts are unknown until SDL video is up, and key texts depend
// on them: such bind lines wait for the frame after video start.
bool DeferUntilVideo(const Cmd::Args& args) {
    if (VideoUp()) return false;
    deferredBinds.push_back(EscapedLine(args));
    return true;
}

Cmd::CompletionResult CompleteTeamName(Str::StringRef prefix) {
    Cmd::CompletionResult result;
    for (const char* name : teamNames)
        if (Str::IsIPrefix(prefix, name)) result.emplace_back(name, "");
    return result;
}

// Serves both "bind" and "teambind". The optional team argument moves the later ones by one, which
// the methods express as an offset t of 0 or 1.
class BindCmd : public Cmd::StaticCmd {
public:
    BindCmd(std::string name, std::string description, bool teamArgument)
        : StaticCmd(std::move(name), Cmd::CMD_KEY_BINDING, std::move(description)), team_(teamArgument) {}

    void Run(const Cmd::Args& args) const override {
        // This comes before any check of the arguments, since the key text can't be judged yet. A
        // wrong line is therefore reported only when it runs again after video start.
        if (DeferUntilVideo(args)) return;
        int t = team_ ? 1 : 0;
        if (args.Argc() < t + 2) {
            PrintUsage(args, team_ ? "<team> <key> [<command>]" : "<key> [<command>]", "attach a command to a key");
            return;
        }
        // Without a team argument this stays -1, which SetBinding takes as every team and Show as
        // no filter.
        int team = -1;
        if (team_) {
            team = ParseTeam(args.Argv(1));
            if (team < 0) {
                Print("\"%s\" is not a valid team", args.Argv(1));
                return;
            }
        }
        const std::string& keyText = args.Argv(1 + t);
        Key key = StringToKey(keyText);
        if (!IsBindableKey(key)) {
            Print("\"%s\" is not a recognized key", keyText);
            return;
        }
        // A key without a command is a question, not a removal. An explicit empty command has one
        // argument more and reaches SetBinding, where the empty text removes the binding.
        if (args.Argc() == t + 2) {
            Show(key, team);
            return;
        }
        SetBinding(key, team, args.ConcatArgs(2 + t));
    }

    // Completes the team and the key itself, then hands the rest to the completion of the bound
    // command, as if that command stood alone on the line.
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, const std::string& prefix) const override {
        int t = team_ ? 1 : 0;
        if (team_ && argNum == 1) return CompleteTeamName(prefix);
        if (argNum == 1 + t) return CompleteKeyName(prefix);
        if (argNum <= 1 + t) return {};
        std::vector<std::string> rest;
        if (args.Argc() > 2 + t) rest.assign(args.ArgVector().begin() + 2 + t, args.ArgVector().end());
        // The argument being typed may not be in the list yet.
        while (static_cast<int>(rest.size()) <= argNum - 2 - t) rest.push_back(prefix);
        // The indices are shifted so that the bound command's name becomes argument 0. In "bind x
        // say h", argument 3 turns into argument 1 of "say h".
        return Cmd::CompleteArgument(Cmd::Args(std::move(rest)), argNum - 2 - t);
    }

private:
    void Show(Key key, int team) const {
        bool printed = false;
        for (int i = 0; i < NUM_BINDING_TEAMS; ++i) {
            if (team >= 0 && i != team) continue;
            // The fallback is off so that a default binding is listed once under its own name and
            // not repeated for teams that merely inherit it.
            Util::optional<std::string> binding = GetBinding(key, i, false);
            if (!binding) continue;
            Print("%s [%s] → %s", KeyDisplayName(key), teamNames[i], Cmd_QuoteString((*binding).c_str()));
            printed = true;
        }
        if (!printed) Print("%s is not bound", KeyDisplayName(key));
    }

    // True for "teambind", whose first argument is a team.
    bool team_;
};
BindCmd bindCmd("bind", "Set or view command to be executed when a key is pressed", false);
BindCmd teambindCmd("teambind", "Set key binding for a specific team", true);

Cmd::CompletionResult CompleteTeamOrKey(int argNum, const Cmd::Args& args, const std::string& prefix) {
    // The team is optional here, so the first argument may be either a team or a key and both
    // kinds are offered. A second argument is completed only after a valid team.
    if (argNum == 1) {
        Cmd::CompletionResult result = CompleteTeamName(prefix);
        Cmd::CompletionResult keys = CompleteKeyName(prefix);
        result.insert(result.end(), keys.begin(), keys.end());
        return result;
    }
    if (argNum == 2 && args.Argc() > 1 && ParseTeam(args.Argv(1)) >= 0) return CompleteKeyName(prefix);
    return {};
}

// "unbind" and "editbind": "[<team>] <key>".
class TeamKeyCmd : public Cmd::StaticCmd {
protected:
    TeamKeyCmd(std::string name, std::string description)
        : StaticCmd(std::move(name), Cmd::CMD_KEY_BINDING, std::move(description)) {}
    // False after printing why not.
    bool Parse(const Cmd::Args& args, int& team, Key& key) const {
        team = -1;
        if (args.Argc() == 3) {
            team = ParseTeam(args.Argv(1));
            if (team < 0) {
                Print("\"%s\" is not a valid team", args.Argv(1));
                return false;
            }
        }
        const std::string& keyText = args.Argv(args.Argc() - 1);
        key = StringToKey(keyText);
        if (!IsBindableKey(key)) {
            Print("\"%s\" is not a recognized key", keyText);
            return false;
        }
        return true;
    }

public:
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, const std::string& prefix) const override {
        return CompleteTeamOrKey(argNum, args, prefix);
    }
};

class UnbindCmd : public TeamKeyCmd {
public:
    UnbindCmd() : TeamKeyCmd("unbind", "Removes a key binding") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2 || args.Argc() > 3) {
            PrintUsage(args, "[<team>] <key>", "remove commands from a key");
            return;
        }
        int team;
        Key key;
        // Without a team the -1 removes the default binding and those of all teams, whereas
        // "unbind default <key>" removes only the default one.
        if (Parse(args, team, key)) SetBinding(key, team, "");
    }
};
UnbindCmd unbindCmd;

class EditBindCmd : public TeamKeyCmd {
public:
    EditBindCmd() : TeamKeyCmd("editbind", "Puts a key binding in the text field for editing") {}
    // Builds the command line that would set the present binding again and passes it to the
    // console's edit hook, or prints it when no hook is set. An unbound key yields a line that
    // ends after the key.
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2 || args.Argc() > 3) {
            PrintUsage(args, "[<team>] <key>");
            return;
        }
        int team;
        Key key;
        if (!Parse(args, team, key)) return;
        std::string line;
        Util::optional<std::string> binding;
        // Without a team the default binding is the one offered. Running the resulting "/bind"
        // line goes through team -1 and so also removes the key's team bindings.
        if (team < 0) {
            line = "/bind " + Cmd::Escape(KeyToString(key)) + " ";
            binding = GetBinding(key, DEFAULT_TEAM, false);
        } else {
            line = Str::Format("/teambind %s %s ", teamNames[team], Cmd::Escape(KeyToString(key)));
            binding = GetBinding(key, team, false);
        }
        // Escaped as one argument, so that separators within the binding don't split the edited
        // line into several commands.
        if (binding) line += Cmd::Escape(*binding);
        if (auto edit = GetKeyRoutes().editConsoleLine)
            edit(line);
        else
            Print("%s", line);
    }
};
EditBindCmd editBindCmd;

class UnbindAllCmd : public Cmd::StaticCmd {
public:
    UnbindAllCmd() : StaticCmd("unbindall", Cmd::CMD_KEY_BINDING, "Removes all key bindings") {}
    void Run(const Cmd::Args&) const override {
        std::vector<Key> keys;
        // The keys are gathered first so that SetBinding doesn't change key states while
        // ForEachKey is still walking over them.
        ForEachKey([&keys](Key key, KeyState&) { keys.push_back(key); });
        for (Key key : keys) SetBinding(key, -1, "");
    }
};
UnbindAllCmd unbindAllCmd;

class BindListCmd : public Cmd::StaticCmd {
public:
    BindListCmd() : StaticCmd("bindlist", Cmd::CMD_KEY_BINDING, "Lists all key bindings") {}
    void Run(const Cmd::Args&) const override {
        ForEachKey([this](Key key, KeyState& state) {
            // A key with only a default binding is listed without a team label. Once a team has
            // its own, each binding is labelled, the default included.
            bool teamBound = state.binding[1] || state.binding[2] || state.binding[3];
            if (!teamBound) {
                if (state.binding[DEFAULT_TEAM]) Print("%s → %s", KeyDisplayName(key), *state.binding[DEFAULT_TEAM]);
                return;
            }
            for (int i = 0; i < NUM_BINDING_TEAMS; ++i)
                if (state.binding[i]) Print("%s [%s] → %s", KeyDisplayName(key), teamNames[i], *state.binding[i]);
        });
    }
};
BindListCmd bindListCmd;

struct Modifier {
    const char* name;
    unsigned bit;
    int keynum;
};
// "command" and "cmd" share bit and key, so they count as one modifier in Score, and "command,
// !cmd" is refused as a contradiction.
const Modifier modifiers[] = {
    {"shift", 1, K_SHIFT},     {"ctrl", 2, K_CTRL},         {"alt", 4, K_ALT},   {"command", 8, K_COMMAND},
    {"cmd", 8, K_COMMAND},     {"mode", 16, K_MODE},        {"super", 32, K_WINDOWS},
    {"compose", 64, K_COMPOSE}, {"menu", 128, K_MENU},
};

// One parsed condition of "modcase". The bit masks serve to find contradictions and to count
// distinct modifiers; the key list serves to test the keyboard.
struct ModifierSet {
    unsigned required = 0;
    unsigned forbidden = 0;
    // The key numbers behind the bits.
    std::vector<std::pair<int, bool>> keys;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// False after logging the problem, or (silently) when nothing is named.
bool ParseModifiers(const std::string& text, ModifierSet& set) {
    size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    const size_t firstNonBlank = pos;
    bool named = false;
    while (pos < text.size()) {
        bool negated = text[pos] == '!';
        if (negated) ++pos;
        size_t end = pos;
        while (end < text.size() && !IsBlank(text[end]) && text[end] != ',') ++end;
        Str::StringRef name = Str::StringRef(text).substr(pos, end - pos);
        const Modifier* found = nullptr;
        for (const Modifier& m : modifiers)
            if (Str::IsIEqual(name, m.name)) found = &m;
        if (!found) {
            Log::Notice("unknown modifier key name in \"%s\"", text.substr(firstNonBlank));
            return false;
        }
        unsigned& mine = negated ? set.forbidden : set.required;
        unsigned& other = negated ? set.required : set.forbidden;
        if (other & found->bit) {
            Log::Notice("can't have %s both pressed and not pressed", found->name);
            return false;
        }
        mine |= found->bit;
        set.keys.emplace_back(found->keynum, negated);
        named = true;
        pos = end;
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos < text.size() && text[pos] == ',') ++pos;
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
    }
    return named;
}

// Zero if any condition fails, otherwise the number of distinct modifiers named, so that a more
// specific set wins.
int Score(const ModifierSet& set) {
    for (const auto& entry : set.keys)
        if (IsKeyDown({Key::Kind::KEYNUM, entry.first}) == entry.second) return 0;
    unsigned bits = set.required | set.forbidden;
    int count = 0;
    // Each step clears the lowest set bit. For "shift, !ctrl" the bits go from 3 to 2 to 0, which
    // counts 2, and a modifier named twice counts once.
    for (; bits; bits &= bits - 1) ++count;
    return count;
}

class ModcaseCmd : public Cmd::StaticCmd {
public:
    ModcaseCmd()
        : StaticCmd("modcase", Cmd::CMD_KEY_BINDING, "Conditionally performs an action based on modifier keys") {}
    // Picks the command of the best-scoring modifier set, or the odd last argument when no set
    // matches. With five arguments after the name, two pairs are followed by that fallback.
    void Run(const Cmd::Args& args) const override {
        int count = args.Argc() - 1;
        if (count < 2) {
            PrintUsage(args, "<modifiers> <command> [<modifiers> <command>] … [<command>]");
            return;
        }
        // All sets are parsed before one is chosen, so a bad or empty modifier list anywhere stops
        // the whole command, even if an earlier pair would match.
        std::vector<ModifierSet> sets(static_cast<size_t>(count / 2));
        for (int p = 0; p < count / 2; ++p)
            if (!ParseModifiers(args.Argv(1 + 2 * p), sets[p])) return;
        int best = 0;
        const std::string* chosen = nullptr;
        for (int p = 0; p < count / 2; ++p) {
            int score = Score(sets[p]);
            // The strict comparison leaves out failed sets, which score 0, and lets the first of
            // several equal sets win.
            if (score > best) best = score, chosen = &args.Argv(2 + 2 * p);
        }
        if (!chosen && count % 2 == 1) chosen = &args.Argv(count);
        if (!chosen) return;
        std::string command = *chosen;
        if (!command.empty() && (command[0] == '/' || command[0] == '\\')) command.erase(0, 1);
        // A matching pair with an empty command does nothing and doesn't fall back to the last
        // argument, because the choice is already made.
        if (command.empty()) return;
        Cmd::GetEnv()->ExecuteNext(command, true);
    }
};
ModcaseCmd modcaseCmd;

} // namespace

Util::optional<std::string> GetBinding(Key key, int team, bool useDefault) {
    if (!IsBindableKey(key) || team < 0 || team >= NUM_BINDING_TEAMS) return {};
    KeyState& state = GetKeyState(key);
    // A team's own binding hides the default one. SetBinding stores no empty text, so removing a
    // team's binding brings the default back into view.
    if (state.binding[team]) return state.binding[team];
    if (useDefault) return state.binding[DEFAULT_TEAM];
    return {};
}

void SetBinding(Key key, int team, std::string text) {
    if (!IsBindableKey(key)) return;
    KeyState& state = GetKeyState(key);
    // Setting for every team drops the team bindings and stores the text once as the default,
    // which lookups with fallback then find for each team.
    if (team == -1) {
        for (int i = SPECTATORS; i > DEFAULT_TEAM; --i) state.binding[i].reset();
        team = DEFAULT_TEAM;
    }
    // Other team numbers are clamped, not refused: 7 becomes 3 and -2 becomes 0. Only -1 has the
    // special meaning above, so this must come after it.
    team = std::max(DEFAULT_TEAM, std::min(team, SPECTATORS));
    if (text.empty())
        state.binding[team].reset();
    else
        state.binding[team] = std::move(text);
    bindingsChanged = true;
}

int ParseTeam(Str::StringRef text) {
    if (text.empty()) return -1;
    bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        // Leading zeros are skipped, but the last digit is kept: "003" gives 3 and "000" gives 0.
        // More than one digit left, as in "12", is no team.
        size_t first = 0;
        while (first + 1 < text.size() && text[first] == '0') ++first;
        if (text.size() - first > 1) return -1;
        int value = text[first] - '0';
        return value <= SPECTATORS ? value : -1;
    }
    // Here the given text is the prefix and the comparison ignores case, so "Al" gives 1.
    for (int i = 0; i < NUM_BINDING_TEAMS; ++i)
        if (Str::IsIPrefix(text, teamNames[i])) return i;
    return -1;
}

std::string BindingsText() {
    std::vector<std::string> lines;
    ForEachKey([&lines](Key key, KeyState& state) {
        for (int i = 0; i < NUM_BINDING_TEAMS; ++i) {
            if (!state.binding[i]) continue;
            std::string keyText = Cmd::Escape(KeyToString(key));
            std::string command = Cmd::Escape(*state.binding[i]);
            if (i == DEFAULT_TEAM)
                lines.push_back(Str::Format("bind       %s %s", keyText, command));
            else
                lines.push_back(Str::Format("teambind %d %s %s", i, keyText, command));
        }
    });
    // Sorting makes the text independent of the order in which ForEachKey visits the keys. It also
    // puts "bind" before "teambind", which matters on reading: "bind" clears a key's team
    // bindings, so it must run first.
    std::sort(lines.begin(), lines.end());
    // Makes reading the file replace the present bindings instead of adding to them.
    std::string text = "unbindall\n";
    for (const std::string& line : lines) text += line + "\n";
    // Lines still waiting for video are bindings too: a file written without
    // them would lose what the last one held.
    for (const std::string& line : deferredBinds) text += line + "\n";
    return text;
}

void WriteBindings(fileHandle_t f) {
    std::string text = BindingsText();
    FS_Write(text.data(), static_cast<int>(text.size()), f);
}

bool TakeBindingsChanged() {
    bool changed = bindingsChanged;
    bindingsChanged = false;
    return changed;
}

void ClearAllBindings() {
    ForEachKey([](Key, KeyState& state) {
        for (auto& binding : state.binding) binding.reset();
    });
}

int GetBindingTeam() { return bindingTeam; }

// "p_team" keeps the number as given while the binding team is limited to 1..3: for 0 the cvar
// becomes "0" and the binding team 3.
void SetBindingTeam(int team) {
    legacyCvar_t* pTeam = Cvar_FindLegacy("p_team");
    if (!pTeam) pTeam = Cvar_RegisterLegacy("p_team", "0", CVAR_ROM);
    // Avoids running the team configuration again when nothing changed. A cvar that counts no
    // modification yet goes on, even if its value already equals the team.
    if (pTeam && pTeam->integer == team && pTeam->modificationCount > 0) return;
    Cvar_SetString("p_team", Str::Format("%d", team).c_str());
    int newTeam = team >= 1 && team <= SPECTATORS ? team : SPECTATORS;
    if (newTeam != bindingTeam)
        Log::Debug("%sSetting binding team index to %d", Color::ToString({0, 1, 0, 1}), newTeam);
    bindingTeam = newTeam;
    // Queued even if the binding team stays the same, as between 0 and 3, because "p_team" did
    // change. It is set above, before the queued script can run.
    Cmd::AppendCommandText("exec -f teamconfig.cfg");
}

std::string KeyDisplayName(Key key) {
    std::string text = KeyToString(key);
    if (key.kind != Key::Kind::SCANCODE) return text;
    int code = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(key.id));
    // SDL marks keys without a character with a high bit, which puts their codes above the Unicode
    // limit 0x10FFFF. Those, control codes and characters equal to the US position add nothing to
    // the name.
    if (code < 32 || code > 0x10FFFF || code == ScancodeToAscii(key.id)) return text;
    return Str::Format("%s (%s)", text, CharToString(code));
}

void FlushDeferredBinds() {
    if (deferredBinds.empty() || !VideoUp()) return;
    // The list is emptied before the lines are queued, so each one is handed over once and
    // BindingsText no longer adds it.
    std::vector<std::string> lines = std::move(deferredBinds);
    deferredBinds.clear();
    for (const std::string& line : lines) Cmd::AppendCommandText(line, false);
}

Key CheckModuleKey(Key key, bool consoleKeyAllowed) {
    switch (key.kind) {
    case Key::Kind::KEYNUM:
        // The console key comes from the module as this number; a key already of the console kind
        // falls to the default case and is refused. Callers that bind pass false, and the empty
        // key they get back is not bindable.
        if (key.id == 357) return consoleKeyAllowed ? Key{Key::Kind::CONSOLE, 0} : Key{};
        return KeyFromNumber(key.id);
    case Key::Kind::SCANCODE: return KeyFromScancode(key.id);
    case Key::Kind::UNICODE_CHAR:
        if (!IsValidCharacter(key.id)) return {};
        // Letters are kept in lower case, so 'Q' (81) becomes 'q' (113). Only A to Z are folded.
        if (key.id >= 'A' && key.id <= 'Z') return {Key::Kind::UNICODE_CHAR, key.id - 'A' + 'a'};
        return key;
    default: return {};
    }
}

// The result has one list per command, in the same order, also for an invalid team, where all the
// lists are empty.
std::vector<std::vector<Key>> GetKeysForCommands(int team, const std::vector<std::string>& commands) {
    std::vector<std::vector<Key>> result(commands.size());
    if (team < 0 || team >= NUM_BINDING_TEAMS) return result;
    std::vector<Key> keys;
    ForEachKey([&keys](Key key, KeyState&) { keys.push_back(key); });
    for (size_t i = 0; i < commands.size(); ++i)
        for (Key key : keys) {
            // The fallback is on, as it is when CL_KeyEvent looks up a press, so the keys reported
            // are those that would run the command for this team. The whole binding text must
            // match, apart from case.
            Util::optional<std::string> binding = GetBinding(key, team, true);
            if (binding && Str::IsIEqual(*binding, commands[i])) result[i].push_back(key);
        }
    return result;
}

void SetConsoleKeysFromModule(const std::vector<Key>& keys) {
    std::string text;
    for (Key key : keys) {
        Key checked = CheckModuleKey(key, true);
        // Keys that can't be bound are left out without a message. If none remains, the cvar is
        // set to an empty text.
        if (!IsBindableKey(checked)) continue;
        if (!text.empty()) text += ' ';
        text += Cmd::Escape(KeyToString(checked));
    }
    Cvar_SetString("cl_consoleKeys", text.c_str());
}

void SetBindingFromModule(Key key, int team, const std::string& text) {
    Key checked = CheckModuleKey(key, false);
    if (!IsBindableKey(checked)) {
        Log::Warn("Invalid key in SetBindingMsg");
        return;
    }
    // The module's team number goes on unchecked because SetBinding clamps it; -1 still means
    // every team.
    SetBinding(checked, team, text);
}

std::vector<bool> GetKeysDown(const std::vector<Key>& keys) {
    std::vector<bool> result;
    result.reserve(keys.size());
    for (Key key : keys) {
        Key checked = CheckModuleKey(key, true);
        // For num lock the answer is whether the lock is on, not whether the key is held. Each key
        // adds exactly one entry, so the results line up with the request.
        if (checked.kind == Key::Kind::KEYNUM && checked.id == K_KP_NUMLOCK)
            result.push_back((SDL_GetModState() & KMOD_NUM) != 0);
        else
            result.push_back(IsKeyDown(checked));
    }
    return result;
}

} // namespace Keyboard

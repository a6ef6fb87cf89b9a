// Key bindings per binding team, the binding commands ("bind", "teambind",
// "unbind", "unbindall", "bindlist", "editbind", "modcase"), the writer of
// "keybindings.cfg", the binding team and the game module's binding requests.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "common/Optional.h"
#include "common/String.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/sys/Key.h"

namespace Keyboard {

extern const char* const teamNames[4];

// Nothing for keys of kinds other than 1..3 or a team outside 0..3; else the
// team's binding, falling back to the default one when useDefault.
Util::optional<std::string> GetBinding(Key key, int team, bool useDefault);
// Team -1 is every team; an empty text removes. Marks the bindings changed.
void SetBinding(Key key, int team, std::string text);
// The team index of a number or a name prefix, or -1.
int ParseTeam(Str::StringRef text);

// "unbindall", then the sorted "bind" and "teambind" lines, then the bind
// lines still waiting for SDL video, in their order.
std::string BindingsText();
// BindingsText into an open file (the writer of "keybindings.cfg").
void WriteBindings(fileHandle_t f);
// True once after any binding changed; clears the flag.
bool TakeBindingsChanged();
// Removes every binding of every key (client shutdown).
void ClearAllBindings();

// The current binding team, 1..3.
int GetBindingTeam();
// From the game module (and 0 at a disconnect): see "p_team".
void SetBindingTeam(int team);

// The key's text form, with the character it types on the current layout
// when that differs from the US position.
std::string KeyDisplayName(Key key);

// The "bind" lines given before SDL video was up, into the command buffer,
// once it is.
void FlushDeferredBinds();

// Game-module requests. Keys from the module are checked with CheckModuleKey
// first: consoleKeyAllowed lets key number 357 become the console key.
Key CheckModuleKey(Key key, bool consoleKeyAllowed);
std::vector<std::vector<Key>> GetKeysForCommands(int team, const std::vector<std::string>& commands);
void SetConsoleKeysFromModule(const std::vector<Key>& keys);
void SetBindingFromModule(Key key, int team, const std::string& text);
std::vector<bool> GetKeysDown(const std::vector<Key>& keys);

} // namespace Keyboard

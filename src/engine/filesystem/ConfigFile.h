// The generated configuration files in the home directory's "config/":
// "autogen.cfg" (archived cvars) and "keybindings.cfg" (key bindings), the
// commands that write them on demand, and the start-up steps that read them.
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/filesystem/LegacyFile.h"

// Writes the body of a generated file to an open handle.
using ConfigWriter = void (*)(fileHandle_t f);

// Writes "config/<name>" (cut to 63 characters) through a temporary file that
// replaces the old file only when every write succeeded: the header line,
// then the writer's text. Returns false when the file was not replaced (an
// unopenable file is a notice; the temporary file is removed).
bool Com_WriteConfigFile(const char* name, ConfigWriter writer, FS::FilePerms perms = FS::FilePerms::SHARED);

namespace Cvar {
// Every archived cvar as a "seta" line, in one write.
void WriteArchivedCvarsToFile(fileHandle_t f);
} // namespace Cvar

// "writeconfig <filename>" and, when a bindings writer is given,
// "writebindings <filename>" (the client's Initialize registers them). A
// "writebindings" name that would leave "config/" is refused with a warning.
void Com_AddConfigCommands(ConfigWriter bindingsWriter);
void Com_RemoveConfigCommands();

// The frame loop's first step: "autogen.cfg" when an archived cvar changed
// (both archive bits of cvar_modifiedFlags are cleared first), then
// "keybindings.cfg" when *bindingsChanged is set (cleared first). A null
// bindingsChanged or bindingsWriter skips the bindings. A file that could not
// be written sets its bits or flag again, warns once, and is tried again
// after a few seconds (or at once after Com_RetryConfigWritesNow).
void Com_WriteChangedConfigFiles(bool* bindingsChanged, ConfigWriter bindingsWriter);
// The orderly quit writes what is still pending without waiting.
void Com_RetryConfigWritesNow();
// Milliseconds for the retry spacing; null restores the engine clock (tests).
using ConfigClock = int (*)();
void Com_SetConfigClock(ConfigClock clock);

// LoadStartupConfig's own steps: loads the base package (FS_LoadBasePak, fatal
// when even the default fails) and appends "preset default.cfg" and, without
// resetConfig, "exec -f autogen.cfg", "exec -f keybindings.cfg" and
// "exec -f autoexec.cfg" to the command buffer. The caller executes the
// buffer afterwards.
void Com_LoadStartupConfig(bool resetConfig);

// Broken-down local time.
struct timeFields_t {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;
    int32_t tm_year;
    int32_t tm_wday;
    int32_t tm_yday;
    int32_t tm_isdst;
};

// Calendar time in seconds, cut to 32 bits; fills fields (when given) from
// the local time, leaving them alone when the conversion fails.
int Com_RealTime(timeFields_t* fields);

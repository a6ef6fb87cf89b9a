// What the cvars and the "updatelanguage" command of translations do, written
// against accessors so that the owner of the registries only has to register
// them and hand the accessors in. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "engine/core/Translation.h"

// Reads and writes cvars by name. set must also write read-only cvars.
struct TransCvarAccess {
    std::function<std::string(const std::string& name)> get;
    std::function<void(const std::string& name, const std::string& value)> set;
};

// The cvars to register through the legacy cvar interface, all with the description "--".
struct TransCvarInfo {
    const char* name;
    const char* defaultValue;
    int flags;
};
constexpr const char* TRANS_CVAR_DESCRIPTION = "--";
constexpr TransCvarInfo TRANS_CVARS[] = {
    {"language", "", 0x1},        // CVAR_ARCHIVE
    {"trans_debug", "0", 0},      //
    {"trans_languages", "", 0x40}, // CVAR_ROM
    {"trans_encodings", "", 0x40}, // CVAR_ROM
};
// The legacy callback command whose body is Trans_UpdateLanguage.
constexpr const char* TRANS_UPDATE_COMMAND = "updatelanguage";

// Trans_Init with "trans_debug" read through cvars, then "trans_languages" and
// "trans_encodings" set from the available languages. The accessors are kept
// for the debug test, so they must outlive translations.
void Trans_InitWithCvars(const TransCvarAccess& cvars, const TransFileSystemFactory& makeFileSystem);
// The start-up choice: "language" from the locale when it is empty, then
// Trans_SetLanguage on it, which rewrites "language" with the chosen code.
void Trans_ChooseStartupLanguage(const TransCvarAccess& cvars);
// The "updatelanguage" command: Trans_SetLanguage on "language".
void Trans_UpdateLanguage(const TransCvarAccess& cvars);

// Translations' cvars and command expressed through registry accessors.
#include "engine/core/TranslationGlue.h"

#include <cstdlib>

void Trans_InitWithCvars(const TransCvarAccess& cvars, const TransFileSystemFactory& makeFileSystem) {
    TransCvarAccess access = cvars;
    // "Non-zero" the way the legacy integer value of a cvar reads its text.
    Trans_SetDebugQuery([access] { return std::strtol(access.get("trans_debug").c_str(), nullptr, 10) != 0; });
    TransLanguageLists lists = Trans_Init(makeFileSystem);
    cvars.set("trans_languages", lists.names);
    cvars.set("trans_encodings", lists.codes);
}

void Trans_ChooseStartupLanguage(const TransCvarAccess& cvars) {
    cvars.set("language", Trans_StartupLanguage(cvars.get("language")));
    Trans_UpdateLanguage(cvars);
}

void Trans_UpdateLanguage(const TransCvarAccess& cvars) {
    std::string language = cvars.get("language");
    cvars.set("language", Trans_SetLanguage(language.c_str()));
}

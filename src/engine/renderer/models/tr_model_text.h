// The token reader of the MD5 mesh and animation texts: numbers as the
// formats read them and keyword checks that warn with the reader's prefix.
// Main thread only (the tokenizer's buffer is shared).
#pragma once

#include <cstdlib>

#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/core/Parse.h"

class MD5TextReader {
public:
    // prefix leads every warning, as in "R_LoadMD5: expected ...".
    MD5TextReader(const char* text, const char* name, const char* prefix) : p_(text), name_(name), prefix_(prefix) {}

    const char* Token(bool lineBreaks) { return COM_ParseExt(&p_, lineBreaks ? 1 : 0); }
    // Base 10 with an optional sign; text after the digits is ignored, no digits give 0.
    int Int(bool lineBreaks) { return static_cast<int>(strtol(Token(lineBreaks), nullptr, 10)); }
    float Float(bool lineBreaks) { return static_cast<float>(strtod(Token(lineBreaks), nullptr)); }
    // The next token is the word (without case), else a warning naming what was found.
    bool Expect(const char* word, bool lineBreaks) {
        const char* token = Token(lineBreaks);
        if (!Q_stricmp(token, word)) return true;
        Log::Warn("%s: expected '%s' found '%s' in model '%s'", prefix_, word, token, name_);
        return false;
    }
    // "(" then count floats then ")": the brace may follow a line break when asked.
    bool Floats(float* out, int count, bool lineBreaks = false) {
        if (!Expect("(", lineBreaks)) return false;
        for (int k = 0; k < count; k++) out[k] = Float(false);
        return Expect(")", false);
    }
    const char* Name() const { return name_; }

private:
    const char* p_;
    const char* name_;
    const char* prefix_;
};

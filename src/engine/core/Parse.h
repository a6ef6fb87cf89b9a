// Tokenizers for the legacy text formats: material scripts, model text, entity strings.
// They walk a NUL-terminated text through a parse pointer and hand back one token per call.
// Main thread only: both share one unguarded token buffer.
#pragma once

// Size of the shared token buffer; a token keeps at most MAX_TOKEN_CHARS - 1 bytes.
constexpr int MAX_TOKEN_CHARS = 1024;

// Both tokenizers return the shared token buffer, valid until the next call of either: callers
// copy what they keep. An empty token means the text ended (*data_p is then null) or, with
// allowLineBreaks 0, the line ended (*data_p is then at the next token). A null *data_p gives
// the empty token at once. A null data_p is a fatal error.

// Numbers, words (paths, $names), quoted strings and two-character operators.
char* COM_ParseExt(const char** data_p, int allowLineBreaks);
// Splits at blanks only; a quoted string may hold an inner section opened and closed by \".
// A bare word too long for the buffer is dropped whole: the token is empty.
char* COM_ParseExtSimple(const char** data_p, int allowLineBreaks);
// Reads tokens as COM_ParseExtSimple(data_p, 1) would, without copying them,
// counting "{" up and "}" down from depth: true once the count is 0 after a
// token, false when the text ends first (*data_p is then null). The token
// buffer is left empty.
bool COM_SkipBlockSimple(const char** data_p, int depth);
// Moves *data_p just past the next newline, or to the terminating NUL.
void SkipRestOfLine(const char** data_p);

// For callers that hold a writable text.
inline char* COM_ParseExt(char** data_p, int allowLineBreaks) {
    return COM_ParseExt(const_cast<const char**>(data_p), allowLineBreaks);
}
inline char* COM_ParseExtSimple(char** data_p, int allowLineBreaks) {
    return COM_ParseExtSimple(const_cast<const char**>(data_p), allowLineBreaks);
}
inline void SkipRestOfLine(char** data_p) {
    SkipRestOfLine(const_cast<const char**>(data_p));
}

// Material script files: reading and checking "scripts/*.shader", the joined
// text, the text index by material name and the function tables.
#include "engine/renderer/materials/tr_shader.h"

#include <cstdlib>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/core/Parse.h"
#include "engine/filesystem/FileSystem.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/filesystem/PakPath.h"
#include "engine/renderer/materials/tr_shader_local.h"

namespace {

// The joined text; each file ends with a line break and a zero byte, so that
// no definition, however broken, reads on into the next file.
char* shaderText = nullptr;
// The start of each file's part of the joined text, in text order.
std::vector<const char*> shaderTextFiles;
const char** shaderTextHashTable[MAX_SHADERTEXT_HASH];

funcTable_t* shaderTableHashTable[FILE_HASH_SIZE];
funcTable_t* shaderTables[MAX_SHADER_TABLES];
int numShaderTables = 0;

bool IsOneChar(const char* token, char c) {
    return token[0] == c && token[1] == '\0';
}

// Strips comments in place ("//" to the line end, "/*" through "*/"), turns
// every '\' into '/' and every line end into LF: old editors end lines with a
// lone CR, others with CR LF. Stops at the first zero byte; text[length] is
// zero. Returns the new length.
size_t CleanScriptText(char* text, size_t length) {
    char* out = text;
    const char* in = text;
    const char* end = text + length;
    for (;;) {
#if defined(__SSE2__)
        // Runs without a CR, slash, backslash or zero byte, sixteen bytes at
        // a time: the byte loop alone took a seventh of the load.
        const __m128i cr = _mm_set1_epi8('\r'), slash = _mm_set1_epi8('/'), backslash = _mm_set1_epi8('\\');
        const __m128i zero = _mm_setzero_si128();
        while (end - in >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, slash)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, zero)));
            int mask = _mm_movemask_epi8(hits);
            if (mask == 0) {
                if (out != in) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
                in += 16;
                out += 16;
                continue;
            }
            size_t run = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            if (out != in) std::memmove(out, in, run);
            in += run;
            out += run;
            break;
        }
#endif
        if (!*in) break;
        if (in[0] == '\r') {
            *out++ = '\n';
            in += in[1] == '\n' ? 2 : 1;
            continue;
        }
        if (in[0] == '/' && in[1] == '/') {
            in += 2;
            while (*in && *in != '\n' && *in != '\r') in++;
            continue;
        }
        if (in[0] == '/' && in[1] == '*') {
            in += 2;
            while (*in && !(in[0] == '*' && in[1] == '/')) in++;
            if (*in) in += 2;
            continue;
        }
        *out++ = *in == '\\' ? '/' : *in;
        in++;
    }
    *out = '\0';
    return static_cast<size_t>(out - text);
}

// Reads tokens until the braces opened from depth are closed; false when the
// text ends first.
bool SkipBlockFrom(const char** text, int depth) { return COM_SkipBlockSimple(text, depth); }

// A first token that is not a brace is the only one consumed.
bool SkipBracedBlock(const char** text) { return SkipBlockFrom(text, 0); }

// A top-level entry of a checked file, as offsets into its text: where it
// starts, where the check's walk went on after it, its name's bucket.
struct CheckedEntry {
    enum Kind { MATERIAL, TABLE, WALK } kind;
    size_t start;
    size_t resume;
    int hash;
};

// True when the opening brace the check just read (text ends just behind it)
// is a token of its own for the index walk's tokeniser too, so that both walks
// read the block alike.
bool IsPlainBrace(const char* behind) {
    return behind[-1] == '{' && static_cast<unsigned char>(behind[0]) <= ' ';
}

// Checks that every top-level entry is a name and a closed block, and notes
// the entries, so that indexing need not walk the text again where both
// walks agree. An entry where they may not (a brace glued to a word, a
// trailing "table") is noted for the index to walk from.
bool CheckBlockStructure(const char* text, std::vector<CheckedEntry>& checked) {
    const char* p = text;
    for (;;) {
        const char* start = p;
        const char* token = COM_ParseExt(&p, 1);
        if (!token[0]) return true;
        CheckedEntry entry{CheckedEntry::TABLE, static_cast<size_t>(start - text), 0, 0};
        if (!Q_stricmp(token, "table")) {
            token = COM_ParseExt(&p, 1);
            if (!token[0]) {
                entry.kind = CheckedEntry::WALK;
                checked.push_back(entry);
                return true;
            }
        } else {
            entry.kind = CheckedEntry::MATERIAL;
            entry.hash = R_ShaderNameHash(token, MAX_SHADERTEXT_HASH);
        }
        token = COM_ParseExt(&p, 1);
        if (!IsOneChar(token, '{')) return false;
        if (entry.kind == CheckedEntry::MATERIAL && !IsPlainBrace(p)) entry.kind = CheckedEntry::WALK;
        if (!SkipBlockFrom(&p, 1)) return false;
        entry.resume = static_cast<size_t>(p - text);
        checked.push_back(entry);
    }
}

void GeneratePermanentShaderTable(const char** text) {
    funcTable_t table{};
    Q_strncpyz(table.name, COM_ParseExt(text, 1), sizeof(table.name));
    std::vector<float> values;
    bool full = false;
    for (int depth = 0; *text;) {
        const char* token = COM_ParseExt(text, 1);
        if (!Q_stricmp(token, "snap")) {
            table.snap = true;
        } else if (!Q_stricmp(token, "clamp")) {
            table.clamp = true;
        } else if (token[0] == '{') {
            depth++;
        } else if (token[0] == '}') {
            depth--;
        } else if (IsOneChar(token, ',')) {
        } else if (!full) {
            if (values.size() >= static_cast<size_t>(FUNCTABLE_SIZE)) {
                ShaderWarn("FUNCTABLE_SIZE hit");
                full = true;
            } else {
                values.push_back(static_cast<float>(std::strtod(token, nullptr)));
            }
        }
        if (depth == 0) break;
    }

    if (R_FindFuncTable(table.name)) return;
    ShaderDebug("...generating '%s'", table.name);
    if (numShaderTables >= MAX_SHADER_TABLES) {
        ShaderWarn("GeneratePermanentShaderTable - MAX_SHADER_TABLES hit");
        return;
    }
    auto* stored = static_cast<funcTable_t*>(ShaderHunkAlloc(sizeof(funcTable_t)));
    *stored = table;
    stored->index = static_cast<uint16_t>(numShaderTables);
    shaderTables[numShaderTables++] = stored;
    stored->numValues = static_cast<uint16_t>(values.size());
    stored->values = static_cast<float*>(ShaderHunkAlloc(sizeof(float) * (values.size() + 1)));
    if (!values.empty()) std::memcpy(stored->values, values.data(), sizeof(float) * values.size());
    int hash = R_ShaderNameHash(stored->name, FILE_HASH_SIZE);
    stored->next = shaderTableHashTable[hash];
    shaderTableHashTable[hash] = stored;
}

struct IndexEntry {
    int hash;
    const char* position;
};

// Walks the top-level entries of one file's text once: makes the tables and
// collects each definition's bucket and position (just before its name).
void IndexFile(const char* fileText, std::vector<IndexEntry>& entries) {
    const char* p = fileText;
    for (;;) {
        const char* position = p;
        const char* token = COM_ParseExt(&p, 1);
        if (!token[0]) return;
        if (!Q_stricmp(token, "table")) {
            GeneratePermanentShaderTable(&p);
            continue;
        }
        entries.push_back({R_ShaderNameHash(token, MAX_SHADERTEXT_HASH), position});
        if (!SkipBracedBlock(&p)) return;
    }
}

// IndexFile over a checked file's text, taking the entries the check noted
// (the one walk over the text) as long as its walk and the index's agree.
void IndexCheckedFile(const char* fileText, const std::vector<CheckedEntry>& checked,
                      std::vector<IndexEntry>& entries) {
    for (const CheckedEntry& entry : checked) {
        const char* position = fileText + entry.start;
        switch (entry.kind) {
        case CheckedEntry::MATERIAL:
            entries.push_back({entry.hash, position});
            break;
        case CheckedEntry::TABLE: {
            const char* p = position;
            COM_ParseExt(&p, 1);
            GeneratePermanentShaderTable(&p);
            if (p == fileText + entry.resume) break;
            IndexFile(p, entries);
            return;
        }
        case CheckedEntry::WALK:
            IndexFile(position, entries);
            return;
        }
    }
}

// FS_ReadFile straight into the script's string: no second buffer and copy
// per file, and a package's file without a handle's copy either (the reads
// and copies were a third of the load). Bytes from a zero byte on are dropped
// by the cleaning, as they were by copying the text as a C string. False when
// the file cannot be opened.
bool ReadScript(const char* path, std::string& text) {
    if (FS::PakPath::FileExists(path)) {
        std::error_code err;
        text = FS::PakPath::ReadFile(path, err);
        if (err) return false;
        if (text.size() <= FS::MAX_READ_SIZE) return true;
        Log::Warn("FS_FOpenFileRead: Failed to open '%s' for reading: size %d is too large", path,
                  static_cast<int64_t>(text.size()));
        return false;
    }
    fileHandle_t handle;
    int length = FS_FOpenFileRead(path, &handle);
    if (length < 0) return false;
    text.resize(static_cast<size_t>(length));
    int done = 0;
    while (done < length) {
        int count = FS_Read(&text[static_cast<size_t>(done)], length - done, handle);
        if (count <= 0) break;
        done += count;
    }
    text.resize(static_cast<size_t>(done));
    FS_FCloseFile(handle);
    return true;
}

} // namespace

int R_ShaderNameHash(const char* name, int size) {
    uint32_t hash = 0;
    for (int i = 0; name[i] != '\0'; i++) {
        int c = static_cast<signed char>(name[i]);
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c == '.') break;
        if (c == '\\') c = '/';
        hash += static_cast<uint32_t>(c) * static_cast<uint32_t>(i + 119);
    }
    hash = hash ^ (hash >> 10) ^ (hash >> 20);
    return static_cast<int>(hash & static_cast<uint32_t>(size - 1));
}

void ScanAndLoadShaderFiles() {
    ShaderDebug("----- ScanAndLoadShaderFiles -----");
    int numFiles = 0;
    char** fileList = FS_ListFiles("scripts", ".shader", &numFiles);
    if (!fileList || numFiles == 0) {
        ShaderWarn("no shader files found");
        numFiles = 0;
    }
    if (numFiles > MAX_SHADER_FILES) numFiles = MAX_SHADER_FILES;

    std::vector<ShaderScript> scripts(static_cast<size_t>(numFiles));
    for (int i = 0; i < numFiles; i++) {
        ShaderScript& script = scripts[static_cast<size_t>(i)];
        char filename[MAX_QPATH];
        Com_sprintf(filename, sizeof(filename), "scripts/%s", fileList[i]);
        script.path = filename;
        ShaderDebug("loading '%s' shader file", filename);
        if (!ReadScript(filename, script.text)) {
            ShaderWarn("Couldn't load shader file %s", filename);
            continue;
        }
        script.loaded = true;
    }
    FS_FreeNameList(fileList);
    LoadShaderScripts(scripts);
}

void LoadShaderScripts(std::vector<ShaderScript>& scripts) {
    R_ClearShaderText();
    size_t sum = 0;
    std::vector<std::vector<CheckedEntry>> checked(scripts.size());
    for (size_t i = 0; i < scripts.size(); i++) {
        ShaderScript& script = scripts[i];
        if (!script.loaded) continue;
        // Comments go before the check, file by file, so that the check sees
        // what the parse will see and an open comment cannot reach the next file.
        script.text.resize(CleanScriptText(&script.text[0], script.text.size()));
        if (!CheckBlockStructure(script.text.c_str(), checked[i])) {
            ShaderWarn("Bad shader file %s has incorrect syntax.", script.path);
            script.loaded = false;
            continue;
        }
        sum += script.text.size();
    }

    size_t size = sum + 2 * scripts.size() + 1;
    shaderText = static_cast<char*>(ShaderHunkAlloc(size));
    char* out = shaderText;
    std::vector<IndexEntry> entries;
    for (size_t i = scripts.size(); i-- > 0;) {
        const ShaderScript& script = scripts[i];
        if (!script.loaded) continue;
        char* file = out;
        shaderTextFiles.push_back(file);
        std::memcpy(out, script.text.data(), script.text.size());
        out += script.text.size();
        *out++ = '\n';
        *out++ = '\0';
        // The check's entries are offsets into the same bytes.
        IndexCheckedFile(file, checked[i], entries);
    }
    *out = '\0';

    // The buckets are sized exactly from the collected entries.
    std::vector<int> counts(MAX_SHADERTEXT_HASH, 0);
    for (const IndexEntry& e : entries) counts[static_cast<size_t>(e.hash)]++;
    auto** block = static_cast<const char**>(ShaderHunkAlloc(sizeof(char*) * (entries.size() + MAX_SHADERTEXT_HASH)));
    std::vector<int> filled(MAX_SHADERTEXT_HASH, 0);
    for (int b = 0; b < MAX_SHADERTEXT_HASH; b++) {
        shaderTextHashTable[b] = block;
        block += counts[static_cast<size_t>(b)] + 1;
    }
    for (const IndexEntry& e : entries) shaderTextHashTable[e.hash][filled[static_cast<size_t>(e.hash)]++] = e.position;
}

const char* FindShaderInShaderText(const char* name) {
    if (!shaderText) return nullptr;
    const char** bucket = shaderTextHashTable[R_ShaderNameHash(name, MAX_SHADERTEXT_HASH)];
    if (!bucket) return nullptr;
    for (; *bucket; bucket++) {
        const char* p = *bucket;
        const char* token = COM_ParseExt(&p, 1);
        if (!Q_stricmp(token, name)) return p;
    }
    return nullptr;
}

funcTable_t* R_FindFuncTable(const char* name) {
    for (funcTable_t* t = shaderTableHashTable[R_ShaderNameHash(name, FILE_HASH_SIZE)]; t; t = t->next) {
        if (!Q_stricmp(t->name, name)) return t;
    }
    return nullptr;
}

funcTable_t* R_GetFuncTable(int index) {
    if (index < 0 || index >= numShaderTables) return nullptr;
    return shaderTables[index];
}

int R_NumFuncTables() { return numShaderTables; }

void R_ClearShaderText() {
    shaderText = nullptr;
    shaderTextFiles.clear();
    std::memset(shaderTextHashTable, 0, sizeof(shaderTextHashTable));
    std::memset(shaderTableHashTable, 0, sizeof(shaderTableHashTable));
    std::memset(shaderTables, 0, sizeof(shaderTables));
    numShaderTables = 0;
}

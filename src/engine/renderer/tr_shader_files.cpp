// Material script files: reading and checking "scripts/*.shader", the joined
// text, the text index by material name and the function tables.
#include "engine/renderer/tr_shader.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/Hunk.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Parse.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/tr_shader_local.h"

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
// lone CR, others with CR LF. Returns the new length.
size_t CleanScriptText(char* text) {
    char* out = text;
    const char* in = text;
    while (*in) {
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
bool SkipBlockFrom(const char** text, int depth) {
    for (;;) {
        const char* token = COM_ParseExtSimple(text, 1);
        if (IsOneChar(token, '{')) {
            depth++;
        } else if (IsOneChar(token, '}')) {
            depth--;
        }
        if (depth == 0) return true;
        if (*text == nullptr) return false;
    }
}

// A first token that is not a brace is the only one consumed.
bool SkipBracedBlock(const char** text) { return SkipBlockFrom(text, 0); }

bool CheckBlockStructure(const char* text) {
    const char* p = text;
    for (;;) {
        const char* token = COM_ParseExt(&p, 1);
        if (!token[0]) return true;
        if (!Q_stricmp(token, "table")) {
            token = COM_ParseExt(&p, 1);
            if (!token[0]) return true;
        }
        token = COM_ParseExt(&p, 1);
        if (!IsOneChar(token, '{')) return false;
        if (!SkipBlockFrom(&p, 1)) return false;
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
        void* buffer = nullptr;
        FS_ReadFile(filename, &buffer);
        if (!buffer) {
            ShaderWarn("Couldn't load shader file %s", filename);
            continue;
        }
        script.text = static_cast<const char*>(buffer);
        script.loaded = true;
        FS_FreeFileBuffer(buffer);
    }
    FS_FreeNameList(fileList);
    LoadShaderScripts(scripts);
}

void LoadShaderScripts(std::vector<ShaderScript>& scripts) {
    R_ClearShaderText();
    size_t sum = 0;
    for (ShaderScript& script : scripts) {
        if (!script.loaded) continue;
        // Comments go before the check, file by file, so that the check sees
        // what the parse will see and an open comment cannot reach the next file.
        script.text.resize(CleanScriptText(&script.text[0]));
        if (!CheckBlockStructure(script.text.c_str())) {
            ShaderWarn("Bad shader file %s has incorrect syntax.", script.path);
            script.loaded = false;
            continue;
        }
        sum += script.text.size();
    }

    size_t size = sum + 2 * scripts.size() + 1;
    shaderText = static_cast<char*>(ShaderHunkAlloc(size));
    char* out = shaderText;
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
        if (!it->loaded) continue;
        shaderTextFiles.push_back(out);
        std::memcpy(out, it->text.data(), it->text.size());
        out += it->text.size();
        *out++ = '\n';
        *out++ = '\0';
    }
    *out = '\0';

    // One walk collects the entries; the buckets are then sized exactly.
    std::vector<IndexEntry> entries;
    for (const char* file : shaderTextFiles) IndexFile(file, entries);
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

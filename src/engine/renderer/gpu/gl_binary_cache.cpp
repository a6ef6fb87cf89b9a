// The program-binary cache files: their checks, their bytes and their use.
#include "engine/renderer/gpu/gl_binary_cache.h"

#include <GL/glew.h>

#include <cstring>
#include <system_error>

#include "engine/core/Digest.h"
#include "engine/core/Log.h"
#include "engine/filesystem/File.h"

// Keeps linked GL programs on disk as a header followed by the driver's binary, so that a later
// load can skip compiling. Saving encodes the header from a key, and loading accepts a file only
// if its header agrees with the key it is given. A wrong format version or driver hash also sets
// the caller's invalidated flag, after which loads given that flag fail at once without touching
// the disk. Other mismatches reject just the one file.
binaryCacheEntry_t GLSL_CheckBinaryCache(const std::string& file, const binaryCacheKey_t& key) {
    binaryCacheEntry_t entry{binaryCacheResult_t::NOT_LOADED, 0, nullptr, 0};
    GLBinaryCacheHeader header;
    // Also keeps the unsigned subtraction in the length check below from wrapping around.
    if (file.size() < sizeof(header)) return entry;
    std::memcpy(&header, file.data(), sizeof(header));
    if (header.version != GLSL_CACHE_FORMAT_VERSION || header.driverVersionHash != key.driverHash) {
        entry.result = binaryCacheResult_t::INVALIDATED;
        return entry;
    }
    if (header.numMacros != key.macroIds.size()) return entry;
    // A key with more than MAX_SHADER_MACROS ids never matches, since the header has no room for
    // the rest.
    for (size_t i = 0; i < key.macroIds.size(); ++i)
        if (i >= MAX_SHADER_MACROS || header.macros[i] != key.macroIds[i]) return entry;
    if (header.checksum != key.sourceChecksum) return entry;
    // The GL must never be handed more bytes than the file holds.
    if (header.binaryLength > file.size() - sizeof(header)) return entry;
    entry.result = binaryCacheResult_t::USABLE;
    entry.binaryFormat = header.binaryFormat;
    // Points into the file's own bytes, so the string must outlive the entry.
    entry.binary = reinterpret_cast<const uint8_t*>(file.data()) + sizeof(header);
    entry.binaryLength = header.binaryLength;
    return entry;
}

std::string GLSL_EncodeBinaryCache(const binaryCacheKey_t& key, uint32_t binaryFormat, const void* binary,
                                   uint32_t binaryLength) {
    // Value-initialised so that macro slots past the key's ids hold no stray memory.
    GLBinaryCacheHeader header{};
    header.version = GLSL_CACHE_FORMAT_VERSION;
    header.checksum = key.sourceChecksum;
    header.driverVersionHash = key.driverHash;
    header.numMacros = static_cast<uint32_t>(key.macroIds.size());
    for (size_t i = 0; i < key.macroIds.size() && i < MAX_SHADER_MACROS; ++i) header.macros[i] = key.macroIds[i];
    header.binaryFormat = binaryFormat;
    header.binaryLength = binaryLength;
    std::string file(reinterpret_cast<const char*>(&header), sizeof(header));
    file.append(static_cast<const char*>(binary), binaryLength);
    return file;
}

// Program "a" with permutation 3 gives glsl/a/a_3.bin.
std::string GLSL_BinaryCachePath(const std::string& programName, unsigned permutation) {
    return Str::Format("glsl/%s/%s_%u.bin", programName, programName, permutation);
}

// A null string counts as empty. The hash covers both texts, so a driver update that changes its
// version text outdates the stored files.
uint32_t GLSL_DriverHash(const char* renderer, const char* version) {
    std::string text = std::string(renderer ? renderer : "") + (version ? version : "");
    return Com_BlockChecksum(text.data(), static_cast<int>(text.size()));
}

// True only if the program ended up linked; on false the caller still has to build it from source.
bool GLSL_LoadProgramBinary(uint32_t program, const std::string& path, const binaryCacheKey_t& key,
                            bool& invalidated) {
    if (invalidated) return false;
    std::error_code err;
    FS::File file = FS::HomePath::Open(path, FS::OpenMode::MODE_READ, err);
    if (err) return false;
    std::string bytes = file.ReadAll(err);
    if (err) return false;
    binaryCacheEntry_t entry = GLSL_CheckBinaryCache(bytes, key);
    if (entry.result == binaryCacheResult_t::INVALIDATED) {
        Log::Notice("Invalidating shader binary cache");
        invalidated = true;
        return false;
    }
    if (entry.result != binaryCacheResult_t::USABLE) return false;
    glProgramBinary(program, entry.binaryFormat, entry.binary, static_cast<GLsizei>(entry.binaryLength));
    GLint linked = 0;
    // The driver may refuse a binary even when the header matches, and the link status is where
    // that shows.
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked != 0;
}

void GLSL_SaveProgramBinary(uint32_t program, const std::string& path, const binaryCacheKey_t& key) {
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    // The GL reports a length of zero when the program has no binary to give, for example after a
    // failed link.
    if (length <= 0) return;
    std::vector<uint8_t> binary(static_cast<size_t>(length));
    GLenum format = 0;
    GLsizei written = 0;
    glGetProgramBinary(program, length, &written, &format, binary.data());
    if (written <= 0 || written > length) return;
    std::string bytes = GLSL_EncodeBinaryCache(key, format, binary.data(), static_cast<uint32_t>(written));

    // A reader never sees half a file: the complete temporary one replaces it.
    std::string temporary = path + ".tmp";
    std::error_code err;
    FS::File file = FS::HomePath::OpenWrite(temporary, err);
    if (!err) file.Write(bytes.data(), bytes.size(), err);
    // The file is closed before the move, so an error on closing still prevents the replacement.
    if (!err) file.Close(err);
    if (!err) FS::HomePath::MoveFile(path, temporary, err);
    if (!err) return;
    Log::Warn("Failed to write shader binary cache '%s': %s", path, err.message());
    // A separate error code, so the cleanup's outcome is ignored whether or not a temporary file
    // exists.
    std::error_code ignored;
    FS::HomePath::DeleteFile(temporary, ignored);
}

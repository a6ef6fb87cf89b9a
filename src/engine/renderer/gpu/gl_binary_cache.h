// The program-binary cache: one file per undeformed permutation under the
// home path, handed back to the GL when driver, sources and macros match.
// The file checks are plain functions; loading and saving need the context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t GLSL_CACHE_FORMAT_VERSION = 4;
constexpr int MAX_SHADER_MACROS = 9;

// The 60-byte head of a cache file, little-endian 32-bit words.
struct GLBinaryCacheHeader {
    uint32_t version;
    uint32_t checksum;          // the program's source checksum
    uint32_t driverVersionHash; // the manager's driver hash
    uint32_t macros[MAX_SHADER_MACROS];
    uint32_t numMacros;
    uint32_t binaryFormat;
    uint32_t binaryLength;
};
static_assert(sizeof(GLBinaryCacheHeader) == 60, "the cache file's header is 60 bytes");

// What a file must match: the program's checksum and macro ids (in the order
// the program registered them) and the driver's hash.
struct binaryCacheKey_t {
    uint32_t sourceChecksum;
    uint32_t driverHash;
    std::vector<uint32_t> macroIds;
};

enum class binaryCacheResult_t {
    USABLE,      // header matches; the binary follows
    NOT_LOADED,  // short or mismatched: compile as usual
    INVALIDATED, // another format version or driver: stop reading the cache
};

struct binaryCacheEntry_t {
    binaryCacheResult_t result;
    uint32_t binaryFormat;
    const uint8_t* binary; // into the checked bytes
    uint32_t binaryLength;
};

// Checks a whole file. A length field beyond the bytes present is a mismatch.
binaryCacheEntry_t GLSL_CheckBinaryCache(const std::string& file, const binaryCacheKey_t& key);
// The bytes of a file holding the binary. More than nine macros is a caller
// error; the extra ones are left out of the slots.
std::string GLSL_EncodeBinaryCache(const binaryCacheKey_t& key, uint32_t binaryFormat, const void* binary,
                                   uint32_t binaryLength);
// "glsl/<name>/<name>_<permutation>.bin".
std::string GLSL_BinaryCachePath(const std::string& programName, unsigned permutation);
// The checksum of the GL_RENDERER text followed by the GL_VERSION text.
uint32_t GLSL_DriverHash(const char* renderer, const char* version);

// Links program from its file; false when it is missing, does not match or
// does not link. A file from another driver or format version logs
// "Invalidating shader binary cache" and sets invalidated; nothing is read
// while it is set.
bool GLSL_LoadProgramBinary(uint32_t program, const std::string& path, const binaryCacheKey_t& key,
                            bool& invalidated);
// Writes the linked program's binary through a temporary file that replaces
// the old one only once complete; failures are logged warnings.
void GLSL_SaveProgramBinary(uint32_t program, const std::string& path, const binaryCacheKey_t& key);

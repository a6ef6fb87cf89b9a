// The loader table and the choice of one file of one format for an image
// name; the file seam's engine default and the result blocks.
#include "engine/renderer/images/tr_image.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/core/Parse.h"
#include "engine/filesystem/File.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/filesystem/PakLoad.h"
#include "engine/filesystem/PakPath.h"
#include "engine/renderer/images/tr_image_local.h"

namespace Image {

FileAccess EngineFiles() {
    FileAccess files;
    files.read = [](const std::string& path) -> Util::optional<std::string> {
        void* buffer = nullptr;
        int length = FS_ReadFile(path.c_str(), &buffer);
        if (length < 0 || !buffer) return {};
        std::string data(static_cast<const char*>(buffer), static_cast<size_t>(length));
        FS_FreeFileBuffer(buffer);
        return data;
    };
    files.exists = [](const std::string& path) { return FS_FileExists(path.c_str()); };
    files.packagePosition = [](const std::string& path) {
        const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(path);
        if (!pak) return -1;
        return static_cast<int>(pak - FS::GetLoadedPaks().data());
    };
    files.write = [](const std::string& path, const void* data, size_t length) {
        std::error_code err;
        FS::File file = FS::HomePath::OpenWrite(path, err);
        if (!err) file.Write(data, length, err);
        if (!err) file.Close(err);
        if (err) Log::Warn("Failed to write file '%s': %s", path, err.message());
        return !err;
    };
    return files;
}

FileAccess& Files() {
    static FileAccess files = EngineFiles();
    return files;
}

byte* AllocZeroed(size_t size) {
    if (size == 0) return nullptr;
    return static_cast<byte*>(std::calloc(1, size));
}

void Free(void* block) { std::free(block); }

Util::optional<std::string> ReadImageFile(const char* name) {
    if (!Files().read) return {};
    return Files().read(name);
}

} // namespace Image

const imageLoader_t imageLoaders[] = {
    {"webp", R_LoadWEBP}, {"png", R_LoadPNG}, {"tga", R_LoadTGA}, {"jpg", R_LoadJPG},
    {"jpeg", R_LoadJPG},  {"dds", R_LoadDDS}, {"crn", R_LoadCRN}, {"ktx", R_LoadKTX},
};
const int numImageLoaders = sizeof(imageLoaders) / sizeof(imageLoaders[0]);

const imageLoader_t cubeImageLoaders[] = {{"crn", R_LoadCRN}, {"ktx", R_LoadKTX}};
const int numCubeImageLoaders = sizeof(cubeImageLoaders) / sizeof(cubeImageLoaders[0]);

namespace {

// Runs one loader; a loader that delivers nothing leaves *bits as the caller
// had them, so a compression bit of a failed file never reaches the next one.
void RunLoader(const imageLoader_t& loader, const char* name, byte** pic, int* width, int* height, int* numLayers,
               int* numMips, int* bits, byte alphaByte) {
    const int callerBits = *bits;
    loader.ImageLoader(name, pic, width, height, numLayers, numMips, bits, alphaByte);
    if (!*pic) *bits = callerBits;
}

} // namespace

int R_FindImageLoader(const char* baseName, const char** prefix) {
    const Image::FileAccess& files = Image::Files();
    *prefix = "";
    int bestLoader = -1;
    int bestPak = -1;
    for (int i = 0; i < numImageLoaders; i++) {
        const char* ext = imageLoaders[i].ext;
        int pak = files.packagePosition ? files.packagePosition(va("%s.%s", baseName, ext)) : -1;
        if (pak >= 0) {
            // Strictly earlier only, so that on a tie the earlier row stays.
            if (bestPak < 0 || pak < bestPak) {
                bestLoader = i;
                bestPak = pak;
                *prefix = "";
            }
            continue;
        }
        // Older content keeps DDS files in a folder of their own. Any format
        // found in a package later replaces this.
        if (bestPak < 0 && !Q_stricmp(ext, "dds") && files.packagePosition &&
            files.packagePosition(va("dds/%s.dds", baseName)) >= 0) {
            bestLoader = i;
            *prefix = "dds/";
        }
    }
    return bestLoader;
}

void R_LoadImage(const char** buffer, byte** pic, int* width, int* height, int* numLayers, int* numMips, int* bits) {
    *pic = nullptr;
    *width = 0;
    *height = 0;

    const char* token = COM_ParseExt(buffer, 0);
    if (!token[0]) {
        Log::Warn("NULL parameter for R_LoadImage");
        return;
    }
    char filename[MAX_IMAGE_NAME];
    Q_strncpyz(filename, token, sizeof(filename));

    // The scan stops at a folder separator and never looks at the first
    // character, so ".tga" or "a.b/c" have no extension.
    const char* ext = nullptr;
    for (int i = static_cast<int>(std::strlen(filename)) - 1; i > 0; i--) {
        if (filename[i] == '/') break;
        if (filename[i] == '.') {
            ext = filename + i + 1;
            break;
        }
    }

    int loader;
    if (!ext) {
        const char* prefix;
        loader = R_FindImageLoader(filename, &prefix);
        if (loader >= 0) {
            std::string path = Str::Format("%s%s.%s", prefix, filename, imageLoaders[loader].ext);
            RunLoader(imageLoaders[loader], path.c_str(), pic, width, height, numLayers, numMips, bits, 255);
        }
        return;
    }

    if (ext[0]) {
        for (int i = 0; i < numImageLoaders; i++) {
            if (Q_stricmp(ext, imageLoaders[i].ext)) continue;
            if (Image::Files().exists && Image::Files().exists(filename)) {
                RunLoader(imageLoaders[i], filename, pic, width, height, numLayers, numMips, bits, 255);
                if (*pic) return;
            }
            break;
        }
    }

    // The file is missing, does not decode or its extension is no format of
    // ours: look for the other formats of the name.
    const char* prefix;
    loader = R_FindImageLoader(filename, &prefix);
    if (loader < 0 && ext[0]) {
        COM_StripExtension(token, filename);
        loader = R_FindImageLoader(filename, &prefix);
    }
    if (loader >= 0) {
        std::string path = Str::Format("%s%s.%s", prefix, filename, imageLoaders[loader].ext);
        RunLoader(imageLoaders[loader], path.c_str(), pic, width, height, numLayers, numMips, bits, 255);
    }
}

// The "filesystem" and "unzip" error categories and the throwing sentinel.
#include "engine/filesystem/ErrorCategory.h"

#include <cerrno>

namespace FS {

// Errors travel as std::error_code values. The reporting setters all end in SetErrorCode, which
// stores the code or, when the reference is this very object, throws it as std::system_error. The
// sentinel is known by its address, so it has to be handed on by reference; a copy of it would be
// an ordinary code that stores errors silently.
std::error_code ThrowingErrorCode;

const char* filesystem_category_impl::name() const noexcept {
    return "filesystem";
}

std::string filesystem_category_impl::message(int ev) const {
    switch (ev) {
    case 1: return "Filename contains invalid characters";
    case 2: return "No such file";
    case 3: return "No such directory";
    case 4: return "Pak checksum incorrect";
    case 5: return "Missing dependency";
    case 6: return "No file handles available";
    case 7: return "I/O error";
    default: return "Unknown error";
    }
}

const char* minizip_category_impl::name() const noexcept {
    return "unzip";
}

std::string minizip_category_impl::message(int ev) const {
    switch (ev) {
    case 0: return "Success";
    case -1: return "I/O error";
    case -100: return "End of list of file";
    case -102: return "Invalid parameter";
    case -103: return "Bad zip file";
    case -104: return "Internal error";
    case -105: return "CRC error";
    default: return "Unknown error";
    }
}

// Error categories compare by address, so there must be exactly one object; the function-local
// static gives that and is built on first use.
const std::error_category& filesystem_category() {
    static filesystem_category_impl category;
    return category;
}

const std::error_category& minizip_category() {
    static minizip_category_impl category;
    return category;
}

void SetErrorCode(std::error_code& err, std::error_code code) {
    if (IsThrowing(err)) {
        // A code with value 0 converts to false, so reporting success through the sentinel neither
        // throws nor writes to it.
        if (code) throw std::system_error(code);
        return;
    }
    err = code;
}

void ClearErrorCode(std::error_code& err) {
    if (IsThrowing(err)) return;
    err = std::error_code(0, std::system_category());
}

void SetErrorCodeSystem(std::error_code& err, int errnum) {
    SetErrorCode(err, std::error_code(errnum, std::generic_category()));
}

void SetErrorCodeFilesystem(std::error_code& err, filesystem_error value) {
    SetErrorCode(err, std::error_code(static_cast<int>(value), filesystem_category()));
}

void minizip_error(std::error_code& err, int result) {
    SetErrorCode(err, std::error_code(result, minizip_category()));
}

void SetZipResultError(std::error_code& err, int result) {
    // This branch reads errno, so nothing that could change it may run between the failing read
    // and this call.
    if (result == -1) {
        // The zip reader's I/O error leaves errno from the failing read; a
        // short read near the end of a truncated file has none.
        SetErrorCodeSystem(err, errno ? errno : EIO);
        return;
    }
    minizip_error(err, result);
}

} // namespace FS


// Error reporting shared by every file-system operation: std::error_code
// values of the "filesystem" and "unzip" categories, errno values, and the
// sentinel that turns a stored error into a thrown std::system_error.
#pragma once

#include <string>
#include <system_error>

namespace FS {

enum class filesystem_error {
    invalid_filename = 1,
    no_such_file = 2,
    no_such_directory = 3,
    wrong_pak_checksum = 4,
    missing_dependency = 5,
    no_file_handles = 6,
    io_error = 7,
};

class filesystem_category_impl : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int ev) const override;
};

class minizip_category_impl : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int ev) const override;
};

const std::error_category& filesystem_category();
const std::error_category& minizip_category();

// Pass as the error argument (the default everywhere) to get a thrown
// std::system_error instead of a stored code. Never written.
extern std::error_code ThrowingErrorCode;

inline bool IsThrowing(const std::error_code& err) { return &err == &ThrowingErrorCode; }

// Stores the code, or throws it when err is the sentinel.
void SetErrorCode(std::error_code& err, std::error_code code);
// Success: value 0 of the system category (nothing done for the sentinel).
void ClearErrorCode(std::error_code& err);
// An errno value in the generic category.
void SetErrorCodeSystem(std::error_code& err, int errnum);
void SetErrorCodeFilesystem(std::error_code& err, filesystem_error value);
// A result code of the zip reader; callers turn -1 into an errno error first.
void minizip_error(std::error_code& err, int result);
// A zip reader result that is not success: -1 as errno, others as "unzip".
void SetZipResultError(std::error_code& err, int result);

// Whether a stored code means failure. Always false for the sentinel.
inline bool HaveError(const std::error_code& err) { return !IsThrowing(err) && bool(err); }

} // namespace FS

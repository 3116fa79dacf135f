#pragma once
// The I/O failure of the reader and the writer. Its codes are the Windows
// system error codes the messages were written for; POSIX errors are mapped
// onto them.

#include <stdexcept>
#include <string>

class EInOutError : public std::runtime_error {
public:
    EInOutError(int errorCode, const std::string& message);
    int ErrorCode;

    // Nothing is there: the file, or a folder on its path.
    bool IsMissing() const;
};

// ENOENT means two things: the reader opening a file whose folder exists
// learns that the file is missing; everywhere else a folder on the path is.
enum class IoContext {
    Other,
    FileInExistingFolder,
};

int WindowsCodeFor(int posixErrno, IoContext context = IoContext::Other);
std::string IoErrorMessage(int windowsCode);

// Raises the I/O failure for a POSIX error.
[[noreturn]] void ThrowIoError(int posixErrno, IoContext context = IoContext::Other);

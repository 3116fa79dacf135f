/*
 * Turns POSIX errno values into Windows system error codes, and those codes into the messages the
 * exception carries. ThrowIoError chains the steps: WindowsCodeFor picks a code, IoErrorMessage
 * words it, and EInOutError keeps both. Four codes have a text of their own; every other one reads
 * "I/O error" followed by the number. IsMissing treats both not-found codes as a missing file.
 */
#include "document/EInOutError.h"

#include <cerrno>
#include <cstdio>

namespace {

// Windows system error codes.
constexpr int kInvalidFunction = 1;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotEnoughMemory = 8;
constexpr int kNotSameDevice = 17;
constexpr int kNotReady = 21;
constexpr int kGenFailure = 31;
constexpr int kSharingViolation = 32;
constexpr int kLockViolation = 33;
constexpr int kSharingBufferExceeded = 36;
constexpr int kNotSupported = 50;
constexpr int kDevNotExist = 55;
constexpr int kUnexpectedNetError = 59;
constexpr int kFileExists = 80;
constexpr int kBrokenPipe = 109;
constexpr int kDiskFull = 112;
constexpr int kInvalidName = 123;
constexpr int kDirNotEmpty = 145;
constexpr int kFileTooLarge = 223;
constexpr int kArithmeticOverflow = 534;
constexpr int kOperationAborted = 995;
constexpr int kIoDevice = 1117;
constexpr int kPossibleDeadlock = 1131;
constexpr int kTooManyLinks = 1142;
constexpr int kFileCorrupt = 1392;
constexpr int kTimeout = 1460;
constexpr int kCantResolveFilename = 1921;

}  // namespace

EInOutError::EInOutError(int errorCode, const std::string& message)
    : std::runtime_error(message), ErrorCode(errorCode)
{
}

bool EInOutError::IsMissing() const
{
    return ErrorCode == kFileNotFound || ErrorCode == kPathNotFound;
}

int WindowsCodeFor(int posixErrno, IoContext context)
{
    switch (posixErrno) {
    case ENOENT:
        // ENOENT names the file as missing only when its folder is known to exist; otherwise the
        // path is blamed and the text is "Invalid filename".
        return context == IoContext::FileInExistingFolder ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
        return kPathNotFound;
    case EMFILE:
    case ENFILE:
        return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    // A folder given as the file and a read-only file system are reported like a refused
    // permission: "File access denied".
    case EISDIR:
    case EROFS:
        return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
        return kDiskFull;
    case ENAMETOOLONG:
    case EINVAL:
        return kInvalidName;
    case EBUSY:
    case ETXTBSY:
        return kSharingViolation;
    case EIO:
        return kIoDevice;
    case ELOOP:
        return kCantResolveFilename;
    case EBADF:
    case ESTALE:
        return kInvalidHandle;
    case ENOMEM:
        return kNotEnoughMemory;
    case EXDEV:
        return kNotSameDevice;
    case ENOMEDIUM:
        return kNotReady;
    case EAGAIN:
        return kLockViolation;
    case ENOLCK:
        return kSharingBufferExceeded;
    // Where ENOTSUP and EOPNOTSUPP share a value, a second case label would not compile, so the
    // guard adds it only when they differ.
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
        return kNotSupported;
    case ENXIO:
    case ENODEV:
        return kDevNotExist;
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return kUnexpectedNetError;
    case EEXIST:
        return kFileExists;
    case EPIPE:
        return kBrokenPipe;
    case ENOTEMPTY:
        return kDirNotEmpty;
    case EFBIG:
        return kFileTooLarge;
    case EOVERFLOW:
        return kArithmeticOverflow;
    case EINTR:
        return kOperationAborted;
    case EDEADLK:
        return kPossibleDeadlock;
    case EMLINK:
        return kTooManyLinks;
    case EUCLEAN:
        return kFileCorrupt;
    case ETIMEDOUT:
        return kTimeout;
    case ENOSYS:
        return kInvalidFunction;
    default:
        // No Windows error means the same; this one at least never wears
        // a message of its own.
        return kGenFailure;
    }
}

std::string IoErrorMessage(int windowsCode)
{
    switch (windowsCode) {
    case kFileNotFound:
        return "File not found";
    case kPathNotFound:
        return "Invalid filename";
    case kTooManyOpenFiles:
        return "Too many open files";
    case kAccessDenied:
        return "File access denied";
    default: {
        // 32 bytes hold "I/O error " and any int with its sign, for example "I/O error 1117".
        char text[32];
        std::snprintf(text, sizeof text, "I/O error %d", windowsCode);
        return text;
    }
    }
}

void ThrowIoError(int posixErrno, IoContext context)
{
    // For example, ENOSPC gives 112, which has no text of its own and reads "I/O error 112".
    const int code = WindowsCodeFor(posixErrno, context);
    throw EInOutError(code, IoErrorMessage(code));
}

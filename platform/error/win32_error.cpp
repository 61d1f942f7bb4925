/*
 * Two switch tables translate errno values, one for file and text operations and one for socket
 * calls. The same errno can give different numbers in each: EPIPE is 109 in the first and 10054 in
 * the second, so a caller must choose by the kind of call that failed. Neither table can return 0.
 */
#include "platform/error/win32_error.h"

#include <cerrno>

namespace platform {

uint32_t win32_error_from_errno(int err) {
  switch (err) {
    case 0:
      // A call that failed without saying why still failed.
      return kErrorInvalidFunction;
    // ENOENT gives 2 even when a parent folder is what is missing, since errno does not tell the
    // two apart; 3 comes only from a path component that is not a folder.
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EXDEV:
      return kErrorNotSameDevice;
    case EROFS:
      return kErrorWriteProtect;
    case ETXTBSY:
      return kErrorSharingViolation;
    // Linux gives EAGAIN and EWOULDBLOCK one value, so a second case label for the other would not
    // compile there.
    case EAGAIN:
      return kErrorLockViolation;
    case EOPNOTSUPP:
      return kErrorNotSupported;
    case EEXIST:
      return kErrorFileExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case EPIPE:
      return kErrorBrokenPipe;
    // A used-up quota and a file over the size limit are reported as a full disk, 112, so callers
    // need one test.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EBUSY:
      return kErrorBusy;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EIO:
      return kErrorIoDevice;
    default:
      return kErrorInvalidFunction;
  }
}

// An err of 0 has no case of its own and falls to the default, so it gives 10022.
int32_t winsock_error_from_errno(int err) {
  switch (err) {
    case EINTR:
      return kWsaEintr;
    case EBADF:
      return kWsaEbadf;
    case EACCES:
    case EPERM:
      return kWsaEacces;
    case EFAULT:
      return kWsaEfault;
    case EMFILE:
    case ENFILE:
      return kWsaEmfile;
    case EAGAIN:
    case EINPROGRESS:
      return kWsaEwouldblock;
    // EALREADY stays separate from the pair above: it means an earlier connect is still running.
    case EALREADY:
      return kWsaEalready;
    case ENOTSOCK:
      return kWsaEnotsock;
    case EDESTADDRREQ:
      return kWsaEdestaddrreq;
    case EMSGSIZE:
      return kWsaEmsgsize;
    case EPROTOTYPE:
      return kWsaEprototype;
    case ENOPROTOOPT:
      return kWsaEnoprotoopt;
    case EPROTONOSUPPORT:
      return kWsaEprotonosupport;
    case ESOCKTNOSUPPORT:
      return kWsaEsocktnosupport;
    case EOPNOTSUPP:
      return kWsaEopnotsupp;
    case EAFNOSUPPORT:
      return kWsaEafnosupport;
    case EADDRINUSE:
      return kWsaEaddrinuse;
    case EADDRNOTAVAIL:
      return kWsaEaddrnotavail;
    case ENETDOWN:
      return kWsaEnetdown;
    case ENETUNREACH:
      return kWsaEnetunreach;
    case ENETRESET:
      return kWsaEnetreset;
    case ECONNABORTED:
      return kWsaEconnaborted;
    case ECONNRESET:
    case EPIPE:  // writing to a connection the peer has closed
      return kWsaEconnreset;
    // Memory shortage joins buffer shortage here as 10055, where the file table gives 8 for
    // ENOMEM.
    case ENOBUFS:
    case ENOMEM:
      return kWsaEnobufs;
    case EISCONN:
      return kWsaEisconn;
    case ENOTCONN:
      return kWsaEnotconn;
    case ESHUTDOWN:
      return kWsaEshutdown;
    case ETIMEDOUT:
      return kWsaEtimedout;
    case ECONNREFUSED:
      return kWsaEconnrefused;
    case EHOSTDOWN:
      return kWsaEhostdown;
    case EHOSTUNREACH:
      return kWsaEhostunreach;
    default:
      return kWsaEinval;
  }
}

}  // namespace platform

// The Win32 error numbers that the system's file and text code reports to its
// callers, and the one place where an operating-system errno becomes such a
// number. Callers compare against these values (a full disk is 112 whatever
// the errno was), so every errno-to-number decision lives in
// win32_error_from_errno() and nowhere else. Thread-safe (pure functions).
#pragma once

#include <cstdint>

namespace platform {

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorWriteProtect = 19;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorLockViolation = 33;
constexpr uint32_t kErrorHandleEof = 38;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorDirectory = 267;
constexpr uint32_t kErrorNoUnicodeTranslation = 1113;
constexpr uint32_t kErrorIoDevice = 1117;
constexpr uint32_t kErrorCantResolveFilename = 1921;

// The Win32 number for an errno value of a file or text operation. Values
// with no close Win32 counterpart map to kErrorInvalidFunction (1), so a
// failure is never reported as success (0).
uint32_t win32_error_from_errno(int err);

// Winsock error numbers that the socket layers report unchanged to callers.
constexpr int32_t kWsaEintr = 10004;
constexpr int32_t kWsaEbadf = 10009;
constexpr int32_t kWsaEacces = 10013;
constexpr int32_t kWsaEfault = 10014;
constexpr int32_t kWsaEinval = 10022;
constexpr int32_t kWsaEmfile = 10024;
constexpr int32_t kWsaEwouldblock = 10035;
constexpr int32_t kWsaEinprogress = 10036;
constexpr int32_t kWsaEalready = 10037;
constexpr int32_t kWsaEnotsock = 10038;
constexpr int32_t kWsaEdestaddrreq = 10039;
constexpr int32_t kWsaEmsgsize = 10040;
constexpr int32_t kWsaEprototype = 10041;
constexpr int32_t kWsaEnoprotoopt = 10042;
constexpr int32_t kWsaEprotonosupport = 10043;
constexpr int32_t kWsaEsocktnosupport = 10044;
constexpr int32_t kWsaEopnotsupp = 10045;
constexpr int32_t kWsaEafnosupport = 10047;
constexpr int32_t kWsaEaddrinuse = 10048;
constexpr int32_t kWsaEaddrnotavail = 10049;
constexpr int32_t kWsaEnetdown = 10050;
constexpr int32_t kWsaEnetunreach = 10051;
constexpr int32_t kWsaEnetreset = 10052;
constexpr int32_t kWsaEconnaborted = 10053;
constexpr int32_t kWsaEconnreset = 10054;
constexpr int32_t kWsaEnobufs = 10055;
constexpr int32_t kWsaEisconn = 10056;
constexpr int32_t kWsaEnotconn = 10057;
constexpr int32_t kWsaEshutdown = 10058;
constexpr int32_t kWsaEtimedout = 10060;
constexpr int32_t kWsaEconnrefused = 10061;
constexpr int32_t kWsaEhostdown = 10064;
constexpr int32_t kWsaEhostunreach = 10065;
constexpr int32_t kWsaHostNotFound = 11001;

// The Winsock number for an errno value of a socket call. EAGAIN and
// EINPROGRESS both become WSAEWOULDBLOCK (the non-blocking "not yet");
// values with no close counterpart map to WSAEINVAL, never to 0.
int32_t winsock_error_from_errno(int err);

}  // namespace platform

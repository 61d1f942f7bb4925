/*
 * Records where the program's network calls go by defining connect and sendto in front of the C
 * library's. Both pass the address to note(), which adds an entry while recording is on, and then
 * forward the call unchanged. start, stop and recorded share one log under one lock, while the
 * ignore mark belongs to a single thread.
 */
#include "tests/kit/connect_log.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

namespace test_kit {

namespace {

// Built on first use, so a connect made while other globals are still being constructed finds a
// working lock.
std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}
bool g_recording = false;         // guarded by log_lock()
std::vector<std::string> g_log;   // guarded by log_lock()
thread_local bool t_ignored = false;

// Skips a null address, as in sendto on a connected socket, and families other than IPv4 and IPv6,
// such as local sockets.
void note(int fd, const sockaddr* address) {
  if (t_ignored || !address ||
      (address->sa_family != AF_INET && address->sa_family != AF_INET6))
    return;
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (address->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  int type = 0;
  socklen_t length = sizeof type;
  ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
  const char* kind = type == SOCK_STREAM ? "tcp " : type == SOCK_DGRAM ? "udp " : "raw ";
  std::string entry = std::string(kind) + text + ":" + std::to_string(port);
  std::lock_guard<std::mutex> hold(log_lock());
  if (g_recording)
    g_log.push_back(std::move(entry));
}

}  // namespace

void connect_log::start() {
  std::lock_guard<std::mutex> hold(log_lock());
  g_log.clear();
  g_recording = true;
}

// Returns a copy; the log itself stays readable through recorded() until the next start().
std::vector<std::string> connect_log::stop() {
  std::lock_guard<std::mutex> hold(log_lock());
  g_recording = false;
  return g_log;
}

std::vector<std::string> connect_log::recorded() {
  std::lock_guard<std::mutex> hold(log_lock());
  return g_log;
}

void connect_log::ignore_this_thread() {
  t_ignored = true;
}

}  // namespace test_kit

// In front of the C library's (the next definition in the lookup order);
// visible, whatever the build's default, so that the program can export it.
extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr* address, socklen_t length) {
  using fn = int (*)(int, const sockaddr*, socklen_t);
  // RTLD_NEXT finds the definition after this one; a plain call to connect would come back here
  // without end.
  static const fn next = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "connect"));
  // Noted before the call, so attempts that fail are recorded too.
  test_kit::note(fd, address);
  return next(fd, address, length);
}

extern "C" __attribute__((visibility("default"))) ssize_t sendto(int fd,
                          const void* data,
                          size_t size,
                          int flags,
                          const sockaddr* address,
                          socklen_t length) {
  using fn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*,
                         socklen_t);
  static const fn next = reinterpret_cast<fn>(::dlsym(RTLD_NEXT, "sendto"));
  test_kit::note(fd, address);
  return next(fd, data, size, flags, address, length);
}

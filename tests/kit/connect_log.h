// connect_log: where this program's threads connect while a test records:
// every connect() on an IPv4 or IPv6 socket and every sendto() with an
// address, as "tcp 127.0.0.1:8080" or "udp 127.0.0.1:53", from any module
// the program loaded (the engine's plugins included), whatever their own
// logs say.
//
//   test_kit::connect_log::ignore_this_thread();   // the test's own requests
//   test_kit::connect_log::start();
//   ... run the program's modules ...
//   for (const std::string& to : test_kit::connect_log::stop()) ...
//
// The log stands in front of the C library's connect() and sendto(): the
// program that uses it must export the two (link options
// "LINKER:--export-dynamic-symbol=connect" and the same for sendto), so
// that modules it loads call them too. A test should check that the log holds
// what it expects to find, not only what it must not: an empty log also
// means the option is missing. Threads marked with ignore_this_thread() (the
// test's, a loopback server's: loopback_proxy marks its own) are not
// recorded. Calls go on to the C library unchanged.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace test_kit {

class connect_log {
 public:
  // Forgets what was recorded and records from now on.
  static void start();
  // Ends the recording; what it recorded, in order.
  static std::vector<std::string> stop();
  // What has been recorded so far.
  static std::vector<std::string> recorded();
  // The calling thread's calls are never recorded.
  static void ignore_this_thread();
};

}  // namespace test_kit

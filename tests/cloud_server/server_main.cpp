// cloud_server: the project's loopback test cloud.
//
//   cloud_server --data DIR [--config FILE] [--http-port N] [--https-port N]
//                [--control-port N] [--stat-port N]
//
// Prints one JSON line with the bound ports and the CA file once every
// listener accepts connections (DIR/ports.json holds the same), then serves
// until SIGTERM or SIGINT.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "tests/cloud_server/cloud_server.h"

int main(int argc, char** argv) {
  // Writes to a peer that has gone must fail, not end the program.
  signal(SIGPIPE, SIG_IGN);
  // Block the stop signals before any thread exists, so that only sigwait()
  // below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  cloud::server_options options;
  std::string error;
  if (!cloud::parse_options(argc, argv, options, &error)) {
    std::fprintf(stderr,
                 "cloud_server: %s\nusage: cloud_server --data DIR [--config "
                 "FILE] [--http-port N] [--https-port N] [--control-port N] "
                 "[--stat-port N]\n",
                 error.c_str());
    return 2;
  }
  cloud::cloud_server server(options);
  if (!server.start(&error)) {
    std::fprintf(stderr, "cloud_server: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", server.ports_json().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}

// loopback_proxy: the test kit's proxy (loopback_proxy.h) as a program, for
// the tests of scripts: it listens on a free port of 127.0.0.1 until SIGTERM
// or SIGINT.
//
//   loopback_proxy --http|--socks5 --port-file FILE --targets FILE
//                  [--user NAME --password-file FILE]
//
// The port goes to --port-file once it listens (written whole, then
// renamed into place); at the end the target of every connection it
// relayed goes to --targets, one "host:port" a line, then a line
// "refused N" with the connections it refused for their credentials.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/kit/loopback_proxy.h"

int main(int argc, char** argv) {
  test_kit::loopback_proxy::options o;
  std::string port_file, targets_file, password_file;
  bool kind_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--http" || a == "--socks5") {
      o.how = a == "--http" ? test_kit::loopback_proxy::kind::http
                            : test_kit::loopback_proxy::kind::socks5;
      kind_given = true;
    } else if (a == "--port-file" && has_value) {
      port_file = argv[++i];
    } else if (a == "--targets" && has_value) {
      targets_file = argv[++i];
    } else if (a == "--user" && has_value) {
      o.user = argv[++i];
    } else if (a == "--password-file" && has_value) {
      password_file = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: loopback_proxy --http|--socks5 --port-file FILE "
                   "--targets FILE [--user NAME --password-file FILE]\n");
      return 2;
    }
  }
  if (!kind_given || port_file.empty() || targets_file.empty()) {
    std::fprintf(stderr, "loopback_proxy: the kind, --port-file and "
                         "--targets are needed\n");
    return 2;
  }
  if (!password_file.empty()) {
    std::ifstream in(password_file);
    std::getline(in, o.password);
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  test_kit::loopback_proxy proxy(o);
  if (!proxy.start()) {
    std::fprintf(stderr, "loopback_proxy: %s\n", proxy.last_error().c_str());
    return 1;
  }
  {
    std::ofstream(port_file + ".part") << proxy.port() << "\n";
    std::rename((port_file + ".part").c_str(), port_file.c_str());
  }
  int signal = 0;
  sigwait(&stop, &signal);
  proxy.stop();
  std::ofstream out(targets_file);
  for (const std::string& t : proxy.targets())
    out << t << "\n";
  out << "refused " << proxy.refused_credentials() << "\n";
  return 0;
}

// The folder the end-to-end tests load the engine from: the build's modules
// linked in, and the host's "i18n_config.ini" pointing every service the
// engine reaches, the storage service included, at the test cloud on
// loopback, so that no request of a test leaves the machine. The host reads
// the file beside its module when it starts; its keys take the interface
// form "<section>_i" / "<key>_o".
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/cloud_server/testing/test_cloud.h"

namespace e2e {

inline void lay_out_host_folder(const std::filesystem::path& dir,
                                const cloud_testing::test_cloud& cloud) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "base");
  const fs::path bin = std::getenv("ZEMBRA_BIN_DIR");
  for (const char* m : {"surfload.so", "framework.so", "stashwell.so",
                        "tallomark.so", "plexa.so", "service.ini"})
    fs::create_symlink(bin / m, dir / m);
  std::ofstream ini(dir / "i18n_config.ini");
  ini << "[ssl_i]\nca_file_o=" << cloud.ca_file() << "\n"
      << "[plexa_i]\nhttps_port_o=" << cloud.https_port()
      << "\nport_o=" << cloud.http_port()
      << "\npush_allot_port_o=" << cloud.http_port() << "\n";
  for (const char* key :
       {"plexa_conn_server", "plexa_web_server", "plexa_vcmd_server",
        "push_allot_server", "alipay_oauth_server", "alipay_captcha_server"})
    ini << key << "_o=127.0.0.1\n";
  // The storage token is asked for as soon as the sync starts.
  ini << "[django_i]\ndjango_up_host_o=127.0.0.1\n"
      << "django_api_host_o=127.0.0.1\n"
      << "django_down_host_o=127.0.0.1\n"
      << "django_port_o=" << cloud.http_port() << "\n";
}

}  // namespace e2e

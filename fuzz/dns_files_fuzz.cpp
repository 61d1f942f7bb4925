// The DNS client's files on any content: the hosts file, the resolver
// configuration and host_db.dat. The input names a section, a key and a value,
// and the rest is the file. A value host_db.dat accepts is read back as
// written (blanks at its ends aside), and the file keeps one line per write.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/dns/dns_config.h"
#include "framework/dns/hosts_file.h"
#include "framework/dns/profile_file.h"
#include "fuzz/fuzz_input.h"

using framework::hosts_file;
namespace dns_config = framework::dns_config;
namespace profile_file = framework::profile_file;

namespace {

namespace fs = std::filesystem;

// A private folder for the file, removed when the process exits: in memory
// where the machine has /dev/shm, since host_db.dat's every write is synced
// to disk, which would slow the fuzzer sixty-fold. The name is kept on the
// heap for good: the exit handler runs after static objects made before it
// are gone.
const std::string& folder() {
  static const std::string* path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string parent = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                         : tmp && *tmp                   ? tmp
                                                         : "/tmp";
    auto* pattern = new std::string(parent + "/zembra-fuzz-XXXXXX");
    if (!::mkdtemp(pattern->data()))
      std::abort();
    std::atexit([] { fs::remove_all(folder()); });
    return pattern;
  }();
  return *path;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos)
    return std::string();
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const std::string section = in.text();
  const std::string key = in.text();
  const std::string value = in.text();
  const std::string content = in.rest();

  const std::string path = folder() + "/file";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }

  dns_config::set_hosts_path(path);
  dns_config::set_resolv_conf_path(path);
  hosts_file hosts;
  hosts.load();
  std::string address;
  hosts.lookup(key, address);
  for (const std::string& server : dns_config::read_servers())
    FUZZ_CHECK(!server.empty());

  profile_file::get_int(path, section, key, 7);
  profile_file::get_string(path, section, key, "", 1023);
  if (profile_file::set_string(path, section, key, value)) {
    FUZZ_CHECK(profile_file::get_string(path, section, key, "\x01", 4096) ==
               trim(value));
    std::ifstream again(path, std::ios::binary);
    std::string before((std::istreambuf_iterator<char>(again)),
                       std::istreambuf_iterator<char>());
    FUZZ_CHECK(profile_file::set_string(path, section, key, value));
    std::ifstream after_in(path, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(after_in)),
                      std::istreambuf_iterator<char>());
    FUZZ_CHECK(after == before);  // the second write changes nothing
  }
  return 0;
}

// Two engines on one network with LAN transfer on: the second engine's
// first sync fetches a large file from the first one, checking each block,
// while the cloud serves the rest.
//
// Both plexa_host programs, the test cloud and this program run in a
// network namespace of their own that main() makes before anything else
// (a user namespace first when the process may not make one directly): its
// loopback interface is up, takes multicast and carries the route of
// 224.0.0.0/4, so the engines' discovery runs unchanged over multicast on
// "lo" and no datagram or connection leaves the namespace. Where the
// namespace cannot be made the tests say why and skip.
//
// Every wait is on the folder, on the programs' output or on the cloud's
// request log, with generous bounds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/test_folder_test_util.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tests/e2e/host_program.h"
#include "tests/kit/eventually.h"
#include "tests/kit/random_bytes.h"
#include "tools/plexa_host/plexa_host.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kBlock = 4 * kMiB;
// A first sync of a large file on a loaded machine under the sanitizers.
constexpr uint32_t kSyncWaitMs = 300000;

// Why the network namespace could not be made; empty when main() made it.
std::string g_no_namespace = "main() did not run";

bool write_text(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::write(fd, text.data(), text.size()) ==
                  static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

std::string failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Makes this process's network namespace (before any thread starts) with
// loopback up, multicast on it and 224.0.0.0/4 routed through it; the
// programs started later inherit it. Empty on success, else the reason.
std::string enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without the right to make one here: as the root of a user namespace
    // of our own.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return failed("no network namespace can be made (unshare)");
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map",
                    "0 " + std::to_string(uid) + " 1\n") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return failed("the user namespace's identity map cannot be written");
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return failed("socket");
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  std::string why;
  if (::ioctl(fd, SIOCGIFFLAGS, &lo) != 0) {
    why = failed("the loopback interface cannot be read");
  } else {
    lo.ifr_flags |= IFF_UP | IFF_MULTICAST;
    if (::ioctl(fd, SIOCSIFFLAGS, &lo) != 0)
      why = failed("the loopback interface cannot be brought up");
  }
  if (why.empty()) {
    rtentry route{};
    auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    auto* gateway = reinterpret_cast<sockaddr_in*>(&route.rt_gateway);
    dst->sin_family = mask->sin_family = gateway->sin_family = AF_INET;
    dst->sin_addr.s_addr = htonl(0xE0000000);   // 224.0.0.0
    mask->sin_addr.s_addr = htonl(0xF0000000);  // /4
    route.rt_flags = RTF_UP;
    char device[] = "lo";
    route.rt_dev = device;
    if (::ioctl(fd, SIOCADDRT, &route) != 0)
      why = failed("the multicast route cannot be added to loopback");
  }
  ::close(fd);
  return why;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlexaLanTransferTest : public ::testing::Test {
 protected:
  static constexpr char kUser[] = "lan";
  static constexpr char kPassword[] = "pw-lan";

  void SetUp() override {
    if (!g_no_namespace.empty())
      GTEST_SKIP() << "no network namespace of the test's own: "
                   << g_no_namespace;
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ASSERT_NE(ctl_.seed_account(kUser, kPassword), 0);
    dir_ = fresh_test_folder();
    ASSERT_TRUE(ctl_.write_ports_file(dir_ / "ports.json"));
    secret_ = dir_ / "secret";
    std::ofstream(secret_) << kPassword << "\n";
    ::chmod(secret_.c_str(), 0600);
  }
  void TearDown() override {
    for (auto* engine : {&a_, &b_}) {
      if (!*engine)
        continue;
      (*engine)->signal(SIGTERM);
      const int status = (*engine)->wait_exit();
      EXPECT_TRUE(status == 0 || status == 128) << status;
      EXPECT_EQ((*engine)->output().find("Sanitizer"), std::string::npos)
          << (*engine)->output();
      engine->reset();
    }
  }

  fs::path folder(const std::string& name) const {
    return dir_ / name / "Zembra";
  }
  // One engine, `name`, syncing its own folder with the account, LAN
  // transfer on. Both run on this machine, so a datagram one multicasts
  // must loop back to the other.
  std::unique_ptr<e2e::host_program> start_engine(const std::string& name) {
    fs::create_directories(folder(name));
    return std::make_unique<e2e::host_program>(std::vector<std::string>{
        (fs::path(std::getenv("ZEMBRA_BIN_DIR")) / "plexa_host").string(),
        "--cloud-ports", (dir_ / "ports.json").string(), "--home",
        (dir_ / name / "home").string(), "--user", kUser, "--password-file",
        secret_.string(), "--folder", folder(name).string(), "--lan",
        "--setting", "lan_serve=1", "--setting", "multicast_loopback=1"});
  }
  // Waits until `file` holds `data`, reading both programs' output
  // meanwhile so that neither blocks on a full pipe.
  bool arrives(const fs::path& file, const std::string& data) {
    return test_kit::eventually(
        [&] {
          for (auto* engine : {&a_, &b_}) {
            if (*engine)
              (*engine)->drain();
          }
          return fs::file_size(file, ec_) == data.size() && read(file) == data;
        },
        kSyncWaitMs);
  }

  static std::string range_of(const json& entry) {
    for (const auto& h : entry["headers"]) {
      if (h[0].get<std::string>() == "Range")
        return h[1].get<std::string>();
    }
    return "(no range)";
  }
  std::string dump(const json& answers) {
    std::ostringstream out;
    for (const auto& e : answers)
      out << "#" << e.value("connection", uint64_t{0}) << " " << range_of(e)
          << " " << e.value("status", 0) << " " << e.value("fault", "")
          << "\n";
    out << "---- engine a\n"
        << (a_ ? a_->output() : "") << "---- engine b\n"
        << (b_ ? b_->output() : "");
    return out.str();
  }

  cloud_testing::test_cloud cloud_;
  e2e::cloud_control ctl_{&cloud_};
  fs::path dir_;
  fs::path secret_;
  std::unique_ptr<e2e::host_program> a_;
  std::unique_ptr<e2e::host_program> b_;
  std::error_code ec_;
};

// Engine A holds a large file synced. From then on the cloud spoils one
// byte of the file's fifth block in every answer that carries it, so the
// cloud alone can never complete the file: engine B's first sync brings it
// byte for byte only when B found A by multicast, fetched from A's block
// server and kept each block only once its id matched the cloud's (a
// spoilt copy from the cloud fails that check and is never used). The
// cloud serves the rest.
TEST_F(PlexaLanTransferTest, TheSecondEngineFetchesALargeFileFromTheFirst) {
  const std::string large = test_kit::random_bytes(6 * kBlock + 4321, 71);
  ASSERT_TRUE(ctl_.put_file("/big/large.bin", large));

  a_ = start_engine("a");
  ASSERT_TRUE(a_->running());
  ASSERT_TRUE(arrives(folder("a") / "big" / "large.bin", large))
      << dump(ctl_.logged_downloads(0));
  ASSERT_TRUE(a_->wait_for_text("up to date")) << a_->output();

  // Every answer of the cloud is also slow, as on a real network (the rule
  // paces each one): a pass over the spoilt block takes seconds, so the
  // download lives long enough for its LAN search to be answered (the
  // answers are collected for a few seconds) before the spoilt block
  // fails it.
  constexpr uint64_t kSpoilt = 4 * kBlock + 100;
  ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/rest/1.0/file"},)"
                            R"("action":"corrupt","times":0,)"
                            R"("bytes_per_s":500000,"file_offsets":[)" +
                            std::to_string(kSpoilt) + "]}"),
            0)
      << cloud_.last_error();
  const uint64_t mark = ctl_.last_log_seq();
  b_ = start_engine("b");
  ASSERT_TRUE(b_->running());
  EXPECT_TRUE(arrives(folder("b") / "big" / "large.bin", large))
      << dump(ctl_.logged_downloads(mark));

  // The cloud served B the rest: the file's downloads since B started are
  // B's, and some were answered from a byte outside the spoilt block (one
  // without a range reads from the file's start).
  size_t elsewhere = 0;
  for (const auto& e : ctl_.logged_downloads(mark)) {
    const int status = e.value("status", 0);
    const std::string range = range_of(e);
    const uint64_t first = range.rfind("bytes=", 0) == 0
                               ? std::stoull(range.substr(6))
                               : 0;
    elsewhere += (status == 200 || status == 206) &&
                 first / kBlock != kSpoilt / kBlock;
  }
  EXPECT_GE(elsewhere, 1u) << dump(ctl_.logged_downloads(mark));
}

// The settings file the host lays out carries the extra settings of
// section "plexa" the program is given; one that would break the file's
// lines is refused.
TEST(PlexaHostSettings, ExtraPlexaSettingsAreWrittenOneLineEach) {
  const char* bin = std::getenv("ZEMBRA_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  struct row {
    std::vector<std::pair<std::string, std::string>> settings;
    bool laid_out;
  };
  const fs::path dir = fresh_test_folder();
  int n = 0;
  for (const row& r : {
           row{{{"lan_serve", "1"}, {"multicast_loopback", "1"}}, true},
           row{{{"lan_serve", "1\n[other_i]\nkey_o=2"}}, false},
           row{{{"lan serve", "1"}}, false},
           row{{{"", "1"}}, false},
       }) {
    tools::plexa_host::options o;
    o.bin_dir = bin;
    o.home = dir / std::to_string(n++);
    o.cloud.http_port = 1;
    o.plexa_settings = r.settings;
    std::string error;
    EXPECT_EQ(tools::plexa_host(o).lay_out(&error), r.laid_out) << error;
    if (!r.laid_out)
      continue;
    const std::string ini = read(o.home / "i18n_config.ini");
    const size_t section = ini.find("[plexa_i]\n");
    ASSERT_NE(section, std::string::npos) << ini;
    for (const auto& [key, value] : r.settings) {
      const size_t at = ini.find("\n" + key + "_o=" + value + "\n");
      EXPECT_NE(at, std::string::npos) << ini;
      EXPECT_LT(section, at) << ini;
      EXPECT_EQ(ini.find('[', section + 1) > at, true)
          << "in section plexa_i\n"
          << ini;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no namespace; every run makes its own before
  // a thread starts.
  if (!::testing::GTEST_FLAG(list_tests))
    g_no_namespace = enter_private_network();
  return RUN_ALL_TESTS();
}

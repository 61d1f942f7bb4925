// The host folder tools::plexa_host lays out, over an install folder of the
// test's own: every entry of it, modules and folders linked, programs placed
// as files, the settings file its own; entries left out or stood in for;
// what an earlier layout left made anew; the settings a caller adds.
#include "tools/plexa_host/plexa_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/test_folder_test_util.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

class HostFolderLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    bin_ = dir_ / "bin";
    fs::create_directories(bin_ / "locales");
    std::ofstream(bin_ / "surfload.so") << "host";
    std::ofstream(bin_ / "stat.so") << "stat";
    std::ofstream(bin_ / "service.ini") << "[plexa]\n";
    std::ofstream(bin_ / "locales" / "en-US.strings") << "1=a\n";
    std::ofstream(bin_ / "zembra") << "#!/bin/sh\n";
    ::chmod((bin_ / "zembra").c_str(), 0755);
    // Never taken: the host folder's settings are its own.
    std::ofstream(bin_ / "i18n_config.ini") << "[plexa_i]\nport_o=1\n";
  }
  tools::plexa_host::options options() {
    tools::plexa_host::options o;
    o.bin_dir = bin_;
    o.home = dir_ / "home";
    o.cloud.http_port = 18080;
    o.cloud.https_port = 18443;
    o.cloud.stat_port = 18090;
    o.cloud.ca_file = "/ca.pem";
    return o;
  }

  fs::path dir_, bin_;
};

TEST_F(HostFolderLayout, EveryEntryOfTheInstallFolderWithSettingsOfItsOwn) {
  tools::plexa_host::options o = options();
  std::string error;
  ASSERT_TRUE(tools::plexa_host(o).lay_out(&error)) << error;
  const fs::path home = o.home;
  EXPECT_EQ(names(home),
            (std::set<std::string>{"base", "config", "i18n_config.ini",
                                   "locales", "service.ini", "stat.so",
                                   "surfload.so", "zembra"}));
  for (const char* link : {"surfload.so", "stat.so", "service.ini", "locales"})
    EXPECT_EQ(fs::read_symlink(home / link), bin_ / link) << link;
  // A program is a file of the folder (here a hard link: one file system).
  EXPECT_FALSE(fs::is_symlink(home / "zembra"));
  EXPECT_TRUE(fs::equivalent(home / "zembra", bin_ / "zembra"));
  struct stat st {};
  ASSERT_EQ(::stat((home / "i18n_config.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string ini = read(home / "i18n_config.ini");
  EXPECT_EQ(ini.find("port_o=1\n"), std::string::npos) << ini;
  for (const char* line :
       {"[ssl_i]\nca_file_o=/ca.pem\n", "\nport_o=18080\n",
        "[server_i]\nhttp_stat_server_o=127.0.0.1\nhttp_stat_port_o=18080\n"
        "https_stat_port_o=18443\nstat_server_o=127.0.0.1\n"
        "stat_port_o=18090\n",
        "[notifications_i]\nhttps_port_o=18443\n",
        "[cloudtally_i]\nupload_stat_get_list_server_o=127.0.0.1\n"
        "upload_stat_get_list_server_port_o=18080\n"
        "deploy_stat_server_o=127.0.0.1\ndeploy_stat_server_port_o=18080\n"
        "probe_private_o=1\n",
        "[plexa_update_i]\nplexa_ferrow_server_o=127.0.0.1\nport_o=18443\n",
        // The notices feed and banners, and the framework's proxy test.
        "\nnotices_server_o=127.0.0.1\nnotices_port_o=18080\n",
        "[proxy_verifier_i]\ntest_host_o=127.0.0.1:18080\n"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << "\nin\n" << ini;

  // Made anew: a module gone from the install folder leaves no dangling
  // link; one left out is not there; a stand-in takes a module's place.
  fs::remove(bin_ / "stat.so");
  std::ofstream(dir_ / "recording.so") << "recording";
  o.leave_out = {"service.ini"};
  o.stand_ins = {{"surfload.so", dir_ / "recording.so"}};
  ASSERT_TRUE(tools::plexa_host(o).lay_out(&error)) << error;
  EXPECT_EQ(names(home), (std::set<std::string>{"base", "config",
                                                "i18n_config.ini", "locales",
                                                "surfload.so", "zembra"}));
  EXPECT_EQ(read(home / "surfload.so"), "recording");

  // The client's web pages follow the cloud's ports (free ones here).
  o = options();
  o.cloud.http_port = 40080;
  o.cloud.https_port = 40443;
  ASSERT_TRUE(tools::plexa_host(o).lay_out(&error)) << error;
  const std::string web = read(home / "i18n_config.ini");
  EXPECT_NE(web.find("[web_i]\nwww_o=http://127.0.0.1:40080\n"
                     "help_o=http://127.0.0.1:40080\n"
                     "forum_o=http://127.0.0.1:40080\n"
                     "feedback_o=http://127.0.0.1:40080\n"
                     "www_bare_o=https://127.0.0.1:40443\n"
                     "passport_o=https://127.0.0.1:40443\n"
                     "www_secure_o=https://127.0.0.1:40443\n"),
            std::string::npos)
      << web;
}

TEST_F(HostFolderLayout, ACallersSettingsComeFirstInTheirSections) {
  tools::plexa_host::options o = options();
  o.plexa_settings = {{"lan_serve", "1"},
                      {"cloudtally/deploy_stat_first", "1"},
                      {"cloudtally/probe_private", "0"}};
  std::string error;
  ASSERT_TRUE(tools::plexa_host(o).lay_out(&error)) << error;
  const std::string ini = read(o.home / "i18n_config.ini");
  // The first line of a key wins, so the caller's value stands.
  const size_t chosen = ini.find(
      "[cloudtally_i]\ndeploy_stat_first_o=1\nprobe_private_o=0\n");
  ASSERT_NE(chosen, std::string::npos) << ini;
  EXPECT_LT(chosen, ini.find("probe_private_o=1")) << ini;
  const size_t plexa = ini.find("[plexa_i]\nlan_serve_o=1\n");
  ASSERT_NE(plexa, std::string::npos) << ini;
  EXPECT_LT(plexa, ini.find("port_o=18080")) << ini;

  // What would break the file's lines or name no section is refused.
  for (const auto& bad : std::vector<std::pair<std::string, std::string>>{
           {"lan_serve", "1\n[other_i]\nkey_o=2"},
           {"lan serve", "1"},
           {"", "1"},
           {"Cloudtally/x", "1"},
           {"cloudtally/", "1"},
           {"/x", "1"}}) {
    o.plexa_settings = {bad};
    EXPECT_FALSE(tools::plexa_host(o).lay_out(&error)) << bad.first;
  }
}

// --proxy's forms: none, the system's, or an HTTP or SOCKS5 proxy with a
// user; a password is never taken from the text.
TEST(ProxyChoice, TheFormsOfTheCommandLine) {
  using kind = tools::proxy_choice::kind;
  struct row {
    const char* text;
    bool ok;
    kind how;
    int32_t type;
    const char* host;
    uint16_t port;
    const char* user;
  } rows[] = {
      {"none", true, kind::none, 0, "", 0, ""},
      {"system", true, kind::system, 0, "", 0, ""},
      {"http://127.0.0.1:3128", true, kind::custom, 2, "127.0.0.1", 3128, ""},
      {"http://127.0.0.1:3128/", true, kind::custom, 2, "127.0.0.1", 3128, ""},
      {"socks5://ann@proxy.lan:1080", true, kind::custom, 1, "proxy.lan", 1080,
       "ann"},
      {"http://ann:secret@127.0.0.1:3128", false, kind::none, 0, "", 0, ""},
      {"socks4://127.0.0.1:1080", false, kind::none, 0, "", 0, ""},
      {"127.0.0.1:3128", false, kind::none, 0, "", 0, ""},
      {"http://127.0.0.1", false, kind::none, 0, "", 0, ""},
      {"http://127.0.0.1:0", false, kind::none, 0, "", 0, ""},
      {"http://127.0.0.1:65536", false, kind::none, 0, "", 0, ""},
      {"http://@127.0.0.1:1", false, kind::none, 0, "", 0, ""},
      {"http://:3128", false, kind::none, 0, "", 0, ""},
      {"http://h;x:3128", false, kind::none, 0, "", 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    tools::proxy_choice c;
    std::string why;
    ASSERT_EQ(tools::parse_proxy_choice(r.text, &c, &why), r.ok) << why;
    if (!r.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(c.how, r.how);
    EXPECT_EQ(c.proxy.type, r.type);
    EXPECT_EQ(c.proxy.host, r.host);
    EXPECT_EQ(c.proxy.port, r.port);
    EXPECT_EQ(c.proxy.user, r.user);
    EXPECT_EQ(c.proxy.password, "");
  }
  tools::proxy_choice c;
  std::string why;
  ASSERT_FALSE(tools::parse_proxy_choice("http://ann:secret@h:1", &c, &why));
  EXPECT_EQ(why.find("secret"), std::string::npos) << "never said again";
}

TEST_F(HostFolderLayout, AnInstallFolderWithoutTheHostIsRefused) {
  fs::remove(bin_ / "surfload.so");
  std::string error;
  EXPECT_FALSE(tools::plexa_host(options()).lay_out(&error));
  EXPECT_NE(error.find("surfload.so is missing"), std::string::npos) << error;
}

}  // namespace

#include "framework/dns/hosts_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "framework/dns/dns_config.h"
#include "framework/dns/dns_test_util.h"

namespace framework {

namespace {

class HostsFile : public ::testing::Test {
 protected:
  void SetUp() override { dns_config::set_hosts_path(dir_.file("hosts")); }
  void TearDown() override { dns_config::set_hosts_path("/etc/hosts"); }

  std::string path() const { return dir_.file("hosts"); }
  std::string find(hosts_file& h, const std::string& name) {
    std::string address;
    return h.lookup(name, address) ? address : "-";
  }

  dns_test::temp_folder dir_;
};

TEST_F(HostsFile, LinesAreReadWithEveryLineEnd) {
  std::string bytes =
      "127.0.0.1 localhost loopback\r\n"
      "::1 ip6-localhost ip6-loopback\n"
      "10.1.1.1 alpha # beta\r\r"
      "# 10.9.9.9 commented\n"
      "10.2.2.2 Alpha dup*star gamma_1 caf\xc3\xa9\n"
      "10.3.3.3 alpha loopback\r"
      "10.9.9.9 iota\n"
      "\n"
      "\r\n"
      "10.4.4.4\tdelta\t\n"
      "255.255.255.255 broadcast\n"
      "10.6.6.6 " +
      std::string(1990, 'x') +
      " tail\n"
      "10.7.7.7 epsilon\n" +
      std::string("10.8.8.8 zeta\0eta\n", 18) + "10.0.0.9 last";
  dns_test::write_file(path(), bytes);
  hosts_file h;
  struct row {
    std::string name;
    const char* address;
  } rows[] = {
      {"localhost", "127.0.0.1"},
      {"loopback", "127.0.0.1"},  // the first line naming it wins
      {"ip6-localhost", "-"},     // IPv6 lines are skipped
      {"alpha", "10.1.1.1"},
      {"beta", "-"},       // after "#"
      {"commented", "-"},  // a comment line
      {"Alpha", "10.2.2.2"},
      {"gamma_1", "10.2.2.2"},
      {"dup*star", "-"},  // outside letters, digits, "-", "." and "_"
      {"caf\xc3\xa9", "-"},
      {"iota", "10.9.9.9"},  // after a CR alone
      {"delta", "10.4.4.4"},
      {"broadcast", "-"},  // 255.255.255.255 is no address here
      {std::string(1014, 'x'), "10.6.6.6"},  // the first 1023 bytes
      {"tail", "-"},                         // not read as a line of its own
      {"epsilon", "10.7.7.7"},
      {"zeta", "10.8.8.8"},
      {"eta", "-"},          // after a zero byte
      {"last", "10.0.0.9"},  // no line end at the end of the file
      {"ALPHA", "-"},        // names are case-sensitive
  };
  for (const auto& r : rows)
    EXPECT_EQ(find(h, r.name), r.address) << r.name.substr(0, 20);
}

TEST_F(HostsFile, ChangedFileIsReadAgain) {
  dns_test::write_file(path(), "10.0.0.1 one\n10.0.0.2 two\n", 1000000);
  hosts_file h;
  EXPECT_EQ(find(h, "one"), "10.0.0.1");
  EXPECT_EQ(find(h, "two"), "10.0.0.2");

  dns_test::write_file(path(), "10.0.0.3 one\n10.0.0.4 three\n", 2000000);
  EXPECT_EQ(find(h, "one"), "10.0.0.3");
  EXPECT_EQ(find(h, "three"), "10.0.0.4");
  EXPECT_EQ(find(h, "two"), "-");  // removed entries disappear

  // Same stamp: the table stays as it was read.
  dns_test::write_file(path(), "10.0.0.5 five\n", 2000000);
  EXPECT_EQ(find(h, "five"), "-");
  EXPECT_EQ(find(h, "one"), "10.0.0.3");
}

TEST_F(HostsFile, MissingFileGivesNoEntries) {
  hosts_file h;
  EXPECT_EQ(h.hosts_path(), "");
  EXPECT_EQ(find(h, "localhost"), "-");
  // A file that appears later is read by the next lookup.
  dns_test::write_file(path(), "127.0.0.1 later\n", 1000000);
  EXPECT_EQ(find(h, "later"), "127.0.0.1");
}

}  // namespace

}  // namespace framework

/*
 * Runs parse_options on argument lists with and without a config file, checking the resulting
 * ports and that bad input is refused. The config files live in a fresh temporary folder and are
 * written before the table that names their paths. A separate call at the end checks the host
 * names, which the table does not cover.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/cloud_server/cloud_server.h"

namespace cloud {
namespace {

TEST(CloudServerOptions, CommandLineWinsOverConfig) {
  std::string dir = ::testing::TempDir() + "/options.XXXXXX";
  // mkdtemp overwrites the X's in place, so from here on dir holds the real folder name.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string config = dir + "/cloud.json";
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before
  // the parser opens it. push_app_id is a key the parser does not know and must pass over.
  std::ofstream(config) << R"({"http_port":18001,"https_port":18002,
      "control_port":18003,"host_names":["api.test","10.0.0.1"],
      "push_app_id":"1234"})";
  const std::string bad_config = dir + "/bad.json";
  std::ofstream(bad_config) << R"({"http_port":70000})";

  struct {
    std::vector<std::string> args;
    bool ok;
    uint16_t http, https, control;
  } cases[] = {
      {{"--data", "d"}, true, 18080, 18443, 18099},
      {{"--data", "d", "--config", config}, true, 18001, 18002, 18003},
      {{"--http-port", "0", "--config", config, "--data", "d"},
       true,
       0,
       18002,
       18003},
      {{"--data", "d", "--control-port", "65536"}, false, 0, 0, 0},
      {{"--data", "d", "--https-port", "x1"}, false, 0, 0, 0},
      {{"--data", "d", "--config", bad_config}, false, 0, 0, 0},
      {{"--data", "d", "--config", dir + "/missing.json"}, false, 0, 0, 0},
      {{"--data", "d", "--verbose", "1"}, false, 0, 0, 0},
      {{"--data"}, false, 0, 0, 0},
      {{"--http-port", "1"}, false, 0, 0, 0},  // no data folder
  };
  for (const auto& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("cloud_server")};
    std::string joined;
    for (const auto& a : c.args) {
      // The pointers borrow the strings in the table, which outlive the call.
      argv.push_back(const_cast<char*>(a.c_str()));
      joined += a + " ";
    }
    SCOPED_TRACE(joined);
    server_options o;
    std::string error;
    ASSERT_EQ(
        parse_options(static_cast<int>(argv.size()), argv.data(), o, &error),
        c.ok)
        << error;
    // A refused command line may leave the options partly filled, so they are not compared.
    if (!c.ok)
      continue;
    EXPECT_EQ(o.data_dir, "d");
    EXPECT_EQ(o.http_port, c.http);
    EXPECT_EQ(o.https_port, c.https);
    EXPECT_EQ(o.control_port, c.control);
  }
  server_options o;
  std::string args[] = {"cloud_server", "--data", "d", "--config", config};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(),
                  args[3].data(), args[4].data()};
  std::string error;
  ASSERT_TRUE(parse_options(5, argv, o, &error)) << error;
  EXPECT_EQ(o.host_names, (std::vector<std::string>{"api.test", "10.0.0.1"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cloud

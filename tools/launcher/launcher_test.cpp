// The launcher: its version text as a table, and the real program run from a
// laid-out folder against stand-ins of the client library and the crash
// layer, started from another working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/utils/app_path.h"
#include "tools/launcher/client_loader.h"
#include "tools/test/tool_test_util.h"

namespace {

namespace fs = std::filesystem;
using tool_test::Child;
using tool_test::Env;
using tool_test::ReadFile;

TEST(LauncherVersion, TextsAsTheCrashLayerGetsThem) {
  const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"3,2,8,680", "3.2.8.680"},
      {"1, 0, 0, 1", "1.0.0.1"},
      {"1.2.3.4", "1.2.3.4"},
      {" 1 . 2 . 3 . 4 ", "1.2.3.4"},
      {"3.2.8", "3.2.8"},  // three parts stay as read
      {"3,2,8", "3,2,8"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {",2,3,4", ".2.3.4"},  // an empty part keeps its place
      {"1,,3,4", "1..3.4"},
      {"", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.want, launcher::NormalizeVersionText(c.text)) << c.text;
}

class LauncherRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path + "/program";
    elsewhere_ = temp_.path + "/elsewhere";
    fs::create_directories(folder_);
    fs::create_directories(elsewhere_);
    record_ = temp_.path + "/record.txt";
    // A copy, not a link: the program folder is the folder of the running
    // file, links resolved.
    fs::copy_file(Env("ZEMBRA_BIN_DIR") + "/zembra", folder_ + "/zembra");
  }
  void Link(const std::string& module, const std::string& as) {
    fs::create_symlink(Env("ZEMBRA_LAUNCHER_TEST_MODULES") + "/" + module,
                       folder_ + "/" + as);
  }
  // Runs the launcher in the program folder from another working folder.
  // Its standard output and error go to `terminal` when one is named.
  int Run(const std::vector<std::string>& args,
          const std::string& program = "zembra",
          const std::string& terminal = std::string()) {
    Child child(folder_ + "/" + program, args, elsewhere_,
                {{"ZEMBRA_LAUNCHER_RECORD", record_},
                 {"ZEMBRA_LAUNCHER_EXIT", "7"},
                 {"ZEMBRA_VERSION", "left over"}},
                terminal);
    return child.Wait();
  }
  std::string Record() { return ReadFile(record_); }
  // The error lines of debug.log, without their stamps.
  std::vector<std::string> Errors() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(folder_ + "/debug.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.find(" ERROR ") != std::string::npos)
        lines.push_back(line.substr(line.find("] ") + 2));
    }
    return lines;
  }
  std::string Version() {
    return make_version_string(folder_ + "/zembra");
  }

  tool_test::TempFolder temp_;
  std::string folder_, elsewhere_, record_;
};

TEST_F(LauncherRun, WithoutTheClientLibraryEndsWithSixAndTwoLines) {
  EXPECT_EQ(6, Run({}));
  EXPECT_EQ((std::vector<std::string>{
                "Failed to load tavsync.so from " + folder_ + "/tavsync.so",
                "Could not find exported function "
                "RelaunchZembraWithNewCommandLineIfNeeded"}),
            Errors());
  EXPECT_EQ("", Record());
}

TEST_F(LauncherRun, WithoutTheEntryEndsWithFiveAndStillRelaunches) {
  Link("stand_in_client_no_entry.so", "tavsync.so");
  Link("stand_in_crash_layer.so", "faultcatch.so");
  EXPECT_EQ(5, Run({}));
  EXPECT_EQ("register zembra " + Version() + " [] []\nrelaunch\n", Record());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(LauncherRun, RunsTheClientInItsFolderWithAnEmptyVersionVariable) {
  ASSERT_FALSE(Version().empty());
  Link("stand_in_client.so", "tavsync.so");
  Link("stand_in_crash_layer.so", "faultcatch.so");
  EXPECT_EQ(7, Run({}));  // ZembraMain's result
  EXPECT_EQ("register zembra " + Version() + " [] []\nmain cwd=" + folder_ +
                " version=[]\nrelaunch\n",
            Record());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(LauncherRun, TheSwitchKeepsTheCrashLayerOut) {
  Link("stand_in_client.so", "tavsync.so");
  Link("stand_in_crash_layer.so", "faultcatch.so");
  EXPECT_EQ(7, Run({"--disable-breakpad"}));
  EXPECT_EQ("main cwd=" + folder_ + " version=[]\nrelaunch\n", Record());
}

TEST_F(LauncherRun, WithoutTheCrashLayerTheClientStillRuns) {
  Link("stand_in_client.so", "tavsync.so");
  const std::string terminal = temp_.path + "/terminal.txt";
  EXPECT_EQ(7, Run({}, "zembra", terminal));
  EXPECT_EQ("main cwd=" + folder_ + " version=[]\nrelaunch\n", Record());
  EXPECT_EQ(std::vector<std::string>{"No found faultcatch.so"}, Errors());
  // The note is the log file's alone: the user's terminal does not show it.
  EXPECT_EQ(ReadFile(terminal).find("faultcatch"), std::string::npos)
      << ReadFile(terminal);
}

TEST_F(LauncherRun, ACopyUnderAnotherNameTellsTheVersionOfZembra) {
  Link("stand_in_client.so", "tavsync.so");
  Link("stand_in_crash_layer.so", "faultcatch.so");
  fs::rename(folder_ + "/zembra", folder_ + "/zembra-copy");
  // The "zembra" of the folder carries no version note.
  tool_test::WriteFile(folder_ + "/zembra", "not a program");
  EXPECT_EQ(7, Run({}, "zembra-copy"));
  EXPECT_EQ("register zembra  [] []\nmain cwd=" + folder_ +
                " version=[]\nrelaunch\n",
            Record());
}

}  // namespace

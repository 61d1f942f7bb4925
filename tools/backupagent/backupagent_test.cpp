// The measurement helper as a real program in a laid-out folder, with a
// stand-in of the measurement layer: one instance at a time, the layer taken
// from the program's folder whatever the working folder, and a run without
// the layer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tools/test/tool_test_util.h"

namespace {

namespace fs = std::filesystem;
using tool_test::Child;
using tool_test::Env;
using tool_test::ReadFile;

class BackupAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path + "/program";
    elsewhere_ = temp_.path + "/elsewhere";
    fs::create_directories(folder_);
    fs::create_directories(elsewhere_);
    fs::copy_file(Env("ZEMBRA_BIN_DIR") + "/backupagent",
                  folder_ + "/backupagent");
    record_ = temp_.path + "/record.txt";
    gate_ = temp_.path + "/gate";
  }
  void WithLayer() {
    fs::create_symlink(Env("ZEMBRA_BACKUPAGENT_TEST_MODULES") +
                           "/stand_in_measurement.so",
                       folder_ + "/olv.so");
  }
  std::unique_ptr<Child> Start() {
    return std::make_unique<Child>(
        folder_ + "/backupagent", std::vector<std::string>{}, elsewhere_,
        // A configuration folder of its own: the single-instance lock is
        // per user, and the tests of this program run at once.
        std::map<std::string, std::string>{
            {"ZEMBRA_OLV_RECORD", record_},
            {"ZEMBRA_OLV_GATE", gate_},
            {"XDG_CONFIG_HOME", temp_.path + "/config"}});
  }

  tool_test::TempFolder temp_;
  std::string folder_, elsewhere_, record_, gate_;
};

TEST_F(BackupAgent, ASecondInstanceEndsAtOnceWhileTheFirstRuns) {
  WithLayer();
  auto first = Start();
  // The first holds its lock inside AppStart until the gate opens.
  ASSERT_TRUE(test_kit::eventually([&] {
    return ReadFile(record_) == "AppStart " + std::to_string(first->pid()) + "\n";
  }));
  auto second = Start();
  EXPECT_EQ(0, second->Wait());
  EXPECT_FALSE(first->Ended());
  tool_test::WriteFile(gate_, "");
  EXPECT_EQ(0, first->Wait());
  const std::string pid = std::to_string(first->pid());
  EXPECT_EQ("AppStart " + pid + "\nAppShutdown " + pid + "\n",
            ReadFile(record_));
}

TEST_F(BackupAgent, TakesTheLayerFromItsOwnFolderAndPausesBetweenTheCalls) {
  WithLayer();
  tool_test::WriteFile(gate_, "");
  const auto started = std::chrono::steady_clock::now();
  auto run = Start();
  EXPECT_EQ(0, run->Wait());
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(2000));
  const std::string pid = std::to_string(run->pid());
  EXPECT_EQ("AppStart " + pid + "\nAppShutdown " + pid + "\n",
            ReadFile(record_));
}

TEST_F(BackupAgent, WithoutTheLayerEndsWithZeroAfterThePause) {
  // A layer in the working folder is not the program's.
  fs::create_symlink(
      Env("ZEMBRA_BACKUPAGENT_TEST_MODULES") + "/stand_in_measurement.so",
      elsewhere_ + "/olv.so");
  const auto started = std::chrono::steady_clock::now();
  auto run = Start();
  EXPECT_EQ(0, run->Wait());
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(2000));
  EXPECT_EQ("", ReadFile(record_));
}

}  // namespace

// The cloud-file requests: what delete, rename, copy and move decide from
// the cloud/local split (one table, staging into the cache folder
// included), the two-call listing, and the requests handed on unchanged.
//
// The sync folder holds the local files l1, l2 and In/ (a folder that is
// synced); /c1 and /c2 are cloud items; /Ex is kept off the disk by
// selective sync; "ghost" is neither.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/facade/test/plexa_fixture.h"
#include "platform/text/utf.h"

namespace engine {

namespace engine_test {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CloudFilesTest : public PlexaTest {
 protected:
  CloudFilesTest() {
    start();
    make_file("l1");
    make_file("l2");
    std::filesystem::create_directories(root_ / "In");
    links_.cloud_items = {u"/c1", u"/c2"};
    links_.excluded = {u"/Ex"};
    links_.clear();
  }

  // The calls once the sync thread has run its tasks and then the frame its
  // messages (in that order, so that the log's order is fixed).
  std::vector<std::string> settled() {
    sync_barrier();
    pump();
    return calls();
  }

  // "{root}/x" names become local paths.
  std::vector<std::u16string> paths(const std::vector<std::string>& names) {
    std::vector<std::u16string> out;
    for (const std::string& n : names) {
      out.push_back(n.rfind("/", 0) == 0 ? platform::utf8_to_utf16(n)
                                         : local(n));
    }
    return out;
  }
};

enum class op { remove, remove_only_ask, rename, copy, move };

struct decision_case {
  const char* what;
  op kind;
  std::vector<std::string> paths;  // relative to the sync folder, or absolute
  std::string target;              // destination, or the new name
  HRESULT hr;
  std::vector<std::string> expected;
};

TEST_F(CloudFilesTest, Decisions) {
  const decision_case cases[] = {
      {"delete of local files only", op::remove, {"l1"}, "", E_FAIL, {}},
      {"delete that only asks",
       op::remove_only_ask,
       {"c1", "l1"},
       "",
       S_OK,
       {}},
      {"delete sends the whole list",
       op::remove,
       {"c1", "l1", "ghost"},
       "",
       S_OK,
       {"sync_thread: delete_cloud_files([{root}/c1 {root}/l1 {root}/ghost])"}},
      {"rename of a local file", op::rename, {"l1"}, "n", E_FAIL, {}},
      {"rename outside the sync folder",
       op::rename,
       {"/elsewhere/c1"},
       "n",
       E_FAIL,
       {}},
      {"rename of a cloud item",
       op::rename,
       {"c1"},
       "新",
       S_OK,
       {"frame: do_rename_node({root}/c1, 新)"}},
      {"rename of a vanished file",
       op::rename,
       {"ghost"},
       "n",
       S_OK,
       {"frame: do_rename_node({root}/ghost, n)"}},
      {"copy of local files only", op::copy, {"l1", "l2"}, "In", E_FAIL, {}},
      {"copy into a synced folder",
       op::copy,
       {"c1", "l1", "ghost"},
       "In",
       S_OK,
       {"frame: do_copy_node([{root}/c1 {root}/l1 {root}/ghost], /In)"}},
      {"copy of local files into an excluded folder",
       op::copy,
       {"l1"},
       "Ex",
       S_FALSE,
       {"sync_thread: check_conflict([{root}/l1], {root}/Ex)"}},
      {"copy of both into an excluded folder",
       op::copy,
       {"c1", "l1", "ghost"},
       "Ex",
       S_OK,
       {"sync_thread: check_conflict([{root}/l1], {root}/Ex)",
        "frame: do_copy_node([{root}/c1], /Ex)"}},
      {"copy into a folder outside the sync folder",
       op::copy,
       {"c1"},
       "/elsewhere",
       E_FAIL,
       {}},
      {"copy whose only other path lies outside",
       op::copy,
       {"c1", "/elsewhere/x"},
       "In",
       S_OK,
       {"frame: do_copy_node([{root}/c1], /In)"}},
      {"move of files already in the destination",
       op::move,
       {"In/c9", "In//l9"},
       "In/",
       S_FALSE,
       {}},
      {"move into a synced folder",
       op::move,
       {"c1", "l1", "In/c2"},
       "In",
       S_OK,
       {"frame: do_move_node([{root}/c1 {root}/l1], /In)"}},
      {"move of local files only into a synced folder",
       op::move,
       {"l1"},
       "In",
       E_FAIL,
       {}},
      {"move of cloud items into an excluded folder",
       op::move,
       {"c1", "c2"},
       "Ex",
       S_OK,
       {"frame: do_move_node([{root}/c1 {root}/c2], /Ex)"}},
  };
  for (const decision_case& c : cases) {
    links_.clear();
    text_list list(paths(c.paths));
    const std::u16string target = c.target.rfind("/", 0) == 0
                                      ? platform::utf8_to_utf16(c.target)
                                      : local(c.target);
    HRESULT hr = E_NOTIMPL;
    switch (c.kind) {
      case op::remove:
        hr = plexa_->DeleteCloudFiles(list.get(), 1);
        break;
      case op::remove_only_ask:
        hr = plexa_->DeleteCloudFiles(list.get(), 0);
        break;
      case op::rename:
        hr = plexa_->RenameCloudFile(list.get()->texts[0],
                                     platform::utf8_to_utf16(c.target).c_str());
        break;
      case op::copy:
        hr = plexa_->CopyCloudFiles(list.get(), target.c_str());
        break;
      case op::move:
        hr = plexa_->MoveCloudFiles(list.get(), target.c_str());
        break;
    }
    EXPECT_EQ(hr, c.hr) << c.what;
    EXPECT_EQ(settled(), c.expected) << c.what;
  }
  // Nothing moved on the disk in any of these.
  EXPECT_TRUE(std::filesystem::exists(root_ / "l1"));
  EXPECT_FALSE(std::filesystem::exists(root_ / ".zembra.cache"));
}

// Into an excluded folder a local file leaves the sync folder for a new
// folder of its own under the cache's staging folder, and is uploaded from
// there; the cloud items go through the web interface.
TEST_F(CloudFilesTest, MoveIntoAnExcludedFolderStagesLocalFiles) {
  text_list list(paths({"c1", "l1", "l2", "ghost"}));
  EXPECT_EQ(plexa_->MoveCloudFiles(list.get(), local("Ex").c_str()), S_OK);
  EXPECT_FALSE(std::filesystem::exists(root_ / "l1"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "l2"));

  const std::filesystem::path staging = root_ / ".zembra.cache" / ".upload";
  std::vector<std::string> staged;
  for (const auto& folder : std::filesystem::directory_iterator(staging)) {
    const std::string name = folder.path().filename().string();
    EXPECT_EQ(name.size(), 38u) << "a GUID in braces: " << name;
    for (const auto& file : std::filesystem::directory_iterator(folder))
      staged.push_back("{root}/.zembra.cache/.upload/" + name + "/" +
                       file.path().filename().string());
  }
  ASSERT_EQ(staged.size(), 2u) << "one folder per file";
  std::sort(staged.begin(), staged.end());

  std::vector<std::string> got = settled();
  ASSERT_EQ(got.size(), 2u);
  // The upload names the two staged files.
  EXPECT_TRUE(got[0] == "sync_thread: check_conflict([" + staged[0] + " " +
                            staged[1] + "], {root}/Ex)" ||
              got[0] == "sync_thread: check_conflict([" + staged[1] + " " +
                            staged[0] + "], {root}/Ex)")
      << got[0];
  EXPECT_EQ(got[1], "frame: do_move_node([{root}/c1], /Ex)");
  EXPECT_THAT(sink_->events(), IsEmpty());
}

TEST_F(CloudFilesTest, MoveOfOnlyLocalFilesIntoAnExcludedFolderAnswersFalse) {
  text_list list(paths({"l1"}));
  EXPECT_EQ(plexa_->MoveCloudFiles(list.get(), local("Ex").c_str()), S_FALSE);
  std::vector<std::string> got = settled();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0], ::testing::StartsWith(
                          "sync_thread: check_conflict([{root}/.zembra.cache/"
                          ".upload/{"));
  EXPECT_THAT(got[0], ::testing::EndsWith("/l1], {root}/Ex)"));
}

// A file that cannot be staged stays where it is and the user is told; the
// other files are still handled.
TEST_F(CloudFilesTest, FileThatCannotBeStagedIsReported) {
  std::filesystem::create_directories(root_ / ".zembra.cache");
  std::ofstream(root_ / ".zembra.cache" / ".upload") << "in the way";
  text_list list(paths({"c1", "l1"}));
  EXPECT_EQ(plexa_->MoveCloudFiles(list.get(), local("Ex").c_str()), S_OK);
  EXPECT_TRUE(std::filesystem::exists(root_ / "l1"));
  EXPECT_THAT(sink_->events(), ElementsAre("OnTips(, , 5000, 17, 0)"));
  EXPECT_THAT(settled(), ElementsAre("frame: do_move_node([{root}/c1], /Ex)"));
}

// The count of the first call, then at most that many rows.
TEST_F(CloudFilesTest, TwoCallListing) {
  open_journal();
  put_entry(u"/D", 1, 1, 0, 255);
  for (int i = 0; i < 5; ++i) {
    cloud_item item{};
    item.valid = 1;
    item.name[0] = static_cast<char16_t>(u'a' + i);
    links_.listing.push_back(item);
  }
  uint32_t count = 99;
  ASSERT_EQ(plexa_->GetCloudFileList(local("D").c_str(), nullptr, 0, &count),
            S_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_THAT(calls(), ElementsAre("frame: build_cloud_listing(/D, ptr)"));

  links_.listing.clear();  // the rows come from the first call
  std::vector<cloud_item> buffer(3);
  buffer[2].name[0] = u'#';
  ASSERT_EQ(
      plexa_->GetCloudFileList(local("D").c_str(), buffer.data(), 2, &count),
      S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(buffer[0].name[0], u'a');
  EXPECT_EQ(buffer[1].name[0], u'b');
  EXPECT_EQ(buffer[2].name[0], u'#') << "written past the capacity";
  buffer.resize(10);
  ASSERT_EQ(
      plexa_->GetCloudFileList(local("D").c_str(), buffer.data(), 10, &count),
      S_OK);
  EXPECT_EQ(count, 5u);

  // A folder the journal does not hold lists nothing, and so does a later
  // copy.
  ASSERT_EQ(plexa_->GetCloudFileList(local("E").c_str(), nullptr, 0, &count),
            S_OK);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(
      plexa_->GetCloudFileList(local("E").c_str(), buffer.data(), 10, &count),
      S_OK);
  EXPECT_EQ(count, 0u);

  // Not ready: 0 whatever the capacity.
  links_.listing_ready = false;
  count = 99;
  ASSERT_EQ(plexa_->GetCloudFileList(local("D").c_str(), nullptr, 0, &count),
            S_OK);
  EXPECT_EQ(count, 0u);

  // An empty folder text is refused and the count left alone.
  count = 99;
  EXPECT_EQ(plexa_->GetCloudFileList(u"", nullptr, 0, &count), E_FAIL);
  EXPECT_EQ(count, 99u);
}

TEST_F(CloudFilesTest, RequestsHandedOnWithoutDecisions) {
  text_list two(paths({"c1", "l1"}));
  text_list keywords({u"报告", u"2024"});
  const struct {
    std::function<HRESULT()> call;
    HRESULT hr;
    std::vector<std::string> expected;
  } cases[] = {
      {[&] { return plexa_->ConvertToCloudFile(two.get(), 3); },
       S_OK,
       {"sync_thread: convert_to_cloud_file(3, [{root}/c1 {root}/l1])"}},
      {[&] { return plexa_->ConvertToSyncFile(two.get(), 4); },
       S_OK,
       {"sync_thread: convert_to_sync_file(4, [{root}/c1 {root}/l1])"}},
      {[&] { return plexa_->CacheCloudFiles(two.get(), u"/home/u/下载"); },
       S_OK,
       {"sync_thread: cache_cloud_files([{root}/c1 {root}/l1], /home/u/下载)"}},
      {[&] { return plexa_->UploadCloudFiles(two.get(), local("Ex").c_str()); },
       S_OK,
       {"sync_thread: check_conflict([{root}/c1 {root}/l1], {root}/Ex)"}},
      {[&] { return plexa_->AddCloudFile(local("l1").c_str(), 6); },
       S_OK,
       {"sync_thread: add_cloud_file(/l1, 6)"}},
      {[&] { return plexa_->RequestThumbnails(two.get()); },
       S_OK,
       {"frame: request_thumbnail({root}/c1, 0)",
        "frame: request_thumbnail({root}/l1, 0)"}},
      {[&] { return plexa_->AddCloudDir(local("新建").c_str()); },
       S_OK,
       {"frame: do_add_cloud_dir(/新建)"}},
      // No server path, no folder to make.
      {[&] { return plexa_->AddCloudDir(u"/elsewhere/new"); }, E_FAIL, {}},
      {[&] { return plexa_->SearchFile(keywords.get(), local("D").c_str()); },
       S_OK,
       {"frame: do_search_node([报告 2024], /D)"}},
  };
  for (const auto& c : cases) {
    links_.clear();
    EXPECT_EQ(c.call(), c.hr);
    EXPECT_EQ(settled(), c.expected);
  }
}

}  // namespace

}  // namespace engine_test

}  // namespace engine

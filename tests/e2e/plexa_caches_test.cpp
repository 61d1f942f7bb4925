// The sync folder's caches and the thumbnails through the running engine:
// plexa.so loaded by the real host against the test cloud on loopback.
//
// A file the cloud deletes is not destroyed: it moves into the cache of
// deleted files, and when the same content appears in the cloud again the
// engine takes it from there instead of downloading it. A large thumbnail is
// fetched from the storage service once, then served from the thumbnail
// index.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/cloud_server/json_text.h"
#include "tests/e2e/sync_fixture.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

std::string read_cached_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below `folder` whose name begins with `prefix`.
std::vector<fs::path> files_named(const fs::path& folder,
                                  const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file() &&
        it->path().filename().string().rfind(prefix, 0) == 0)
      out.push_back(it->path());
  }
  return out;
}

class PlexaCachesTest : public sync_fixture {
 protected:
  // Downloads of file contents from the storage service so far.
  size_t content_downloads() {
    return cloud_.logged_count("GET", "/rest/1.0/file?");
  }
};

TEST_F(PlexaCachesTest, AFileTheCloudDeletedIsKeptAndFoundByItsContent) {
  const std::string data = random_bytes(100000);
  ASSERT_TRUE(put_cloud_file("/a/photo.bin", data));
  const std::string gcid = cloud_tree().at("/a/photo.bin").gcid;
  ASSERT_EQ(gcid.size(), 40u);
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return read_local("/a/photo.bin") == data; },
                         "the file in the folder"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();

  ASSERT_TRUE(delete_cloud("/a/photo.bin"));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return !read_local("/a/photo.bin"); },
                         "the deletion in the folder"));
  const fs::path cache = root() / ".zembra.cache" / ".delete";
  std::vector<fs::path> kept;
  ASSERT_TRUE(wait_until(
      [&] { return (kept = files_named(cache, gcid + "_")).size() == 1; },
      "the deleted file in the cache"));
  EXPECT_EQ(kept[0].filename().string(), gcid + "_photo.bin");
  EXPECT_EQ(kept[0].parent_path().filename().string(), gcid.substr(38));
  EXPECT_EQ(kept[0].parent_path().parent_path().filename().string(),
            gcid.substr(0, 2));
  EXPECT_EQ(read_cached_file(kept[0]), data);
  // The day's log names where the file came from; its line follows the
  // file's move into the cache.
  const fs::path day_log =
      kept[0].parent_path().parent_path().parent_path() / "cache.log";
  std::string log;
  EXPECT_TRUE(wait_until(
      [&] {
        log = read_cached_file(day_log);
        return log.rfind("/a/photo.bin|/.zembra.cache/.delete/", 0) == 0;
      },
      "the file's line in the cache's log"))
      << log;

  // The same content under another name: taken from the cache, checked
  // against its content id, never fetched.
  const size_t downloads = content_downloads();
  const size_t again = host_->events().count();
  ASSERT_TRUE(put_cloud_file("/b/again.bin", data));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return read_local("/b/again.bin") == data; },
                         "the content again in the folder"));
  EXPECT_TRUE(wait_idle(again)) << event_dump();
  EXPECT_EQ(content_downloads(), downloads) << request_dump();
  EXPECT_EQ(read_cached_file(kept[0]), data)
      << "copied out, still in the cache";
}

TEST_F(PlexaCachesTest, AThumbnailIsFetchedOnceThenServedFromTheIndex) {
  // The picture, its storage object and its thumbnail at the storage
  // service.
  const std::string picture = random_bytes(30000);
  const std::string thumbnail = random_bytes(4321);
  const auto stored = read_json_text(
      cloud_.control("POST", "/ctl/storage/put?name=cat.jpg", picture).body);
  ASSERT_TRUE(stored.contains("id") && stored.contains("gcid"));
  const std::string storage_id = stored["id"];
  ASSERT_TRUE(cloud_ctl_.make_dir("/pics"));
  const nlohmann::json put = {{"user_id", cloud_ctl_.user_id()},
                              {"op", "put"},
                              {"path", "/pics/cat.jpg"},
                              {"size", picture.size()},
                              {"gcid", stored["gcid"]}};
  ASSERT_EQ(cloud_.control("POST", "/ctl/tree", put.dump()).status, 200);
  ASSERT_TRUE(cloud_.put_content("thumb/" + storage_id, thumbnail));

  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return read_local("/pics/cat.jpg") == picture; },
                         "the picture in the folder"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();

  const std::u16string local = (root() / "pics" / "cat.jpg").u16string();
  const std::string answer =
      "OnGetThumbnail(/pics/cat.jpg, 1, ptr, " +
      std::to_string(thumbnail.size()) + ")";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "fetched" : "from the index");
    const size_t from = host_->events().count();
    ASSERT_EQ(host_->engine()->GetThumbnail(local.c_str(), 1), S_OK);
    EXPECT_EQ(host_->events().wait_for("OnGetThumbnail(", from, kWaitMs),
              answer)
        << event_dump() << "\n"
        << request_dump();
    EXPECT_EQ(cloud_.logged_count("GET", "/rest/1.0/image?"), 1u);
  }
}

}  // namespace

}  // namespace e2e

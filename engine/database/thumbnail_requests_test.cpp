// Thumbnail requests: the content id a path's journal entry gives, the index
// hit, the downloader, deliveries, and the empty answers.
#include "engine/database/thumbnail_requests.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/database/store_test_util.h"

namespace engine {

namespace {

// An index held in memory; what it holds outlives it, so that a test can
// look after the requests object replaced it.
struct index_state {
  std::map<std::pair<std::string, int32_t>, std::string> images;
  std::vector<std::u16string> opened;  // folders, in order
  int destroyed = 0;
};

class memory_index : public thumbnail_index {
 public:
  explicit memory_index(index_state* state) : state_(state) {}
  ~memory_index() override { ++state_->destroyed; }
  void open(const std::u16string& folder) override {
    state_->opened.push_back(folder);
  }
  bool get(const std::string& key, int32_t kind, std::string* image) override {
    auto it = state_->images.find({key, kind});
    if (it == state_->images.end())
      return false;
    *image = it->second;
    return true;
  }
  bool put(const std::string& key,
           int32_t kind,
           const std::string& image) override {
    state_->images[{key, kind}] = image;
    return true;
  }

 private:
  index_state* state_;
};

struct event {
  std::u16string path;
  int32_t kind;
  std::string image;  // empty for an empty answer
  bool operator==(const event&) const = default;
};

class recording_links : public thumbnail_links {
 public:
  std::unique_ptr<thumbnail_index> make_index() override {
    return std::make_unique<memory_index>(&index);
  }
  bool get_thumbnail(const server_path& path, int32_t kind) override {
    downloads.push_back({path.str(), kind, ""});
    return accept_downloads;
  }
  void fire_on_get_thumbnail(const server_path& path,
                             int32_t kind,
                             const uint8_t* data,
                             uint64_t length) override {
    EXPECT_EQ(data == nullptr, length == 0);
    events.push_back(
        {path.str(), kind,
         std::string(reinterpret_cast<const char*>(data), length)});
  }
  comp_tree* journal() override { return tree; }

  index_state index;
  bool accept_downloads = true;
  std::vector<event> downloads;
  std::vector<event> events;
  comp_tree* tree = nullptr;
};

class ThumbnailRequestsTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    std::filesystem::create_directories(dir_ / "config");
    ASSERT_TRUE(tree_.open(wide((dir_ / "config").string())));
    links_.tree = &tree_;
    requests_.set_links(&links_);
  }
  void put_entry(const char16_t* path,
                 const std::string& local_hash,
                 const std::string& updated_hash) {
    file_journal_entry e;
    e.path = server_path(path);
    e.local.state = local_hash.empty() ? 0 : 1;
    e.local.dir = 0;
    e.local.fj_hash = local_hash;
    e.updated.state = updated_hash.empty() ? 0 : 4;
    e.updated.dir = 0;
    e.updated.fj_hash = updated_hash;
    ASSERT_TRUE(tree_.put_entry(e));
  }
  void deliver(const char16_t* path,
               const std::string& key,
               int32_t kind,
               const std::string& image) {
    thumbnail_delivery d;
    d.path = server_path(path);
    d.key = key;
    d.kind = kind;
    d.length = image.size();
    d.data = image.empty() ? nullptr
                           : reinterpret_cast<const uint8_t*>(image.data());
    requests_.deliver(d);
  }

  comp_tree tree_;
  recording_links links_;
  thumbnail_requests requests_;
};

TEST_F(ThumbnailRequestsTest, AnswersWithoutAnIndexGoToTheDownloader) {
  put_entry(u"/a.jpg", "local-id", "");
  // No journal entry: answered at once, empty, the downloader not asked.
  requests_.handle_request(server_path(u"/none.jpg"), 1);
  EXPECT_EQ(links_.events, (std::vector<event>{{u"/none.jpg", 1, ""}}));
  EXPECT_TRUE(links_.downloads.empty());
  // No index yet: a miss; the downloader takes it, so no event now.
  links_.events.clear();
  requests_.handle_request(server_path(u"/a.jpg"), 1);
  EXPECT_EQ(links_.downloads, (std::vector<event>{{u"/a.jpg", 1, ""}}));
  EXPECT_TRUE(links_.events.empty());
  // A delivery before the index opens is reported empty and not stored.
  deliver(u"/a.jpg", "local-id", 1, "jpeg");
  EXPECT_EQ(links_.events, (std::vector<event>{{u"/a.jpg", 1, ""}}));
  EXPECT_TRUE(links_.index.images.empty());
  // The downloader refuses: an empty answer.
  links_.events.clear();
  links_.accept_downloads = false;
  requests_.handle_request(server_path(u"/a.jpg"), 1);
  EXPECT_EQ(links_.events, (std::vector<event>{{u"/a.jpg", 1, ""}}));
}

TEST_F(ThumbnailRequestsTest, DeliveriesAreStoredByContentIdAndKind) {
  requests_.open_index(u"/cfg");
  EXPECT_EQ(links_.index.opened, std::vector<std::u16string>{u"/cfg"});
  put_entry(u"/a.jpg", "local-id", "");
  put_entry(u"/copy of a.jpg", "local-id", "");
  // Only the cloud half has a content id: that one is the key.
  put_entry(u"/cloud.jpg", "", "cloud-id");
  put_entry(u"/no id.jpg", "", "");

  deliver(u"/a.jpg", "local-id", 1, "big");
  deliver(u"/a.jpg", "local-id", 0, "");  // empty: reported, not stored
  EXPECT_EQ(links_.events,
            (std::vector<event>{{u"/a.jpg", 1, "big"}, {u"/a.jpg", 0, ""}}));
  EXPECT_EQ(links_.index.images.size(), 1u);

  links_.events.clear();
  requests_.handle_request(server_path(u"/copy of a.jpg"), 1);  // same id
  links_.index.images[{"cloud-id", 0}] = "small";
  requests_.handle_request(server_path(u"/cloud.jpg"), 0);
  requests_.handle_request(server_path(u"/no id.jpg"), 0);
  EXPECT_EQ(links_.events, (std::vector<event>{{u"/copy of a.jpg", 1, "big"},
                                               {u"/cloud.jpg", 0, "small"},
                                               {u"/no id.jpg", 0, ""}}));
  EXPECT_TRUE(links_.downloads.empty());

  // The other kind of the same picture is not in the index.
  requests_.handle_request(server_path(u"/a.jpg"), 0);
  EXPECT_EQ(links_.downloads, (std::vector<event>{{u"/a.jpg", 0, ""}}));

  // Opening again replaces (and deletes) the index.
  requests_.open_index(u"/cfg2");
  EXPECT_EQ(links_.index.destroyed, 1);
  EXPECT_EQ(links_.index.opened.back(), u"/cfg2");
}

}  // namespace

}  // namespace engine

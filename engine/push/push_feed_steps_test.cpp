// The manager's feed, picture and banner steps with a recording links
// object: what each result makes it post, keep and tell the client.
#include "engine/push/push_feed_steps.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/dispatcher/dispatcher_plexa_links.h"
#include "engine/push/activities_store.h"
#include "engine/test/neutral_plexa_links.h"
#include "platform/base/clock.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {
namespace {

// Turns each call of the steps into one line of text in `calls`, so a test can compare both what
// was done and in which order. The posted records arrive as bare pointers that the receiver must
// free, so each branch adopts its payload in a unique_ptr of the type that belongs to the code.
class push_feed_steps_recording_links : public push_feed_links {
 public:
  void post_io_message(uint32_t code, uintptr_t first, void* payload) override {
    // A paging entry is written as type:oldest-newest, then "o" when older notices are to be
    // fetched and "n" for newer ones. Code 130 with a type "a" spanning 5 to 7 and both flags set
    // reads "130 4 a:5-7on".
    std::string line = std::to_string(code) + " " + std::to_string(first);
    if (code == kFeedMessage) {
      std::unique_ptr<activities_req_params> p(
          static_cast<activities_req_params*>(payload));
      for (const auto& [type, g] : p->paging) {
        line += " " + type + ":" + std::to_string(g.oldest_id) + "-" +
                std::to_string(g.newest_id) + (g.fetch_old ? "o" : "") +
                (g.fetch_new ? "n" : "");
      }
    } else if (code == kFeedImageMessage) {
      std::unique_ptr<notification_image_req> r(
          static_cast<notification_image_req*>(payload));
      line += " " + r->type + ":" + std::to_string(r->id) + ":" + r->img_url;
    } else if (code == kFeedBannerImageMessage) {
      std::unique_ptr<get_banner_resp> l(
          static_cast<get_banner_resp*>(payload));
      // Only the first banner is written, so the steps must never post an empty list here; front()
      // on one would be undefined.
      line += " " + l->banners.front().name;
    }
    calls.push_back(line);
  }
  void notify_activities_update() override { calls.push_back("update"); }
  void notify_banner_info(std::unique_ptr<banner_set> b) override {
    calls.push_back("banners " + b->items.front().name + " " +
                    b->items.front().image_data);
  }
  void notify_stored_activities(
      std::unique_ptr<activity_record_set> n) override {
    calls.push_back("stored " + std::to_string(n->notices.size()));
  }
  activities_store* store() override { return store_ptr; }

  // Hands out the lines and leaves `calls` empty, so each expectation sees only what happened
  // since the previous take(). Several tests call it just to drop lines that don't matter to them.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
  activities_store* store_ptr = nullptr;
};

using push_feed_steps_lines = std::vector<std::string>;

class PushFeedStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_current_clock_for_testing(&clock_);
    folder_ = fresh_test_folder();
    store_.set_folder(platform::utf8_to_utf16(folder_.string()));
    store_.set_picture_folder_for_testing((folder_ / "imgs").string());
    links_.store_ptr = &store_;
  }
  // The clock is a member of the fixture and was installed as a plain pointer, so it must be taken
  // out before the fixture is destroyed.
  void TearDown() override { platform::set_current_clock_for_testing(nullptr); }

  // A page of notices, "type:id" each, current unless the id is above 900.
  static std::unique_ptr<activities_resp_info> page(
      std::vector<std::pair<std::string, uint64_t>> notices,
      bool have_new,
      bool have_old) {
    auto p = std::make_unique<activities_resp_info>();
    p->have_new = have_new;
    p->have_old = have_old;
    for (const auto& [type, id] : notices) {
      activity_notice n;
      n.type = type;
      n.img_url = "http://h/" + type + std::to_string(id) + ".png";
      // One second to either side of the manual clock's midnight, so id 901 has just expired and
      // id 900 has just not.
      n.expired_at = id > 900 ? "2023-12-31 23:59:59" : "2024-01-01 00:00:01";
      p->notifications[type][id] = n;
    }
    return p;
  }
  static std::unique_ptr<last_req_params> asked(std::string type,
                                                bool is_new,
                                                uint64_t id = 0) {
    // The members of a braced list are initialised from left to right, so has_type is worked out
    // from `type` before the last member moves it away.
    return std::make_unique<last_req_params>(
        last_req_params{!type.empty(), is_new, id, std::move(type)});
  }

  platform::manual_clock clock_;  // 2024-01-01 00:00:00 UTC
  std::filesystem::path folder_;
  activities_store store_;
  push_feed_steps_recording_links links_;
  // Declared after links_, whose address it keeps, and therefore destroyed before it.
  push_feed_steps steps_{&links_};
};

TEST_F(PushFeedStepsTest, PagingUpdatedInTheDirectionAsked) {
  // Both notices are new, so the paging spans 5 to 7 and takes both flags. Two pictures are
  // queued, but only the one at the head, id 5, is asked for.
  steps_.on_activities(page({{"a", 5}, {"a", 7}}, true, true), asked("", true));
  EXPECT_EQ(links_.take(),
            (push_feed_steps_lines{"130 4 a:5-7on", "131 6 a:5:http://h/a5.png",
                                   "update"}));
  // One call for each of the two pictures, which leaves the queue empty before the next page.
  steps_.on_image_done();
  steps_.on_image_done();
  links_.take();

  // Asked for older notices of a: every type of the page moves in that
  // direction; an unknown type takes both flags from the page.
  steps_.on_activities(page({{"a", 2}, {"b", 4}}, false, false),
                       asked("a", false, 5));
  // For `a` the older flag is cleared and the newer one kept, since the question was about older
  // notices. `b` was unknown and gets both flags from the page, here none.
  EXPECT_EQ(links_.take()[0], "130 4 a:2-7n b:4-4");
  // Asked for newer ones of b.
  steps_.on_activities(page({{"a", 9}, {"b", 6}}, true, true),
                       asked("b", true, 4));
  // The question was for newer notices, so only the newer flags change: `b` gains "n", while the
  // page's have_old is ignored for both types. The newest ids grow to 9 and 6.
  EXPECT_EQ(links_.take()[0], "130 4 a:2-9n b:4-6n");
  EXPECT_EQ(steps_.paging().at("a").oldest_id, 2u);

  // A page without notices sets the asked type's flag alone.
  steps_.on_activities(page({}, false, false), asked("a", true, 9));
  // Only `a` loses its "n". There is no "update" line, as the page brought no notice, and the
  // picture of a:2 has been the queue's head since the second page.
  EXPECT_EQ(links_.take(), (push_feed_steps_lines{"130 4 a:2-9 b:4-6n",
                                                  "131 6 a:2:http://h/a2.png"}))
      << "the queue's head is asked for again";

  // Every notice was written to the store.
  activity_paging_map stored;
  std::vector<notification_image_req> images;
  store_.load_all(stored, images, nullptr, true);
  EXPECT_EQ(stored.at("a").oldest_id, 2u);
  EXPECT_EQ(stored.at("a").newest_id, 9u);
  EXPECT_EQ(stored.at("b").newest_id, 6u);
}

TEST_F(PushFeedStepsTest, ExpiredNoticesAreStoredButNotShown) {
  steps_.on_activities(page({{"x", 901}, {"x", 902}}, false, true),
                       asked("", true));
  // The paging still grows to 901-902 and the older page is still asked for, so expired notices do
  // not stop the walk back through the feed.
  EXPECT_EQ(links_.take(), (push_feed_steps_lines{"130 4 x:901-902o"}))
      << "no picture, no event";
  activity_paging_map stored;
  std::vector<notification_image_req> images;
  store_.load_all(stored, images, nullptr, true);
  // The map has one entry for each type, so the two notices of `x` count as one here.
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_TRUE(images.empty());
}

// Pages that move nothing end the chain instead of asking the same again.
TEST_F(PushFeedStepsTest, APageThatMovesNothingEndsTheChain) {
  steps_.on_activities(page({}, true, true), asked("", true));
  EXPECT_TRUE(links_.take().empty()) << "no types and nothing came";
  EXPECT_TRUE(steps_.feed_resting());

  steps_.on_activities(page({{"a", 5}}, false, true), asked("", true));
  // The first notice of `a` moves the paging from nothing to 5-5, which is enough to ask for
  // another page.
  EXPECT_EQ(links_.take()[0], "130 4 a:5-5o");
  EXPECT_FALSE(steps_.feed_resting());
  // The server claims older notices but sends the same one again.
  steps_.on_activities(page({{"a", 5}}, false, true), asked("a", false, 5));
  // Neither an id nor a flag changed, so no 130 line follows; asking again would bring the same
  // page for ever. The picture and the update are still handled.
  EXPECT_EQ(links_.take(),
            (push_feed_steps_lines{"131 6 a:5:http://h/a5.png", "update"}));
  EXPECT_TRUE(steps_.feed_resting());
  // An empty page that clears the flag moves on (here: nothing left).
  steps_.on_activities(page({}, false, false), asked("a", false, 5));
  // Clearing the flag counts as a change, so the map is posted although no type has a flag left.
  // activities_request_path finds nothing to ask for in such a map unless `force` is set.
  EXPECT_EQ(links_.take(), (push_feed_steps_lines{
                               "130 4 a:5-5", "131 6 a:5:http://h/a5.png"}));
}

TEST_F(PushFeedStepsTest, TenRetriesThenStopUntilAGoodPage) {
  for (int i = 0; i < 11; ++i)
    steps_.retry_activities();
  // Eleven calls give ten posts: the limit is reached with the tenth, and the eleventh is
  // swallowed.
  EXPECT_EQ(links_.take().size(), 10u);
  steps_.retry_activities();
  EXPECT_TRUE(links_.take().empty());
  steps_.on_activities(page({{"a", 1}}, false, false), asked("", true));
  links_.take();
  EXPECT_EQ(steps_.activities_retries(), 0);
  steps_.retry_activities();
  EXPECT_EQ(links_.take().size(), 1u);
}

TEST_F(PushFeedStepsTest, PictureFailureCounts) {
  const notification_image_req p{1, "t", "http://h/p.png"};
  const notification_image_req q{2, "t", "http://h/q.png"};
  steps_.queue_images({p, q});
  // Duplicates are kept, so the queue is now p, q, p. The size checks below depend on that.
  steps_.queue_images({p});
  EXPECT_EQ(links_.take(), (push_feed_steps_lines{"131 6 t:1:http://h/p.png",
                                                  "131 6 t:1:http://h/p.png"}))
      << "the head is asked for at each queueing";
  // First failure: asked again at once.
  steps_.on_image_failed();
  EXPECT_EQ(links_.take(), (push_feed_steps_lines{"131 6 t:1:http://h/p.png"}));
  // Second to tenth: to the end of the queue.
  steps_.on_image_failed();
  EXPECT_EQ(links_.take(), (push_feed_steps_lines{"131 6 t:2:http://h/q.png"}));
  // Moving the head to the end turns p, q, p into q, p, p, so one picture that keeps failing
  // doesn't hold up the others.
  EXPECT_EQ(steps_.image_queue().back(), p);
  steps_.on_image_done();  // q done
  links_.take();
  for (int i = 0; i < 8; ++i)
    steps_.on_image_failed();
  // Two failures before q was done and eight after it make ten. The count belongs to the address,
  // not to the queue entry, so both entries for p share it.
  EXPECT_EQ(steps_.image_failures(p.img_url), 10u);
  EXPECT_EQ(steps_.image_queue().size(), 2u);
  // The eleventh: every request for it goes.
  steps_.on_image_failed();
  // Both entries for p go together, although only the head was being fetched.
  EXPECT_TRUE(steps_.image_queue().empty());
  links_.take();
  // Once past ten, a later request for it goes at its first failure.
  steps_.queue_images({p, q});
  links_.take();
  steps_.on_image_failed();
  EXPECT_EQ(links_.take(), (push_feed_steps_lines{"131 6 t:2:http://h/q.png"}));
  steps_.on_image_done();
  // The queue is already empty after the first call; this one and the failure after it check that
  // neither posts anything then.
  steps_.on_image_done();
  steps_.on_image_failed();
  EXPECT_TRUE(links_.take().empty());
}

TEST_F(PushFeedStepsTest, BannerStopTimeBoundaryAndRetries) {
  auto list = [](int64_t stop, const char* name) {
    auto l = std::make_unique<get_banner_resp>();
    banner_item b;
    b.name = name;
    b.stoped_at = stop;
    l->banners.push_back(b);
    return l;
  };
  const int64_t now = 1704067200;  // the manual clock's second
  steps_.request_banner_info();
  // A stop time equal to the current second still passes, one second earlier does not. An empty
  // list is dropped as well, so of the four lists only "now" and "negative" lead to a picture
  // request.
  steps_.on_banner_info(list(now, "now"));
  steps_.on_banner_info(list(now - 1, "past"));
  steps_.on_banner_info(std::make_unique<get_banner_resp>());
  steps_.on_banner_info(list(-1, "negative"));  // as unsigned: far future
  EXPECT_EQ(links_.take(),
            (push_feed_steps_lines{"132 0", "133 1 now", "133 1 negative"}));

  auto done = list(now, "b");
  done->banners[0].image_data = "IMG";
  steps_.on_banner_images(std::move(done));
  EXPECT_EQ(links_.take(), (push_feed_steps_lines{"banners b IMG"}));

  // Failed pictures start again from the banner list, and they have a retry count of their own:
  // using up these ten leaves the ten of retry_banner_info untouched.
  for (int i = 0; i < 11; ++i)
    steps_.retry_banner_image();
  EXPECT_EQ(links_.take().size(), 10u) << "ten list requests";
  for (int i = 0; i < 11; ++i)
    steps_.retry_banner_info();
  EXPECT_EQ(links_.take().size(), 10u);
  steps_.on_banner_info(list(now, "again"));
  EXPECT_EQ(steps_.banner_info_retries(), 0);
  steps_.retry_banner_info();
  // One line is the picture request for "again", the other the retry, which is allowed once more
  // because a received list set the count back to 0.
  EXPECT_EQ(links_.take().size(), 2u);
}

TEST_F(PushFeedStepsTest, LoadStartsTheFeedOnceTheFolderIsSet) {
  activities_store bare;
  links_.store_ptr = &bare;
  steps_.load_activities();
  EXPECT_TRUE(links_.take().empty()) << "no folder: nothing starts";
  // The flag must stay false when there is no folder; otherwise the later load would count as a
  // repeat and never start the feed.
  EXPECT_FALSE(steps_.loaded());

  links_.store_ptr = &store_;
  activity_notice n;
  n.type = "a";
  n.expired_at = "2024-06-01 00:00:00";
  n.img_url = "http://h/a.png";
  // The key joins type and id with two underscores; the load below reads it back as a:3.
  ASSERT_TRUE(store_.put("a__3", n));
  steps_.load_activities();
  // A stored type starts with both flags set, since the store alone can't tell whether the server
  // has more on either side.
  EXPECT_EQ(links_.take(),
            (push_feed_steps_lines{"131 6 a:3:http://h/a.png", "stored 1",
                                   "130 4 a:3-3on"}));
  EXPECT_TRUE(steps_.loaded());
  steps_.on_image_done();
  links_.take();
  steps_.load_activities();
  EXPECT_EQ(links_.take(),
            (push_feed_steps_lines{"131 6 a:3:http://h/a.png", "stored 1"}))
      << "the feed is asked for on the first load only";
}

// The client's database folder (SetSyncDBPath) reaches the notices store,
// which the feed's load step needs.
TEST(ActivitiesFolderLinkTest, TheDatabaseFolderReachesTheStore) {
  activities_store* store = activities_store::GetInstance();
  // The store is a single shared instance, so its folder is emptied before the checks and again
  // after them, to keep other tests from seeing this one's folder.
  store->set_folder(u"");
  EXPECT_FALSE(store->has_folder());
  engine_test::neutral_plexa_links_beyond_dispatcher<dispatcher_plexa_links>
      links;
  links.activity_set_folder(
      platform::utf8_to_utf16(fresh_test_folder().string()));
  EXPECT_TRUE(store->has_folder());
  EXPECT_TRUE(store->open());
  store->set_folder(u"");
}

}  // namespace
}  // namespace engine

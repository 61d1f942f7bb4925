// A receiver of the feed's, the pictures' and the banners' outcomes that
// writes each one as a line of text (called on the sync thread, read by the
// test after the sync thread was flushed or a bounded wait).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/push/push_feed_results.h"
#include "tests/kit/eventually.h"

namespace engine {
namespace feed_test {

// Each callback builds its text without the lock and takes lock_ only to append it. The mutex
// covers the lines and the kept pages, and the condition variable wakes a waiting test.
class recording_feed_results : public push_feed_results {
 public:
  void on_activities(std::unique_ptr<activities_resp_info> page,
                     std::unique_ptr<last_req_params> asked) override {
    // Flags print as 0 or 1. A page with one notice, fetched as older than id 5 of type `a`, reads
    // "activities code=0 new=1 old=0 asked=a/5/old a:2:title".
    std::string line = "activities code=" + std::to_string(page->code) +
                       " new=" + std::to_string(page->have_new) +
                       " old=" + std::to_string(page->have_old) +
                       " asked=" + (asked->has_type ? asked->type : "-") + "/" +
                       std::to_string(asked->id) +
                       (asked->is_new ? "/new" : "/old");
    for (const auto& [type, notices] : page->notifications) {
      for (const auto& [id, n] : notices)
        line += " " + type + ":" + std::to_string(id) + ":" + n.title;
    }
    // Page and line are stored under one hold of the lock, so whoever sees the line finds the page
    // kept too. add() would take the same mutex again, which a std::mutex does not allow.
    std::lock_guard<std::mutex> g(lock_);
    pages_.push_back(std::move(page));
    add_locked(std::move(line));
  }
  void retry_activities() override { add("retry_activities"); }
  void on_image_done() override { add("image_done"); }
  void on_image_failed() override { add("image_failed"); }
  void on_banner_info(std::unique_ptr<get_banner_resp> list) override {
    std::string line = "banner_info " + std::to_string(list->banners.size());
    for (const banner_item& b : list->banners) {
      line.append(" ").append(std::to_string(b.id)).append("/").append(b.name);
      line.append("/").append(std::to_string(b.stoped_at));
      line.append("/").append(b.image_url).append("/").append(b.image_format);
    }
    add(std::move(line));
  }
  void retry_banner_info() override { add("retry_banner_info"); }
  void on_banner_images(std::unique_ptr<get_banner_resp> list) override {
    // Needs a list with at least one banner, and writes only the first.
    add("banner_images " + list->banners.front().name + " " +
        list->banners.front().image_data);
  }
  void retry_banner_image() override { add("retry_banner_image"); }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(lock_);
    // Returns a copy, so the test can go through it while further lines arrive.
    return lines_;
  }
  bool wait_lines(size_t n, int timeout_ms = test_kit::kWaitMs) {
    std::unique_lock<std::mutex> g(lock_);
    // Waits for a total, not for n more: lines that are already there count, and the call returns
    // at once if there are enough. False means that the time ran out first.
    return arrived_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                             [&] { return lines_.size() >= n; });
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    // wait_lines counts from zero again after this.
    lines_.clear();
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> g(lock_);
    add_locked(std::move(line));
  }
  // The caller must hold lock_.
  void add_locked(std::string line) {
    lines_.push_back(std::move(line));
    arrived_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;                            // guarded
  std::vector<std::unique_ptr<activities_resp_info>> pages_;  // guarded
};

}  // namespace feed_test
}  // namespace engine

// The ground of the client-notice tests: a dispatcher raising its events
// through a real engine object to a recording sink, over a real journal and
// real engine databases in a fresh folder, with links that record what it
// hands the other parts and answer like them. Each locale text reads "<id>".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/dll_factory/locale_resources.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/database/database_sync.h"
#include "engine/database/file_journal_entry.h"
#include "engine/push/push_feed_records.h"
#include "engine/dispatcher/dispatcher_test_util.h"
#include "engine/dispatcher/operation_item.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/facade/test/recording_sink.h"
#include "engine/test/frame_env.h"
#include "engine/web/public_link_handlers.h"
#include "interfaces/plexa_banners.h"
#include "platform/base/at_exit.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace notice_test {

inline std::string u8(const std::u16string& s) {
  return platform::utf16_to_utf8(s);
}

// Answers come from plain fields that a test sets beforehand, and the records grow in call order.
// Text requests of several kinds share one list, so a test can check their order against each
// other, while icon states, link requests and item roots have lists of their own.
class notice_links : public dispatcher_test::recording_links {
 public:
  // --- Answers ---
  std::optional<server_path> listed_folder;
  // Paths selective sync keeps off the disk.
  std::set<std::u16string> excluded;
  // Sizes of the queued uploads.
  std::vector<uint64_t> queued_uploads;

  // --- Records ---
  std::vector<std::string> requests;
  // Holds one inner list per call, so one batch of two states can be told from two batches of one,
  // and an empty batch still leaves an entry.
  std::vector<std::vector<std::pair<server_path, uint8_t>>> icon_batches;
  std::vector<std::pair<server_path, uint8_t>> icon_states;
  std::vector<std::unique_ptr<public_link_open_request>> link_requests;
  // The record each operation item was made against.
  std::vector<std::string> item_roots;

  // Compares the whole path: with "/a" in the set, "/a/b" is not excluded unless it is listed too.
  // The second argument plays no part.
  bool excluded_by_selective_sync(const server_path& path, bool) override {
    return excluded.count(path.str()) != 0;
  }
  void queue_icon_state(const server_path& path, uint8_t state) override {
    icon_states.emplace_back(path, state);
  }
  void queue_icon_states(
      const std::vector<std::pair<server_path, uint8_t>>& states) override {
    icon_batches.push_back(states);
  }
  // An unset listed_folder stands for having no root: the call returns false and leaves *out as it
  // was.
  bool get_root(server_path* out) override {
    if (!listed_folder)
      return false;
    *out = *listed_folder;
    return true;
  }
  // Notes the pair as text, for example "/a/b in /a", with "-" when the root record has no path.
  // The item is reset before its fields are filled. Its size is the entry's local size, so a test
  // that gives its entries different sizes can recognise them in capturing_sink::item_lists.
  operation_item make_operation_item(const file_journal_entry& entry,
                                     const file_journal_entry& root) override {
    item_roots.push_back(u8(entry.path.str()) + " in " +
                         (root.path.empty() ? "-" : u8(root.path.str())));
    operation_item item = make_reset_operation_item();
    item.valid = 1;
    item.size = entry.local.size;
    return item;
  }
  bool entry_ignored_by_selective_sync(
      const server_path& path,
      const std::vector<std::u16string>& list) override {
    // Looks at the start of the path and at the list passed in, not at the excluded set: "/a"
    // matches "/a/b" but not "/b/a". With an empty list nothing is ignored.
    for (const std::u16string& folder : list)
      if (path.str().rfind(folder, 0) == 0)
        return true;
    return false;
  }
  void post_public_link(
      std::unique_ptr<public_link_open_request> request) override {
    // Takes the request over, so a test can still inspect it after the dispatcher's call has
    // returned.
    link_requests.push_back(std::move(request));
  }
  void post_captcha_fetch(std::string address, int32_t code) override {
    requests.push_back("123 " + address + " " + std::to_string(code));
  }
  void store_space(int64_t used, int64_t total) override {
    requests.push_back("pref used " + std::to_string(used) + " max " +
                       std::to_string(total));
  }
  void set_upload_free_space(uint64_t bytes) override {
    requests.push_back("upload free " + std::to_string(bytes));
  }
  // The limit is inclusive: with queued sizes 5, 10 and 20 and a size of 10, the count is 2 and
  // the total 30. Both results are zeroed first, so an empty queue gives 0 and 0, still with a
  // true return.
  bool count_uploads_at_least(uint64_t size,
                              uint64_t* count,
                              uint64_t* total) override {
    *count = 0;
    *total = 0;
    for (uint64_t s : queued_uploads)
      if (s >= size) {
        ++*count;
        *total += s;
      }
    return true;
  }
  void clear_verify_busy() override { requests.push_back("busy cleared"); }
  void post_release_verify_handler() override { requests.push_back("138"); }
  bool server_to_local_path(const std::u16string& server_path,
                            std::u16string* out) override {
    // A path that starts with "/nolocal" plays the one without a local counterpart, and *out stays
    // untouched. Others are mapped by text alone: "/a/b.txt" becomes "/home/u/sync/a/b.txt",
    // whether or not it exists.
    if (server_path.rfind(u"/nolocal", 0) == 0)
      return false;
    *out = u"/home/u/sync" + server_path;
    return true;
  }
};

// Keeps what the two list events carried, which live only during the call.
class capturing_sink : public engine_test::recording_sink {
 public:
  // The sizes are copied before the base class gets the event. A null list is noted as an empty
  // one, so the call still shows in item_lists.
  HRESULT OnOperationItems(operation_item_list* items, int32_t flag) override {
    std::vector<int64_t> sizes;
    for (uint32_t i = 0; items && i < items->count; ++i)
      sizes.push_back(items->items[i].size);
    item_lists.push_back(sizes);
    return recording_sink::OnOperationItems(items, flag);
  }
  // Keeps the banners' ids in list order; as with the operation items, a null list counts as one
  // empty entry.
  HRESULT OnGetBannerInfo(banner_list* banners) override {
    std::vector<int64_t> firsts;
    for (uint32_t i = 0; banners && i < banners->count; ++i)
      firsts.push_back(banners->entries[i].id);
    banner_lists.push_back(firsts);
    return recording_sink::OnGetBannerInfo(banners);
  }
  std::vector<std::vector<int64_t>> item_lists;
  std::vector<std::vector<int64_t>> banner_lists;
};

class NoticeFixture : public ::testing::Test {
 protected:
  // The order matters: the strings file is written before the locale module loads it, and the
  // journal and sync database are opened in the same folder before the dispatcher is wired up. The
  // sink joins the engine object before the dispatcher is given that object, so the first event
  // raised through it is already recorded.
  NoticeFixture() {
    namespace fs = std::filesystem;
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "locales");
    std::ofstream strings(dir_ / "locales" / "en-US.strings");
    for (int id : {10079, 10083, 10084, 10085, 10086, 10823})
      strings << id << "=<" << id << ">\n";
    // Closing flushes the strings to disk; without it the loader below could read an empty or
    // partial file.
    strings.close();
    EXPECT_TRUE(
        dll_factory::locale_resources::GetInstance()->LoadLocaleModuleFrom(
            dir_.string() + "/", 2));
    const std::u16string config = platform::utf8_to_utf16(dir_.string());
    EXPECT_TRUE(comp_tree::GetInstance()->open(config));
    EXPECT_TRUE(DatabaseSync::GetInstance()->open_sync_db(config));
    plexa_ = new CPlexa();
    sink_ = new capturing_sink();
    EXPECT_EQ(plexa_->AddEventSink(sink_.get()), S_OK);
    d_ = sync_dispatcher::GetInstance();
    d_->set_links(&links_);
    d_->set_facade(plexa_.get());
  }
  // The dispatcher lets go of the links and the engine object first, because it was handed plain
  // pointers to both and they end with the fixture. The sink is removed while the engine object is
  // still alive.
  ~NoticeFixture() override {
    d_->set_links(nullptr);
    d_->set_facade(nullptr);
    plexa_->RemoveEventSink(sink_.get());
    // From here on d_ is not used any more: the dispatcher was obtained while this list was in
    // place.
    exits_.reset();
    plexa_->Uninitialize();
    plexa_.reset();
    dll_factory::locale_resources::Destroy();
  }
  // The events since the last call.
  std::vector<std::string> fresh() {
    // taken_ counts the events already handed out: if 3 were taken and the sink now holds 5, the
    // last 2 are returned and taken_ becomes 5. This relies on the sink's list only growing.
    const auto ev = sink_->events();
    std::vector<std::string> out(ev.begin() + taken_, ev.end());
    taken_ = ev.size();
    return out;
  }
  // Writes a journal record of `path`.
  file_journal_entry put(const std::u16string& path,
                         uint8_t local_state,
                         uint8_t local_dir,
                         int64_t local_ns = 0) {
    // Fields without a parameter here keep their defaults. The record goes into the real journal,
    // and the returned copy lets a test adjust it or compare against it.
    file_journal_entry e;
    e.path = server_path(path);
    e.local.state = local_state;
    e.local.dir = local_dir;
    e.local.ns = local_ns;
    EXPECT_TRUE(comp_tree::GetInstance()->put_entry(e));
    return e;
  }
  file_journal_entry get(const std::u16string& path) {
    file_journal_entry e;
    // A missing record fails the test but does not stop it; the caller then gets whatever the
    // lookup left in the entry.
    EXPECT_TRUE(comp_tree::GetInstance()->get_entry(server_path(path), &e));
    return e;
  }

  engine_test::frame_env env_;
  // Built in place with the members, so it exists before the constructor body asks for the first
  // singleton. It is optional so that the destructor can end it ahead of the other members.
  std::optional<platform::at_exit_list> exits_{std::in_place};
  std::filesystem::path dir_;
  notice_links links_;
  platform::com_ptr<CPlexa> plexa_;
  platform::com_ptr<capturing_sink> sink_;
  sync_dispatcher* d_ = nullptr;
  size_t taken_ = 0;
};

}  // namespace notice_test

}  // namespace engine

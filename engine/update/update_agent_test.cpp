// The update agent on the engine's real sync thread, on the manual clock,
// over recording links; its deletion thread on a thread of its own.
#include "engine/update/update_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <set>

#include "engine/core/worker_threads.h"
#include "engine/protocol/sync_wire.h"
#include "engine/test/frame_env.h"
#include "platform/base/at_exit.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

class closure_task : public WaitableTask {
 public:
  explicit closure_task(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

struct sent_range {
  uint64_t folder;
  uint32_t from, to;
  bool operator==(const sent_range&) const = default;
};

class recording_update_links : public update_agent_links {
 public:
  bool send_update(const std::string& login_text,
                   const std::vector<update_request_item>& items) override {
    std::vector<sent_range> r;
    for (const auto& i : items)
      r.push_back({i.folder_id, i.from_version, i.to_version});
    sent.push_back(r);
    texts_sent.push_back(login_text);
    if (on_send)
      on_send();
    return true;
  }
  void cancel_update() override { ++cancels; }
  bool is_update_folder_skipped(uint64_t id) override {
    return skipped.count(id) != 0;
  }
  void apply_update_result(update_agent*,
                           const uint64_t* second,
                           const std::vector<std::string>& texts,
                           update_folder_map& folders) override {
    handed.push_back(folders);
    handed_second.push_back(*second);
    handed_texts.push_back(texts);
  }
  void on_update_failed(int32_t code) override { failures.push_back(code); }

  std::set<uint64_t> skipped;
  std::vector<std::vector<sent_range>> sent;
  std::vector<std::string> texts_sent;
  std::vector<update_folder_map> handed;
  std::vector<uint64_t> handed_second;
  std::vector<std::vector<std::string>> handed_texts;
  std::vector<int32_t> failures;
  int cancels = 0;
  std::function<void()> on_send;
};

update_change change(uint8_t op) {
  update_change c;
  c.first_flag = op;
  return c;
}

// A folder of a reply with entries named by their operation bytes.
void add_folder(cmd_plexa_update_resp* r,
                uint64_t id,
                uint32_t reached,
                uint32_t latest,
                std::map<std::u16string, uint8_t> entries) {
  update_namespace& ns = r->namespaces[id];
  ns.first_number = reached;
  ns.second_number = latest;
  for (const auto& [name, op] : entries)
    ns.changes[name] = change(op);
  r->total_changes += entries.size();
}

// A page of one folder as the cloud sends it, decoded: its changes (named,
// with their operation bytes) are left unread until the agent reads them.
std::unique_ptr<cmd_plexa_update_resp> decoded_page(
    uint64_t id,
    uint32_t reached,
    uint32_t latest,
    const std::vector<std::pair<std::string, uint8_t>>& entries) {
  wire_out out;
  out.u16(0);
  out.u64(0);
  out.u64(0);
  out.u32(0);  // no texts
  out.u32(1);  // one folder
  out.u64(id);
  out.u32(reached);
  out.u32(latest);
  out.u8(0);
  out.u32(static_cast<uint32_t>(entries.size()));
  for (const auto& [name, op] : entries) {
    out.u8(op);
    out.u8(0);
    out.str(name);
    out.str("g");
    out.u64(4);
    out.u8(0);
    out.u64(0);
    out.str("id");
  }
  auto r = std::make_unique<cmd_plexa_update_resp>();
  r->decode_body(out.bytes.data(), static_cast<uint32_t>(out.bytes.size()));
  return r;
}

std::unique_ptr<cmd_plexa_update_resp> refusal(uint16_t code) {
  auto r = std::make_unique<cmd_plexa_update_resp>();
  const char body[2] = {static_cast<char>(code >> 8),
                        static_cast<char>(code & 0xFF)};
  r->decode_body(body, 2);
  EXPECT_EQ(r->status(), code);
  return r;
}

update_request_item item(uint64_t folder, uint32_t from) {
  update_request_item i;
  i.folder_id = folder;
  i.from_version = from;
  return i;
}

std::vector<std::u16string> names(const update_folder_record& r) {
  std::vector<std::u16string> out;
  for (const auto& [name, e] : r.entry_map)
    out.push_back(name);
  return out;
}

class UpdateAgentTest : public ::testing::Test {
 protected:
  UpdateAgentTest() {
    agent_ = update_agent::GetInstance();
    agent_->set_links(&links_);
    EXPECT_TRUE(start_engine_threads());
  }
  ~UpdateAgentTest() override {
    on_sync([this] { agent_->Stop(); });
    stop_engine_threads();
    agent_->set_links(nullptr);
    exits_.reset();
  }
  void on_sync(std::function<void()> fn) {
    sync_thread::RunWaitableTask(FROM_HERE,
                                 std::make_unique<closure_task>(std::move(fn)));
  }
  void advance(uint64_t ms) {
    env_.clock().advance(ms);
    on_sync([] {});
    on_sync([] {});
  }
  void start(std::vector<update_request_item> items) {
    on_sync([&] { agent_->Start("LT", items); });
  }
  void reply(cmd_plexa_update_resp& r) {
    on_sync([&] { agent_->OnUpdateResult(r); });
  }
  void fail(int32_t kind, cmd_plexa_update_resp* r) {
    on_sync([&] { agent_->OnUpdateFailed(kind, r); });
  }

  engine_test::frame_env env_;
  std::optional<platform::at_exit_list> exits_{std::in_place};
  recording_update_links links_;
  update_agent* agent_ = nullptr;
};

TEST_F(UpdateAgentTest, OnePageIsHandedOverAtOnceDeletedEntriesAndAll) {
  start({item(0, 0), item(7, 3)});
  EXPECT_EQ(
      links_.sent,
      (std::vector<std::vector<sent_range>>{{{0, 0, 10000}, {7, 3, 10003}}}));
  EXPECT_EQ(links_.texts_sent, std::vector<std::string>{"LT"});
  start({item(9, 0)});  // ignored while running
  EXPECT_EQ(links_.sent.size(), 1u);

  cmd_plexa_update_resp r;
  r.second_value = 44;
  r.texts = {"t1"};
  add_folder(&r, 0, 5, 5, {{u"a", 2}, {u"b", 1}});
  add_folder(&r, 7, 9, 9, {{u"c", 1}});
  links_.skipped = {7};
  reply(r);
  ASSERT_EQ(links_.handed.size(), 1u);
  EXPECT_EQ(links_.handed_second[0], 44u);
  EXPECT_EQ(links_.handed_texts[0], std::vector<std::string>{"t1"});
  const update_folder_map& got = links_.handed[0];
  ASSERT_EQ(got.size(), 1u) << "a skipped folder is not handed over";
  EXPECT_EQ(names(got.at(0)), (std::vector<std::u16string>{u"a", u"b"}));
  on_sync([this] {
    EXPECT_FALSE(agent_->running);
    EXPECT_TRUE(agent_->folders.empty());
  });
}

TEST_F(UpdateAgentTest, TwoPagesThenPruneThenHandOverWhenThePassEnds) {
  start({item(0, 0), item(5, 100), item(6, 200)});
  cmd_plexa_update_resp page1;
  add_folder(&page1, 0, 10000, 10000, {{u"a", 2}, {u"b", 1}});
  add_folder(&page1, 5, 10100, 20000, {{u"c", 2}});
  links_.skipped = {9};
  add_folder(&page1, 9, 1, 2, {{u"x", 1}});
  reply(page1);
  ASSERT_EQ(links_.sent.size(), 2u);
  // Folder 0 complete and 5 not: each asked from its reached version; 6,
  // absent from the page, keeps its range.
  EXPECT_EQ(links_.sent[1],
            (std::vector<sent_range>{
                {0, 10000, 20000}, {5, 10100, 20100}, {6, 200, 10200}}));
  EXPECT_TRUE(links_.handed.empty());

  cmd_plexa_update_resp page2;
  add_folder(&page2, 5, 20000, 20000, {{u"c", 1}, {u"d", 2}, {u"e", 2}});
  // The deletion thread's pass is the only user of the map while busy:
  // results that arrive meanwhile are ignored.
  on_sync([&] {
    agent_->deletion_thread.rest = [] {};
    agent_->OnUpdateResult(page2);
    EXPECT_TRUE(agent_->prune_poll_timer.is_running());
  });
  // The pass's end reaches the sync thread as a task of its own: the
  // hand-over follows it with the clock standing still, not at the 2000 ms
  // poll.
  ASSERT_TRUE(test_kit::eventually([&] {
    size_t handed = 0;
    on_sync([&] { handed = links_.handed.size(); });
    return handed != 0;
  }));
  ASSERT_EQ(links_.handed.size(), 1u);
  advance(2000);
  ASSERT_EQ(links_.handed.size(), 1u) << "the poll hands nothing over again";
  const update_folder_map& got = links_.handed[0];
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(names(got.at(0)), std::vector<std::u16string>{u"b"});
  // Page 2's "c" replaced page 1's deleted one and stays.
  EXPECT_EQ(names(got.at(5)), std::vector<std::u16string>{u"c"});
  EXPECT_EQ(got.at(5).reached_version, 20000u);
  on_sync([this] {
    EXPECT_FALSE(agent_->running);
    EXPECT_FALSE(agent_->prune_poll_timer.is_running());
  });
}

// The next page is asked for before the page in hand is read and merged
// (its range follows from the page's numbers alone, which the decode has
// taken); the pages keep their order.
TEST_F(UpdateAgentTest, TheNextPageIsAskedBeforeThisOneIsReadAndMerged) {
  start({item(3, 5)});
  std::unique_ptr<cmd_plexa_update_resp> page1 =
      decoded_page(3, 10005, 20000, {{"a", 1}, {"b", 2}});
  std::optional<size_t> merged_at_send;
  std::optional<bool> unread_at_send;
  links_.on_send = [&] {
    merged_at_send = agent_->folders.size();
    const auto ns = page1->namespaces.find(3);
    unread_at_send = ns != page1->namespaces.end() &&
                     ns->second.changes.empty() && !ns->second.unread.empty();
  };
  on_sync([&] { agent_->OnUpdateResult(*page1); });
  ASSERT_EQ(links_.sent.size(), 2u);
  EXPECT_EQ(links_.sent[1], (std::vector<sent_range>{{3, 10005, 20005}}));
  EXPECT_EQ(merged_at_send, 0u) << "asked before the merge";
  EXPECT_EQ(unread_at_send, true) << "asked before the page's changes are read";
  links_.on_send = nullptr;
  on_sync([this] {
    ASSERT_EQ(agent_->folders.size(), 1u);
    EXPECT_EQ(names(agent_->folders.at(3)),
              (std::vector<std::u16string>{u"/a", u"/b"}));
    EXPECT_EQ(agent_->entries_received, 2u);
  });

  std::unique_ptr<cmd_plexa_update_resp> page2 =
      decoded_page(3, 20000, 20000, {{"/B", 1}, {"c", 1}});
  reply(*page2);
  EXPECT_EQ(links_.sent.size(), 2u) << "the last page asks for nothing";
  ASSERT_EQ(links_.handed.size(), 1u);
  const update_folder_record& got = links_.handed[0].at(3);
  EXPECT_EQ(names(got), (std::vector<std::u16string>{u"/a", u"/b", u"/c"}));
  EXPECT_EQ(got.entry_map.at(u"/b").first_flag, 1)
      << "the later page's entry of a name stays";
  EXPECT_EQ(got.entry_map.at(u"/b").name, u"/B");
  EXPECT_EQ(got.reached_version, 20000u);

  // A page complete on its own (the first) is read before it is handed over.
  start({item(4, 0)});
  reply(*decoded_page(4, 7, 7, {{"d", 1}}));
  ASSERT_EQ(links_.handed.size(), 2u);
  EXPECT_EQ(names(links_.handed[1].at(4)), (std::vector<std::u16string>{u"/d"}));
}

TEST_F(UpdateAgentTest, APassThatEndsAfterAStopHandsNothingOver) {
  start({item(0, 0)});
  cmd_plexa_update_resp page1, page2;
  add_folder(&page1, 0, 10000, 20000, {{u"a", 1}});
  reply(page1);
  std::map<std::u16string, uint8_t> many;
  for (int i = 0; i < 10001; ++i)  // the pass rests once, after 10000
    many[std::u16string(1, char16_t(0x4E00 + i))] = 1;
  add_folder(&page2, 0, 20000, 20000, many);
  std::atomic<bool> resting{false};
  on_sync([&] {
    // The pass holds at its rest until the stop is asked, then ends (and
    // posts its end) while the stop waits for it.
    agent_->deletion_thread.rest = [&] {
      resting = true;
      while (!agent_->deletion_thread.stop_requested)
        std::this_thread::yield();
    };
    agent_->OnUpdateResult(page2);
  });
  ASSERT_TRUE(test_kit::eventually([&] { return resting.load(); }));
  on_sync([this] { agent_->Stop(); });
  on_sync([] {});  // the posted end has run by now
  advance(2000);
  EXPECT_TRUE(links_.handed.empty())
      << "a stopped update's pass hands no (emptied) map over";
  on_sync([this] {
    agent_->deletion_thread.rest = nullptr;
    EXPECT_FALSE(agent_->running);
  });
  start({item(5, 1)});
  EXPECT_EQ(links_.sent.size(), 3u) << "idle again";
}

TEST_F(UpdateAgentTest, MultiPageUpdateOfKnownFoldersIsNotPruned) {
  start({item(5, 100)});
  cmd_plexa_update_resp p1, p2;
  add_folder(&p1, 5, 200, 300, {{u"a", 2}});
  add_folder(&p2, 5, 300, 300, {{u"b", 2}});
  reply(p1);
  reply(p2);
  ASSERT_EQ(links_.handed.size(), 1u);
  EXPECT_EQ(names(links_.handed[0].at(5)),
            (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(UpdateAgentTest, RetriesGrowBy30sUpTo300sAndAReplyResetsThem) {
  start({item(5, 1)});
  // Waits in turn: 30, 60, 90, then a page, then 30 again; later capped.
  const uint32_t waits[] = {30000, 60000, 90000};
  size_t sent = 1;
  for (uint32_t wait : waits) {
    fail(13, nullptr);
    advance(wait - 1);
    EXPECT_EQ(links_.sent.size(), sent) << wait;
    advance(1);
    EXPECT_EQ(links_.sent.size(), ++sent) << wait;
  }
  cmd_plexa_update_resp page;
  add_folder(&page, 5, 10, 20, {});
  reply(page);
  ++sent;
  fail(21, nullptr);
  advance(29999);
  EXPECT_EQ(links_.sent.size(), sent);
  advance(1);
  EXPECT_EQ(links_.sent.size(), ++sent);
  on_sync([this] { agent_->retry_delay_ms = 290000; });
  fail(13, nullptr);
  advance(290000);
  on_sync([this] { EXPECT_EQ(agent_->retry_delay_ms, 300000u); });
  fail(13, nullptr);
  advance(300000);
  on_sync([this] { EXPECT_EQ(agent_->retry_delay_ms, 300000u); });
  EXPECT_TRUE(links_.failures.empty());
}

TEST_F(UpdateAgentTest, AbandonCodesEndTheUpdateOthersRetry) {
  const struct {
    uint16_t code;
    bool abandoned;
  } cases[] = {{10223, true}, {10211, true},  {14112, true},
               {10401, true}, {10213, false}, {14106, false}};
  for (const auto& c : cases) {
    links_.sent.clear();
    links_.failures.clear();
    start({item(5, 1)});
    auto r = refusal(c.code);
    fail(23, r.get());
    bool retry_armed = false;
    on_sync([&] { retry_armed = agent_->retry_timer.is_running(); });
    if (c.abandoned) {
      EXPECT_EQ(links_.failures, std::vector<int32_t>{c.code});
      EXPECT_FALSE(retry_armed) << c.code;
    } else {
      EXPECT_TRUE(links_.failures.empty()) << c.code;
      EXPECT_TRUE(retry_armed) << c.code;
      on_sync([this] { agent_->Stop(); });
    }
  }
}

TEST_F(UpdateAgentTest, StopCancelsAndForgetsEverything) {
  start({item(5, 1)});
  fail(13, nullptr);
  on_sync([this] { agent_->Stop(); });
  EXPECT_EQ(links_.cancels, 1);
  advance(30000);
  EXPECT_EQ(links_.sent.size(), 1u) << "a stopped retry never runs";
  start({item(5, 1)});
  EXPECT_EQ(links_.sent.size(), 2u) << "idle again";
}

// --- The deletion thread on its own ---

class DeletionThreadTest : public ::testing::Test {
 protected:
  DeletionThreadTest() { agent_ = update_agent::GetInstance(); }
  ~DeletionThreadTest() override { exits_.reset(); }

  // Runs one pass as the agent starts it (busy set first) and waits for
  // the pass to clear the flag.
  void pass() {
    agent_->busy = true;
    agent_->deletion_thread.Start();
    ASSERT_TRUE(test_kit::eventually([this] { return !agent_->is_busy(); }));
    agent_->deletion_thread.Stop();  // joins the ended thread
  }

  std::optional<platform::at_exit_list> exits_{std::in_place};
  update_agent* agent_ = nullptr;
};

TEST_F(DeletionThreadTest, PrunesDeletedEntriesKeepsFoldersAndRests) {
  update_folder_map& f = agent_->folders;
  f[1].entry_map = {{u"a", change(1)}, {u"b", change(2)}, {u"c", change(0)}};
  f[2].entry_map = {{u"x", change(2)}, {u"y", change(2)}};
  f[3] = {};
  auto& big = f[4].entry_map;
  for (int i = 0; i < 24995; ++i)  // 25000 entries in all
    big[std::u16string(u"n") + std::u16string(1, char16_t(0x4E00 + i))] =
        change(i % 2 ? 2 : 1);
  int rests = 0;
  agent_->deletion_thread.rest = [&rests] { ++rests; };
  pass();
  EXPECT_EQ(rests, 2) << "after the 10000th and the 20000th visit";
  EXPECT_FALSE(agent_->is_busy());
  EXPECT_EQ(names(f.at(1)), (std::vector<std::u16string>{u"a", u"c"}));
  ASSERT_EQ(f.count(2), 1u);
  EXPECT_TRUE(f.at(2).entry_map.empty());
  EXPECT_EQ(f.at(4).entry_map.size(), 12498u);
  f.clear();
}

TEST_F(DeletionThreadTest, StopMidPassLeavesTheRestUntouched) {
  auto& entries = agent_->folders[1].entry_map;
  for (int i = 0; i < 15000; ++i)
    entries[std::u16string(1, char16_t(0x4E00 + i))] = change(2);
  // A stop that lands at the first rest is seen before the next entry: the
  // 10001 entries visited by then are gone, the other 4999 untouched, and
  // the busy flag cleared.
  agent_->deletion_thread.rest = [this] {
    agent_->deletion_thread.stop_requested = true;
  };
  pass();
  EXPECT_EQ(entries.size(), 4999u);
  EXPECT_EQ(entries.begin()->first,
            std::u16string(1, char16_t(0x4E00 + 10001)));
  EXPECT_FALSE(agent_->is_busy());
  agent_->folders.clear();
}

}  // namespace

}  // namespace engine

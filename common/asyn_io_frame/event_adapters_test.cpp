/*
 * Calls the sink adapters directly, with no frame or host, and compares what reaches one listener
 * with a list of expected lines. The recorder implements three listener interfaces and turns each
 * call into a short text, so a single vector shows both the values and their order. The same test
 * follows the module lock count and the live count from creation to the last release. A death test
 * covers binding a null listener.
 */
#include "common/asyn_io_frame/event_adapters.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/com_utility/com_string.h"
#include "platform/com/module_lock.h"

namespace frame_client {

namespace {

// Through timeout_handler it also owns a timer sink of its own, apart from the one the test
// creates.
struct recorder : setting_events, file_io_system_events, timeout_handler {
  std::vector<std::string> seen;
  void on_int64_changed(const std::string& s,
                        const std::string& k,
                        int64_t o,
                        int64_t n) override {
    seen.push_back("64 " + s + " " + k + " " + std::to_string(o) + " " +
                   std::to_string(n));
  }
  void on_bool_changed(const std::string& s,
                       const std::string& k,
                       bool o,
                       bool n) override {
    seen.push_back("bool " + s + " " + k + " " + std::to_string(o) + " " +
                   std::to_string(n));
  }
  void on_string_changed(const std::string& s,
                         const std::string& k,
                         const std::string& o,
                         const std::string& n) override {
    seen.push_back("str " + s + " " + k + " " + o + " " + n);
  }
  void on_ranges_written(const file_ranges& r) override { note("w", r, 0); }
  void on_ranges_ready(const file_ranges& r) override { note("r", r, 0); }
  void on_ranges_failed(const file_ranges& r, int32_t code) override {
    note("f", r, code);
  }
  void on_file_event(uint32_t h, int32_t code) override {
    seen.push_back("e " + std::to_string(h) + " " + std::to_string(code));
  }
  HRESULT on_timer(uintptr_t id) override {
    seen.push_back("t " + std::to_string(id));
    return S_OK;
  }
  // Writes a tag, then each handle with its ranges as position+length, then the code. A handle
  // without ranges leaves just its number and a colon.
  void note(const char* what, const file_ranges& r, int32_t code) {
    std::string text = what;
    for (const auto& [handle, q] : r) {
      text += " " + std::to_string(handle) + ":";
      for (const auto& range : q.ranges())
        text += std::to_string(range.position) + "+" +
                std::to_string(range.length) + ",";
    }
    seen.push_back(text + " " + std::to_string(code));
  }
};

TEST(EventAdapters, ForwardEveryCallToTheListener) {
  recorder listener;
  // Read after the recorder is built, because the timer sink inside it already holds a module lock
  // and would otherwise spoil the count.
  const long locks_before = platform::module_lock_count();
  CSettingEvents* settings = nullptr;
  CFileIoSystemEvents* files = nullptr;
  CAsynTimerEvents* timers = nullptr;
  ASSERT_EQ(CSettingEvents::Create(&settings), S_OK);
  ASSERT_EQ(CFileIoSystemEvents::Create(&files), S_OK);
  ASSERT_EQ(CAsynTimerEvents::Create(&timers), S_OK);
  EXPECT_EQ(CSettingEvents::Create(nullptr), E_POINTER);
  // Three adapters were made, and the refused null call added nothing.
  EXPECT_EQ(platform::module_lock_count(), locks_before + 3);
  EXPECT_EQ(CSettingEvents::live_count(), 1);
  settings->bind(&listener);
  files->bind(&listener);
  timers->bind(&listener);

  const com_str env("env"), k("k"), empty, ab("ab");
  settings->OnInt64Changed(env.length, env.data, k.length, k.data, -1, 5);
  // The 7 shows that any nonzero integer becomes true: the line expected is "bool env k 0 1".
  settings->OnIntChanged(env.length, env.data, k.length, k.data, 0, 7);
  // An empty key and an empty old value leave nothing between the separators, hence the three
  // spaces in "str env   ab".
  settings->OnStringChanged(env.length, env.data, empty.length, empty.data,
                            empty.length, empty.data, ab.length, ab.data);
  timers->OnTimer(9);
  // The first two ranges touch at 10 and come back as 0+15; the third stays apart.
  const file_io_range ranges[] = {{0, 10}, {10, 5}, {100, 1}};
  // Handle 2 has no ranges and a null pointer, which is allowed because the count is 0. It must
  // still appear in the result, as "2:".
  const file_io_event_entry entries[] = {{1, 3, ranges}, {2, 0, nullptr}};
  files->OnRangesWritten(2, entries);
  // A count of 1 passes the first entry alone, so handle 2 is absent from the "f" line.
  files->OnRangesFailed(1, entries, 33);
  files->OnFileEvent(4, -2);
  std::vector<std::string> expected = {
      "64 env k -1 5",        "bool env k 0 1",     "str env   ab", "t 9",
      "w 1:0+15,100+1, 2: 0", "f 1:0+15,100+1, 33", "e 4 -2",
  };
  // Comparing the whole vector also catches a call that is missing, repeated or out of order.
  EXPECT_EQ(listener.seen, expected);

  IUnknown* unknown = nullptr;
  // An adapter answers for its own sink interface and refuses that of another adapter.
  EXPECT_EQ(settings->QueryInterface(IAsynTimerEvents::iid,
                                     reinterpret_cast<void**>(&unknown)),
            E_NOINTERFACE);
  settings->Release();
  files->Release();
  timers->Release();
  // These were the last references, so the adapters are gone. The recorder's own sink is still
  // alive, but it was part of the starting count.
  EXPECT_EQ(platform::module_lock_count(), locks_before);
  EXPECT_EQ(CSettingEvents::live_count(), 0);
}

TEST(EventAdaptersDeathTest, ANullListenerIsAProgrammingError) {
  CAsynTimerEvents* timers = nullptr;
  ASSERT_EQ(CAsynTimerEvents::Create(&timers), S_OK);
  // The statement runs in a child process, so in this process the adapter stays unbound and still
  // has to be released below.
  EXPECT_DEATH(timers->bind(nullptr), "NULL != timer_events_ptr");
  timers->Release();
}

}  // namespace

}  // namespace frame_client

/*
 * Checks that one stored value reads back through each typed reader, then which writes to "env"
 * reach a sink and on which thread. The second test attaches a running fake frame, makes a series
 * of writes and ends with one to the key "marker". Notices are expected in the order of the
 * writes, so the marker's arrival means the earlier ones are in and the recorded notes and thread
 * ids can be compared. The sink is filled on the frame thread and read on the test thread, hence
 * its lock.
 */
#include "host/CSetting.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "host/test/fake_frame.h"
#include "platform/sync/event.h"

namespace host {

namespace {

using platform::com_ptr;

// Records every notice as "kind section key old new" and the thread it came
// on; `marker` is set when the notice for the key "marker" arrives.
class recording_sink : public platform::com_object_root<ISettingEvents> {
 public:
  HRESULT OnInt64Changed(uint32_t section_length,
                         const char* section,
                         uint32_t key_length,
                         const char* key,
                         int64_t old_value,
                         int64_t new_value) override {
    // Texts arrive as pointer and length, so the strings are built from the length and not from a
    // terminator.
    note("64", std::string(section, section_length),
         std::string(key, key_length), std::to_string(old_value),
         std::to_string(new_value));
    return S_OK;
  }
  HRESULT OnIntChanged(uint32_t section_length,
                       const char* section,
                       uint32_t key_length,
                       const char* key,
                       int32_t old_value,
                       int32_t new_value) override {
    note("32", std::string(section, section_length),
         std::string(key, key_length), std::to_string(old_value),
         std::to_string(new_value));
    return S_OK;
  }
  HRESULT OnStringChanged(uint32_t section_length,
                          const char* section,
                          uint32_t key_length,
                          const char* key,
                          uint32_t old_length,
                          const char* old_value,
                          uint32_t new_length,
                          const char* new_value) override {
    note("str", std::string(section, section_length),
         std::string(key, key_length), std::string(old_value, old_length),
         std::string(new_value, new_length));
    return S_OK;
  }
  std::vector<std::string> notes() {
    // Returns a copy made under the lock, so the caller can read it while the frame thread adds
    // more.
    std::lock_guard<std::mutex> g(lock_);
    return notes_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> g(lock_);
    return threads_;
  }
  platform::event marker{platform::event::manual_reset};

 private:
  void note(const char* kind,
            const std::string& s,
            const std::string& k,
            const std::string& o,
            const std::string& n) {
    {
      std::lock_guard<std::mutex> g(lock_);
      // The marker leaves a thread id but no note, so threads_ ends up one longer than notes_.
      if (k == "marker") {
        threads_.push_back(std::this_thread::get_id());
      } else {
        notes_.push_back(std::string(kind) + " " + s + " " + k + " " + o + " " +
                         n);
        threads_.push_back(std::this_thread::get_id());
      }
    }
    // Set only after the id is stored and the lock dropped, so a test woken by it finds the
    // marker's id already in threads_.
    if (k == "marker")
      marker.set();
  }
  std::mutex lock_;
  std::vector<std::string> notes_;
  std::vector<std::thread::id> threads_;
};

// The id of `frame`'s thread, read on that thread.
std::thread::id frame_thread_of(IAsynFrame* frame) {
  struct thread_probe : platform::com_object_root<IAsynMessageEvents> {
    HRESULT OnMessage(uint32_t, uintptr_t, uintptr_t) override {
      id = std::this_thread::get_id();
      return S_OK;
    }
    HRESULT OnMessageDiscarded(uint32_t, uintptr_t, uintptr_t) override {
      return S_OK;
    }
    std::thread::id id;
  };
  auto probe = platform::make_com_object<thread_probe>();
  // The id is read right after this, which relies on SendMessage returning only once OnMessage has
  // run on the frame's thread.
  EXPECT_EQ(frame->SendMessage(probe.get(), 0, 0, 0), S_OK);
  return probe->id;
}

std::string get_string(ISetting* s,
                       const std::string& sec,
                       const std::string& key,
                       HRESULT* hr) {
  // Stays in place when the setter is not called, which tells an absent key from a stored empty
  // string.
  std::string out = "<unset>";
  CStringSetter setter(out);
  *hr = setting_view::get_string(s, sec, key, &setter);
  return out;
}

TEST(CSettingTest, OneValueThroughEveryReader) {
  auto s = platform::make_com_object<CSetting>();
  HRESULT hr;
  ASSERT_EQ(setting_view::set_int(s.get(), "s", "k", 5), S_OK);
  // A start value that differs from the expected result, so an output left untouched fails the
  // check.
  int32_t flag = -7;
  EXPECT_EQ(setting_view::get_int(s.get(), "s", "k", &flag), S_OK);
  // The 32-bit reader gives 1 for the stored 5, while the 64-bit and text readers below give 5.
  EXPECT_EQ(flag, 1);
  int64_t number = -7;
  EXPECT_EQ(setting_view::get_int64(s.get(), "s", "k", &number), S_OK);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(get_string(s.get(), "s", "k", &hr), "5");
  ASSERT_EQ(setting_view::set_string(s.get(), "s", "k", "abc"), S_OK);
  EXPECT_EQ(setting_view::get_int64(s.get(), "s", "k", &number), S_OK);
  // Text that is not a number reads as 0 and still succeeds; the 0 also shows that the earlier 5
  // was replaced.
  EXPECT_EQ(number, 0);
  ASSERT_EQ(setting_view::set_int64(s.get(), "s", "k", -1), S_OK);
  // The text form shows the 64 bits as unsigned, so -1 becomes 2^64 - 1; reading it as a number
  // gives -1 again.
  EXPECT_EQ(get_string(s.get(), "s", "k", &hr), "18446744073709551615");
  EXPECT_EQ(setting_view::get_int64(s.get(), "s", "k", &number), S_OK);
  EXPECT_EQ(number, -1);
  // Absent keys: E_FAIL, outputs untouched, setter not called.
  number = 42;
  EXPECT_EQ(setting_view::get_int64(s.get(), "s", "absent", &number), E_FAIL);
  EXPECT_EQ(number, 42);
  EXPECT_EQ(get_string(s.get(), "s", "absent", &hr), "<unset>");
  EXPECT_EQ(hr, E_FAIL);
  // Section ab key c and section a key bc are different values.
  setting_view::set_string(s.get(), "ab", "c", "1");
  setting_view::set_string(s.get(), "a", "bc", "2");
  // Both pairs join to "abc". If the store used the joined text as its key, the second write would
  // replace the first and this would read "2".
  EXPECT_EQ(get_string(s.get(), "ab", "c", &hr), "1");
  EXPECT_EQ(get_string(s.get(), "a", "bc", &hr), "2");
}

TEST(CSettingTest, EnvChangesAreAnnouncedOnTheFrameThreadOnlyWhenTheyChange) {
  auto s = platform::make_com_object<CSetting>();
  auto sink = platform::make_com_object<recording_sink>();
  ASSERT_EQ(s->Advise(sink.get()), S_OK);
  // Before any frame: stored, never announced.
  setting_view::set_int64(s.get(), "env", "before", 9);
  auto frame = platform::make_com_object<fake_frame>();
  frame->start();
  s->attach_frame(frame.get());

  setting_view::set_int64(s.get(), "env", "n1", 7);  // created: old = new
  setting_view::set_int64(s.get(), "env", "n1", 7);  // same value: silent
  setting_view::set_int64(s.get(), "env", "n1", 8);  // changed
  setting_view::set_string(s.get(), "env", "t", "x");
  setting_view::set_string(s.get(), "env", "t", "x");   // silent
  setting_view::set_string(s.get(), "Env", "t", "y");   // other section: silent
  setting_view::set_string(s.get(), "env2", "t", "y");  // silent
  setting_view::set_string(s.get(), "env", "f", "5");
  // The 32-bit reading of "5" is 1: changed. Then "5" again: still 1 != 5,
  // announced.
  setting_view::set_int(s.get(), "env", "f", 5);
  setting_view::set_int(s.get(), "env", "f", 5);
  // The same as stored before: silent.
  setting_view::set_int64(s.get(), "env", "before", 9);
  setting_view::set_int64(s.get(), "env", "marker", 1);
  ASSERT_TRUE(sink->marker.wait(10000));

  std::vector<std::string> expected = {
      "64 env n1 7 7", "64 env n1 7 8", "str env t x x",
      "str env f 5 5", "32 env f 1 5",  "32 env f 1 5",
  };
  // Comparing whole lists checks the order and also that the silent writes left no note.
  EXPECT_EQ(sink->notes(), expected);
  const std::thread::id frame_thread = frame_thread_of(frame.get());
  // A default id stands for no thread, so this fails if the probe never ran.
  ASSERT_NE(frame_thread, std::thread::id());
  const auto threads = sink->threads();
  // Six notes and the marker make seven ids.
  EXPECT_EQ(threads.size(), expected.size() + 1);  // and the marker's
  for (auto id : threads)
    EXPECT_EQ(id, frame_thread);

  // Detached while the frame is still running, so the sink is withdrawn from a live frame before
  // it stops.
  s->attach_frame(nullptr);
  frame->stop();
  s->Unadvise(sink.get());
}

}  // namespace

}  // namespace host

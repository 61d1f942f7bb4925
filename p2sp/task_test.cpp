// The task object with a recording controller on a manual frame: what each
// slot answers, which messages reach the controller, which calls are made on
// the frame thread, and the fixed records byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "p2sp/CP2spDownload.h"
#include "p2sp/CP2spTask.h"
#include "p2sp/plugin_services.h"
#include "p2sp/plugin_test_util.h"
#include "p2sp/task_controller.h"

namespace p2sp {

namespace {

using plugin_test::plugin_fixture;

// The sink calls the controller and the controller holds the sink, so one of them has to be
// declared ahead.
class recording_controller;

// Passes the frame's messages on to the controller. `owner_` is a plain pointer without a
// reference; the controller takes the sink off the frame in its destructor, before that pointer
// goes stale.
class controller_sink : public platform::com_object_root<IAsynMessageEvents> {
 public:
  explicit controller_sink(recording_controller* owner) : owner_(owner) {}
  HRESULT OnMessage(uint32_t id, uintptr_t first, uintptr_t second) override;
  // A dropped request is freed all the same.
  HRESULT OnMessageDiscarded(uint32_t id, uintptr_t first, uintptr_t) override {
    // The poster gives this request away through `first`, so exactly one receiver must delete it:
    // on_message when it is delivered, this method when it is dropped. The buffer of a refresh
    // message also travels in `first`, but on_message only refills it and never deletes it.
    if (id == task_msg_add_source)
      delete reinterpret_cast<add_source_request*>(first);
    return S_OK;
  }

 private:
  recording_controller* owner_;
};

// Stands for the task controller: records what reaches it and answers the
// messages the way the controller's contract says.
class recording_controller : public task_controller {
 public:
  // Advising the sink is what makes posted messages arrive here. The task creates its controller
  // itself, so `last` is how a test gets hold of it.
  recording_controller(CP2spTask* task, task_status* status)
      : task_(task), status_(status) {
    sink_ = platform::make_com_object<controller_sink>(this);
    plugin_services::frame()->AdviseMessage(sink_.get());
    last = this;
  }
  // The frame may already be gone, hence the null check. `last` is cleared only when it still
  // points here, because a test may have made a second task whose controller is now the latest.
  ~recording_controller() override {
    if (IAsynFrame* frame = plugin_services::frame())
      frame->UnadviseMessage(sink_.get());
    if (last == this)
      last = nullptr;
  }

  // Every id is noted before it is handled, so `messages` keeps the order of delivery. Ids without
  // a case, task_msg_restart among them, only store their first parameter, so a restart does not
  // set `running` here.
  void on_message(uint32_t id, uintptr_t first) {
    messages.push_back(id);
    switch (id) {
      case task_msg_refresh_sources: {
        auto* buffer =
            reinterpret_cast<std::vector<p2sp_source_record*>*>(first);
        // The buffer holds plain pointers to the records of the last snapshot. They must be
        // deleted before clear(), which would only drop the pointers.
        for (auto* r : *buffer)
          delete r;
        buffer->clear();
        for (const std::string& url : sources) {
          auto* record = new p2sp_source_record;
          // The byte count is derived from the URL, so a test can tell which record it got: an 18
          // character URL gives 1800.
          fill_source_record(record, 2, url, url.size() * 100, 3);
          buffer->push_back(record);
        }
        break;
      }
      case task_msg_start:
        running = true;
        // Tells the task that its run has begun. From then on a further Start is refused, while
        // before it Start simply posts again.
        task_->notify_started();
        break;
      case task_msg_stop:
        running = false;
        // The state is stored before the event is set, so a thread that wakes on the event does
        // not read the old state.
        status_->state = kP2spTaskStopped;
        status_->finished_event.set();
        task_->notify_ended(kP2spTaskStopped);
        break;
      case task_msg_add_source: {
        auto* request = reinterpret_cast<add_source_request*>(first);
        // The text is copied out before the request is deleted. The "#tag" ending lets one string
        // check both URL and tag.
        added.push_back(request->url + "#" + std::to_string(request->tag));
        delete request;
        break;
      }
      default:
        values.push_back(first);
    }
  }

  // The task ends its controller through this call, and the object deletes itself. `released` is
  // static so that it can still be read afterwards.
  void release() override {
    released = true;
    delete this;
  }
  IAsynMessageEvents* message_sink() override { return sink_.get(); }
  bool is_idle() override { return !running; }
  int32_t get_speed() override {
    note_thread();
    return 4321;
  }
  void set_speed_limit(int32_t server, ISpeedLimit*) override {
    note_thread();
    values.push_back(server);
  }
  void set_peer_enabled(int32_t, int32_t) override { note_thread(); }
  void set_sources_send_referer(int32_t which, int32_t value) override {
    note_thread();
    // Packs both arguments into one number: which 1 and value 1 give 11.
    values.push_back(which * 10 + value);
  }
  int32_t add_server_source(const std::string& url, int32_t tag) override {
    // The " direct" ending tells a plain call apart from a source that came as a message.
    added.push_back(url + "#" + std::to_string(tag) + " direct");
    // An empty URL is refused with 1, which lets a test see that the controller's answer reaches
    // the caller.
    return url.empty() ? 1 : 0;
  }
  void remove_added_sources() override { messages.push_back(0); }
  int32_t get_origin_state() override { return 2; }
  void add_discard_url(const std::string& url) override {
    added.push_back("discard " + url);
  }
  HRESULT get_data_input(IDataInput**) override { return E_FAIL; }
  HRESULT get_data_output(IDataOutput**) override { return E_FAIL; }
  HRESULT get_sub_task(IP2sSubTask** sub_task) override {
    note_thread();
    *sub_task = nullptr;
    return S_OK;
  }
  HRESULT get_origin_resource(IResource**) override { return S_OK; }
  bool set_origin_cookie(const std::string&) override { return true; }
  bool set_origin_if_modified_since(const std::string&) override {
    return true;
  }
  bool get_last_modified(std::string* text) override {
    *text = "Tue, 15 Dec 2026 10:00:00 GMT";
    return true;
  }
  void get_origin_totals(p2sp_origin_totals_record* totals) override {
    totals->origin_received = 7;
  }
  void set_block_hashes(
      int32_t status,
      const std::vector<std::pair<uint32_t, std::string>>& hashes) override {
    values.push_back(static_cast<uintptr_t>(status + hashes.size()));
  }
  void set_target_name(const std::u16string& name) override { target = name; }
  std::u16string get_target_name() override { return target; }
  void set_suggested_name(const std::u16string&) override {}
  std::u16string get_suggested_name() override { return u""; }
  // This is the 2 that the layout test expects as the number of stored sources.
  int32_t store_count() override { return 2; }

  // Called by those methods that the task must run on the frame thread; the test later compares
  // the ids with its own thread.
  void note_thread() { threads.push_back(std::this_thread::get_id()); }

  static inline recording_controller* last = nullptr;
  static inline bool released = false;
  std::vector<uint32_t> messages;
  std::vector<uintptr_t> values;
  std::vector<std::string> added;
  std::vector<std::string> sources;
  std::vector<std::thread::id> threads;
  std::u16string target;
  bool running = false;

 private:
  CP2spTask* task_;
  task_status* status_;
  platform::com_ptr<controller_sink> sink_;
};

// Defined down here because it needs the complete recording_controller.
HRESULT controller_sink::OnMessage(uint32_t id, uintptr_t first, uintptr_t) {
  owner_->on_message(id, first);
  return S_OK;
}

task_controller* make_recording(CP2spTask* task,
                                task_status* status,
                                task_parameters*) {
  return new recording_controller(task, status);
}

// Runs each test against a real service whose tasks get the recording controller. The test's own
// thread acts as the frame thread, so messages are delivered only when the test runs the frame.
class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory has to be in place before a task is made, since the controller is created along
    // with it. A test that wants a task without a controller clears it first.
    set_task_controller_factory(make_recording);
    recording_controller::released = false;
    service_ = env_.service();
  }
  void TearDown() override { set_task_controller_factory(nullptr); }

  // Texts are passed as a length and a pointer. An empty name or content id means that none is
  // given. The failure check is an EXPECT because ASSERT does not work in a function that returns
  // a value.
  platform::com_ptr<IP2spTask> make(const std::string& url,
                                    const std::u16string& name = u"",
                                    const std::string& content_id = "") {
    platform::com_ptr<IP2spTask> task;
    const std::u16string folder = u"/tmp/";
    EXPECT_EQ(service_->CreateTask(
                  static_cast<uint32_t>(url.size()), url.data(), 0, nullptr, 0,
                  nullptr, static_cast<uint32_t>(folder.size()), folder.data(),
                  static_cast<uint32_t>(name.size()), name.data(),
                  static_cast<uint32_t>(content_id.size()), content_id.data(),
                  0, 0, task.put()),
              S_OK);
    return task;
  }
  // Runs `call` on another thread while this (the frame) thread delivers
  // the frame's messages; its result.
  template <class Call>
  HRESULT off_frame(Call call) {
    // launch::async forces a thread of its own. A deferred call would run inside get(), on the
    // frame thread, where a waiting call could not be served.
    auto done = std::async(std::launch::async, call);
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The call may block until the frame has handled its message, so the loop keeps delivering
    // messages between waits of 1 ms instead of simply waiting for the result.
    while (done.wait_for(std::chrono::milliseconds(1)) !=
               std::future_status::ready &&
           std::chrono::steady_clock::now() < limit)
      env_.frame->run_until_idle();
    return done.get();
  }

  // Members are destroyed in reverse order, so the service is released while the fixture behind it
  // still exists.
  plugin_fixture env_;
  platform::com_ptr<IP2sp> service_;
};

std::string content_id_of(IP2spTask* task, HRESULT* hr) {
  std::string id;
  CStringSetter setter(id);
  *hr = task->GetContentId(&setter);
  return id;
}

TEST_F(TaskTest, ContentIdFromRawBytesOrHexDigits) {
  const std::string raw("ABCDEFGHIJKLMNOPQRST", 20);
  // 20 bytes are taken as they are, and 40 characters are read as hex digits in either case: 41 is
  // 'A' and 54 is 'T', which gives the same id as the raw text.
  const struct {
    std::string given;
    HRESULT expected;
    std::string id;
  } cases[] = {
      {raw, S_OK, raw},
      {"4142434445464748494a4B4C4D4E4F5051525354", S_OK, raw},
      {"4142434445464748494a4B4C4D4E4F505152535G", E_FAIL, ""},  // not hex
      {"4142434445464748494a4B4C4D4E4F505152535", E_FAIL, ""},   // 39
      {"", E_FAIL, ""},
  };
  for (const auto& c : cases) {
    // Creating the task succeeds even with an unusable id. The problem shows only when the id is
    // asked for, as E_FAIL and an empty text.
    auto task = make("http://127.0.0.1/f", u"f", c.given);
    HRESULT hr;
    EXPECT_EQ(content_id_of(task.get(), &hr), c.id) << c.given;
    EXPECT_EQ(hr, c.expected) << c.given;
  }
}

TEST_F(TaskTest, NameFromTheUrlWhenNoneIsGiven) {
  // The name is the last part of the path, without the query and with %20 decoded to a space.
  auto task = make("http://127.0.0.1/dir/pack%20one.zip?x=1");
  std::u16string name;
  CWStringSetter setter(name);
  ASSERT_EQ(task->GetTargetName(&setter), S_OK);
  EXPECT_EQ(name, u"pack one.zip");
  // A path that ends in a slash has no last part to use, so the name falls back to index.html.
  auto index = make("http://127.0.0.1/");
  ASSERT_EQ(index->GetSuggestedName(&setter), S_OK);
  EXPECT_EQ(name, u"index.html");
  // A target name set through the controller wins.
  const std::u16string forced = u"forced.bin";
  ASSERT_EQ(
      task->SetTargetName(static_cast<int32_t>(forced.size()), forced.data()),
      S_OK);
  ASSERT_EQ(task->GetTargetName(&setter), S_OK);
  EXPECT_EQ(name, forced);
}

TEST_F(TaskTest, StartStopAndRestartPostTheirMessages) {
  auto task = make("http://127.0.0.1/f", u"f");
  auto* controller = recording_controller::last;
  ASSERT_TRUE(controller);
  EXPECT_EQ(task->IsActive(), 0);
  EXPECT_EQ(task->Restart(), E_FAIL) << "no run has ended";
  EXPECT_EQ(task->Start(), S_OK);
  // Start only posts a message. The frame has not run yet, so the task does not count as started,
  // and the list below holds two start messages.
  EXPECT_EQ(task->Start(), S_OK) << "posted again until the run begins";
  env_.frame->run_until_idle();
  EXPECT_EQ(task->IsActive(), 1);
  EXPECT_EQ(static_cast<CP2spTask*>(task.get())->run_flag(), 1);
  EXPECT_EQ(task->Start(), E_UNEXPECTED);

  // Stop waits for the controller's end of the run: called off the frame.
  EXPECT_EQ(off_frame([&] { return task->Stop(); }), S_OK);
  EXPECT_EQ(task->Stop(), E_UNEXPECTED) << "already stopped";
  // Start after a stop is a restart (the run has ended).
  EXPECT_EQ(task->Start(), S_OK);
  env_.frame->run_until_idle();
  EXPECT_EQ(controller->messages,
            (std::vector<uint32_t>{task_msg_start, task_msg_start,
                                   task_msg_stop, task_msg_restart}));

  EXPECT_EQ(task->StopAsync(), S_OK);
  env_.frame->run_until_idle();
  EXPECT_EQ(controller->messages.back(), uint32_t{task_msg_stop});
}

TEST_F(TaskTest, StopNeverWaitsInVain) {
  // A task never started has no run to end: Stop answers at once.
  auto idle = make("http://127.0.0.1/f", u"f");
  auto* controller = recording_controller::last;
  EXPECT_EQ(off_frame([&] { return idle->Stop(); }), S_OK);
  EXPECT_TRUE(controller->messages.empty());
  // On the frame thread Stop would wait for itself.
  auto task = make("http://127.0.0.1/g", u"g");
  ASSERT_EQ(task->Start(), S_OK);
  env_.frame->run_until_idle();
  EXPECT_EQ(task->Stop(), E_UNEXPECTED);
  // Releasing a running task does not wait for its run.
  task->StopAsync();
  // The frame has not run since StopAsync, so the stop message is still undelivered here. The
  // release has to finish without it, and the controller must be gone when reset() returns.
  task.reset();
  EXPECT_TRUE(recording_controller::released);
}

TEST_F(TaskTest, ControllerCallsRunOnTheFrameThread) {
  auto task = make("http://127.0.0.1/f", u"f");
  auto* controller = recording_controller::last;
  // `second` starts at 5 so that the 0 checked below is known to have been written by the call.
  int32_t speed = 0, second = 5;
  EXPECT_EQ(off_frame([&] { return task->GetSpeed(&speed, &second); }), S_OK);
  EXPECT_EQ(speed, 4321);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(off_frame([&] { return task->SetSpeedLimit(1, nullptr); }), S_OK);
  EXPECT_EQ(off_frame([&] { return task->SetSourcesSendReferer(1, 1); }), S_OK);
  // The value 1 is only a marker and is never dereferenced. It shows that the call writes null
  // into the pointer.
  IP2sSubTask* sub = reinterpret_cast<IP2sSubTask*>(1);
  EXPECT_EQ(off_frame([&] { return task->GetSubTask(&sub); }), S_OK);
  EXPECT_EQ(sub, nullptr);
  // GetSpeed, SetSpeedLimit, SetSourcesSendReferer and GetSubTask note their thread once each. Two
  // of them also store a value: the server number 1, then 1 * 10 + 1 = 11.
  ASSERT_EQ(controller->threads.size(), 4u);
  for (const auto& id : controller->threads)
    EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(controller->values, (std::vector<uintptr_t>{1, 11}));

  // Added sources: posted from a caller's thread, direct on the frame.
  const std::string url = "http://127.0.0.2/f";
  EXPECT_EQ(off_frame([&] {
              return task->AddSourceUrl(static_cast<int32_t>(url.size()),
                                        url.data(), 1);
            }),
            0);
  // The call may return before its message is delivered, so the frame is run once more before the
  // list is checked.
  env_.frame->run_until_idle();
  // On the frame thread the call goes straight to the controller, and its answer of 1 for the
  // empty URL comes back.
  EXPECT_EQ(task->AddSourceUrl(0, nullptr, 1), 1);
  EXPECT_EQ(controller->added,
            (std::vector<std::string>{url + "#1", "#1 direct"}));
  int32_t origin_state = 0;
  EXPECT_EQ(task->GetOriginState(&origin_state), S_OK);
  EXPECT_EQ(origin_state, 2);
}

TEST_F(TaskTest, FindSourceFindsTheUrlsTheEngineAdded) {
  auto task = make("http://127.0.0.1/f", u"f");
  auto* controller = recording_controller::last;
  p2sp_source_record record;
  EXPECT_EQ(task->GetSource(0, &record), E_FAIL) << "no snapshot yet";
  // The last text is longer than the record's text field, to show what happens to it there.
  controller->sources = {"http://127.0.0.1/f", "http://127.0.0.2/f",
                         std::string(1500, 'x')};
  uint32_t count = 0;
  EXPECT_EQ(off_frame([&] { return task->RefreshSources(&count); }), S_OK);
  EXPECT_EQ(count, 3u);
  const std::string wanted = "http://127.0.0.2/f";
  ASSERT_EQ(task->FindSource(static_cast<int32_t>(wanted.size()), wanted.data(),
                             &record),
            S_OK);
  // The text is read by its length, because a text that fills the field leaves no room for a
  // terminator.
  EXPECT_EQ(std::string(record.text, record.text_length), wanted);
  EXPECT_EQ(record.received, wanted.size() * 100);
  // "http:" begins two of the stored URLs, but only a match of the full text counts.
  EXPECT_EQ(task->FindSource(5, "http:", &record), E_FAIL) << "whole text";
  ASSERT_EQ(task->GetSource(2, &record), S_OK);
  EXPECT_EQ(record.text_length, 1024) << "cut to the field";
  EXPECT_EQ(task->GetSource(3, &record), E_FAIL);
}

TEST_F(TaskTest, SetProxyAndRetryPolicyRefuseWhatDoesNotFit) {
  auto task = make("http://127.0.0.1/f", u"f");
  auto* made = static_cast<CP2spTask*>(task.get());
  proxy_record proxy{};
  proxy.type = 1;
  proxy.host_length = 9;
  std::memcpy(proxy.host, "127.0.0.1", 9);
  proxy.port = 1080;
  EXPECT_EQ(task->SetProxy(3, nullptr), E_FAIL);
  EXPECT_EQ(task->SetProxy(11, &proxy), E_INVALIDARG);
  EXPECT_EQ(task->SetProxy(-1, &proxy), E_INVALIDARG);
  // One length that does not fit refuses the whole record, although the host and port are valid.
  // It is set back to 0 before the call that has to succeed.
  proxy.user_length = 257;
  EXPECT_EQ(task->SetProxy(3, &proxy), E_INVALIDARG);
  proxy.user_length = 0;
  ASSERT_EQ(task->SetProxy(3, &proxy), S_OK);
  proxy_entry entry;
  ASSERT_EQ(made->parameters().settings.get_proxy(3, &entry), S_OK);
  EXPECT_EQ(entry.host, "127.0.0.1");
  EXPECT_EQ(entry.port, 1080);
  EXPECT_EQ(entry.type, 1);

  // There are three resource classes, 0 to 2, so 3 is the first one refused. The wait time comes
  // before the retry count: 7 is the wait and 8 the retries.
  EXPECT_EQ(task->SetRetryPolicy(3, 1, 1), E_INVALIDARG);
  ASSERT_EQ(task->SetRetryPolicy(2, 7, 8), S_OK);
  EXPECT_EQ(made->parameters().settings.wait_times[2], 7);
  EXPECT_EQ(made->parameters().settings.retry_counts[2], 8);
  EXPECT_EQ(task->IsDispatchModeValid(1), 0);
  EXPECT_EQ(task->IsDispatchModeValid(2), 1);
}

// The records as callers read them, against bytes written out by hand.
TEST_F(TaskTest, RecordsHaveTheirFixedLayouts) {
  p2sp_source_record source;
  // Every byte of the count differs, so a wrong byte order would show. The expected text has the
  // lowest byte, 08, first.
  fill_source_record(&source, 2, "ab", 0x0102030405060708ull, 3);
  std::string expected;
  // The length is given because a string built from the bare literal would end at its first zero
  // byte.
  expected += std::string("\x02\x00\x00\x00", 4);  // state
  expected += std::string("\x02\x00\x00\x00", 4);  // text length
  // The text field is 1024 bytes, 2 used and 1022 zero. The whole record is compared, so the
  // unused rest must be cleared too.
  expected += "ab" + std::string(1022, '\0');      // text
  expected += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
  expected += std::string("\x03\x00\x00\x00", 4);  // most pipes
  // 4 + 4 + 1024 + 8 + 4 = 1044. There is no padding at the end; rounding up to a multiple of 8
  // would give 1048.
  ASSERT_EQ(expected.size(), 1044u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&source), sizeof source),
            expected);

  auto task = make("http://127.0.0.1/f", u"\u540d.bin");
  auto* made = static_cast<CP2spTask*>(task.get());
  // The size does not fit 32 bits: a field that kept only the lower half would read 2.
  made->status().file.set_file_size(0x100000002ull);
  made->status().sources.add_source("h");
  made->status().sources.add_bytes(0, 5, 0);
  p2sp_task_info_record info{};
  EXPECT_EQ(off_frame([&] { return task->GetInfo(&info); }), S_OK);
  std::string want;
  // Appends a number lowest byte first by shifting, so the expected bytes do not depend on how the
  // machine stores integers.
  auto i32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k)
      want += static_cast<char>(v >> (8 * k));
  };
  auto u64 = [&](uint64_t v) {
    for (int k = 0; k < 8; ++k)
      want += static_cast<char>(v >> (8 * k));
  };
  i32(10);  // state: not started
  i32(0);   // data not started
  i32(1);   // ranges accepted until data says otherwise
  i32(0);   // downloading sources
  i32(0);   // progress
  i32(0);   // snapshot: the controller lists none
  i32(2);   // stored sources
  u64(0x100000002ull);
  u64(5);  // first total
  u64(0);  // present bytes
  u64(0);  // second total
  i32(0);  // file exists
  i32(5);  // name length in UTF-16 units
  // Five UTF-16 units and the terminator make 12 bytes. The first unit, 540D, is stored as 0D 54.
  // The field holds 1024 units, or 2048 bytes, and the rest is zero.
  want += std::string("\x0d\x54.\0b\0i\0n\0\0\0", 12);
  want += std::string(2048 - 12, '\0');
  // Nine 4-byte numbers, four 8-byte numbers and the name field: 36 + 32 + 2048 = 2116.
  ASSERT_EQ(want.size(), 2116u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&info), sizeof info), want);

  // A name longer than the field is cut, and stays terminated.
  auto long_name = make("http://127.0.0.1/f", std::u16string(1500, u'n'));
  p2sp_task_info_record big{};
  EXPECT_EQ(off_frame([&] { return long_name->GetInfo(&big); }), S_OK);
  // 1023 units of the name and one terminator fill the 1024 units of the field.
  EXPECT_EQ(big.name_length, 1023);
  EXPECT_EQ(big.name[1023], 0);
}

TEST_F(TaskTest, WithoutAControllerNothingIsPostedToNobody) {
  // Cleared before the task is made, so the task never gets a controller. Creating it still
  // succeeds, and each call has to answer without one.
  set_task_controller_factory(nullptr);
  auto task = make("http://127.0.0.1/f", u"f");
  EXPECT_EQ(task->Start(), E_FAIL);
  EXPECT_EQ(task->AddSourceUrl(3, "abc", 0), 1);
  EXPECT_EQ(task->RemoveAddedSources(), 1);
  EXPECT_EQ(task->IsActive(), 0);
  IResource* origin = nullptr;
  EXPECT_EQ(task->GetOriginResource(&origin), E_FAIL);
  std::string text;
  CStringSetter setter(text);
  EXPECT_EQ(task->GetLastModified(&setter), E_FAIL);
  int32_t code = 0;
  EXPECT_EQ(task->GetErrorCode(&code), S_OK);
  // The status record's own code starts at 0, yet the call succeeds and reports 9999 for this task
  // that never ran.
  EXPECT_EQ(code, 9999);
  EXPECT_EQ(off_frame([&] { return task->Stop(); }), S_OK);
}

}  // namespace

}  // namespace p2sp

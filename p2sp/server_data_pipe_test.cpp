// The server pipe's decisions, driven through a scripted transport on a
// frame the test pumps by hand, over a source held by the test: the results
// of connect, open and read as one table, redirects, the anti-link wait, the
// size checks, the rebuilding of an assignment and the probe answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "p2sp/asyn_message_handler.h"
#include "p2sp/fake_frame_test_util.h"
#include "p2sp/pipe_events_test_util.h"
#include "p2sp/priority_ranges.h"
#include "p2sp/server_data_pipe.h"
#include "p2sp/server_data_pipe_root.h"
#include "tests/kit/fake_clock.h"

namespace p2sp {

namespace {

// The source's facts, as fields.
class fake_source : public server_pipe_source {
 public:
  IUnknown* com_face() override { return nullptr; }
  bool is_origin() override { return origin; }
  std::string origin_host() override { return origin_host_text; }
  uint32_t response_count() override { return responses; }
  void add_response() override { ++responses; }
  bool has_saved_size() override { return saved; }
  uint64_t saved_size() override { return saved_size_value; }
  // Kept apart from size, which set_file_size writes: a test can give the source a known file size
  // without a saved one.
  void save_size(uint64_t size) override {
    saved = true;
    saved_size_value = size;
  }
  uint64_t file_size() override { return size; }
  void set_file_size(uint64_t s) override { size = s; }
  void get_pipe_values(int32_t* a, int32_t* b) override {
    *a = 1;
    *b = 2;
  }
  void set_pipe_values(int32_t, int32_t) override {}
  void set_pipe_value_b(int32_t) override {}
  void set_answer_facts(const std::string&,
                        const std::string&,
                        const std::string&,
                        int32_t) override {}
  bool range_request_mark() override { return range_mark; }
  void set_range_request_mark(bool v) override { range_mark = v; }
  int32_t range_support_state() override { return range_state; }
  void set_failure_reason(int32_t r) override { reason = r; }
  // Marks gather by OR, so a second failure adds to the first until clear_failure_marks zeroes
  // them together.
  void set_failure_mark(uint32_t m) override { marks |= m; }
  void clear_failure_marks() override { marks = 0; }
  void clear_served_once() override {}
  void set_failed_before_answer() override { failed_before_answer = true; }
  bool address_switched() override { return false; }
  bool has_anti_link_hint() override { return hint; }
  uint32_t current_connections() override { return connections; }
  uint32_t redirect_count() override { return redirects; }
  // With 5 here, a source that has followed 5 redirects may still follow another; the redirect
  // tests expect the refusal at a count of 6.
  uint32_t max_redirects() override { return 5; }
  client_identifier make_client_identifier() override {
    return {"http://mirror.example/f.bin", 7};
  }
  void release_client_identifier(uint32_t) override { ++released; }
  void merge_pipe_statistics(uint32_t, uint32_t, uint32_t) override {}

  // The defaults describe a mirror that has answered nothing yet, has no known size and takes
  // range requests. Each test changes just the facts it is about.
  bool origin = false;
  std::string origin_host_text = "mirror.example";
  uint32_t responses = 0;
  bool saved = false;
  uint64_t saved_size_value = 0;
  uint64_t size = 0;
  bool range_mark = true;
  int32_t range_state = 0;
  int32_t reason = 0;
  uint32_t marks = 0;
  bool failed_before_answer = false;
  bool hint = false;
  uint32_t connections = 1;
  uint32_t redirects = 0;
  int released = 0;
};

// The transport: every result comes from the script; each connect or
// request starts one operation the test completes.
class scripted_pipe : public server_data_pipe,
                      public CServerDataPipeRoot<IHttpDataPipe2> {
 public:
  // server_data_pipe is the first base, so it receives this before the face part is constructed.
  // Its constructor may store that pointer but must not raise an event through it.
  scripted_pipe(asyn_message_handler* owner, fake_source* source)
      : server_data_pipe(owner, source, this),
        CServerDataPipeRoot("http_data_pipe", this) {}

  // Both bases bring in IUnknown slots. These three overrides settle them on the face, so that
  // whichever view a caller holds, the same reference count is changed.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return CServerDataPipeRoot::QueryInterface(riid, object);
  }
  ULONG AddRef() override { return CServerDataPipeRoot::AddRef(); }
  ULONG Release() override { return CServerDataPipeRoot::Release(); }
  HRESULT SetSendReferer(int32_t) override { return S_OK; }
  HRESULT GetSendReferer() override { return S_FALSE; }
  HRESULT GetAssignedPosition(uint64_t* p) override {
    *p = 0;
    return S_OK;
  }

  // The script.
  int32_t connect_code = 1;
  // The default codes are the successful path: connect 1 leads to idle, open 1 to receiving, and
  // read 0 keeps the pipe receiving. reach() depends on the first two.
  int32_t open_code = 1;
  int32_t read_code = 0;
  uint64_t size = 10000;  // the answer's size; 0: none
  uint64_t read_pos = 0;
  url_parts redirect_to;
  std::string scheme = "http://";
  std::string remote;
  std::vector<std::string> calls;
  // Set by the first connect and kept from then on, so later requests are completed through the
  // same operation.
  asyn_io_operation* pending = nullptr;

  // Test access to the pipe's inner state.
  void set_request(const byte_range& r) { _request_range = r; }
  void set_answer(const byte_range& r, bool continues) {
    _answer_range = r;
    _answer_continues = continues;
  }
  void set_use_range_request(bool v) { _use_range_request = v; }
  // Returned by value: what a test holds does not follow later changes of the assignment.
  range_queue assigned() { return _assigned_ranges; }

 protected:
  // Starting and finishing are separate: true reports that the connect began, and connect_code
  // takes effect only when the test calls deliver(). do_sub_open works the same way with
  // open_code.
  bool do_connect() override {
    calls.push_back("connect");
    start();
    return true;
  }
  bool do_sub_open() override {
    calls.push_back("request " + std::to_string(cur_range().position));
    start();
    return true;
  }
  void close_connection() override { calls.push_back("close"); }
  void stop_io() override { calls.push_back("stop io"); }
  int32_t handle_connect_notify(asyn_io_operation*) override {
    return connect_code;
  }
  // The cast keeps a negative code in the low 32 bits: -1 becomes 4294967295 with a zero upper
  // half. A direct conversion to uint64_t would set all 64 bits.
  uint64_t handle_open_notify(asyn_io_operation*) override {
    return static_cast<uint32_t>(open_code);
  }
  int32_t handle_read_notify(asyn_io_operation*) override { return read_code; }
  // Gives the same script value as handle_read_notify, so a read has one outcome whichever of the
  // two the pipe asks.
  int32_t read_notify_value() override { return read_code; }
  uint64_t get_read_pos() override { return read_pos; }
  bool answer_has_file_size() override { return size != 0; }
  uint64_t get_answer_file_size() override { return size; }
  void get_redirect_url(url_parts& out) override { out = redirect_to; }
  std::string current_scheme() override { return scheme; }
  std::string remote_address() override { return remote; }

 private:
  void start() {
    // An operation already made is used again; replacing it would lose the pointer deliver()
    // completes.
    if (!pending)
      pending = new_operation(0);
  }
};

using pipe_test::recording_sink;

class owner_handler : public asyn_message_handler {
 public:
  // Done here rather than left to the base, while the overrides below still exist to receive a
  // call.
  ~owner_handler() override { unregister(); }
  void on_message(uint32_t, uintptr_t, uintptr_t) override {}
  void on_discard(uint32_t, uintptr_t, uintptr_t) override {}
};

class ServerPipeTest : public testing::Test {
 protected:
  // The owner comes first because the pipe is built with a plain pointer to it. The sink is
  // advised before anything is opened, so no event of the pipe goes unrecorded.
  void SetUp() override {
    owner_ = std::make_unique<owner_handler>();
    pipe_ = new scripted_pipe(owner_.get(), &source_);
    sink_ = platform::make_com_object<recording_sink>(&events_);
    static_cast<IDataPipe*>(pipe_)->Advise(sink_.get());
  }
  // The pipe goes before the owner whose pointer it was given. Table tests also call this between
  // rows, followed by SetUp, to get a fresh pipe; events_ and frame_.log survive that, so such
  // tests clear what they compare.
  void TearDown() override {
    free_records();
    pipe_->Release();
    owner_.reset();
  }

  // Completes the pipe's outstanding operation.
  void deliver() {
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_NE(pipe_->pending, nullptr);
    // The scripted handlers ignore the operation they are given, so the result comes from the
    // script's codes. Nothing is seen by the pipe's sinks until pump() has run.
    frame_.complete(pipe_->pending->operation(), 0, 0);
    frame_.pump();
  }
  // An empty list may pass a null pointer, which AssignRanges accepts when the count is 0.
  void assign(std::vector<byte_range> ranges) {
    static_cast<IDataPipe*>(pipe_)->AssignRanges(
        ranges.data(), static_cast<uint32_t>(ranges.size()));
  }
  // Opens the pipe and brings it to the given state.
  void reach(int32_t state) {
    // Each state is reached through the ones before it: open, a completed connect, an assignment,
    // a completed answer. A test that wants another result must set its code before the deliver()
    // that reads it. For kConnecting and kOpening, reach() returns with that result still
    // outstanding.
    pipe_->open();
    if (state == server_data_pipe::kConnecting)
      return;
    deliver();  // connected: idle, ranges done
    assign({{0, 4000}, {6000, 1000}});
    if (state == server_data_pipe::kOpening)
      return;
    deliver();  // answer accepted
  }
  // Posted messages as "id" texts; records freed.
  std::vector<std::string> messages() {
    // Reading takes nothing out of the frame: the messages and their records stay until
    // free_records runs. A size message of 10000 reads "2 size 10000"; other messages give their
    // id alone.
    std::vector<std::string> out;
    for (const auto& m : frame_.messages) {
      std::string s = std::to_string(m.id);
      if (m.id == kPipeSizeMessage)
        s += " size " +
             std::to_string(
                 reinterpret_cast<pipe_size_record*>(m.first)->file_size);
      out.push_back(s);
    }
    return out;
  }
  // The message's first value is an owning pointer for these two ids, and owner_handler's empty
  // callbacks do not delete it. A record pointer a test took from a message is dead after this.
  void free_records() {
    for (const auto& m : frame_.messages) {
      if (m.id == kPipeSizeMessage)
        delete reinterpret_cast<pipe_size_record*>(m.first);
      if (m.id == kPipeRedirectMessage)
        delete reinterpret_cast<pipe_redirect_record*>(m.first);
    }
    frame_.messages.clear();
  }
  // Called once the setup steps are done, so that the next comparison sees only what the step
  // under test caused. It leaves frame_.log, the source's facts and the pipe's state alone.
  void forget() {
    free_records();
    events_.clear();
    pipe_->calls.clear();
  }

  // Members are destroyed in reverse order: the frame outlives the owner and the sink, and events_
  // outlives sink_, which writes into it.
  test_kit::fake_clock clock_{5000};
  fake::frame frame_;
  fake_source source_;
  std::unique_ptr<owner_handler> owner_;
  // Not a smart pointer: the fixture's reference is given back by the Release in TearDown.
  scripted_pipe* pipe_ = nullptr;
  std::vector<std::string> events_;
  platform::com_ptr<recording_sink> sink_;
};

// Each row brings a new pipe to one phase, feeds it one result code and compares everything
// visible from outside. Codes 3, 4, 5 and -1 give the same reason at connect and at open.
TEST_F(ServerPipeTest, ResultsMoveTheStateAsTheTableSays) {
  enum phase { kConnect, kOpen, kRead };
  struct row {
    phase at;
    int32_t code;
    int32_t state;
    bool closed;
    std::vector<std::string> events;  // after the phase was reached
    std::vector<std::string> posted;
    int32_t reason;
  };
  // In the rows that close with an error, the state keeps the number of the phase that failed: 1
  // for connect, 2 for open, 3 for read. Read code 3 also closes, but as a stop: state 5,
  // "stopped" and no failure reason. An error without closing leaves state 4, or 5 for open code
  // 9.
  const row rows[] = {
      {kConnect, 0, 1, false, {}, {}, 0},
      {kConnect, 1, 5, false, {"ranges done"}, {}, 0},
      {kConnect, 3, 1, true, {"error 1025"}, {"6"}, 1},
      {kConnect, 4, 1, true, {"error 1025"}, {"6"}, 8},
      {kConnect, 5, 1, true, {"error 1025"}, {"6"}, 2},
      {kConnect, 6, 4, false, {"error 1025"}, {}, 0},
      {kConnect, 7, 4, false, {"error 1025"}, {}, 0},
      {kConnect, -1, 1, true, {"error 1025"}, {"6"}, 99},
      {kOpen, 1, 3, false, {"opened"}, {"2 size 10000"}, 0},
      {kOpen, 3, 2, true, {"error 1025"}, {"6"}, 1},
      {kOpen, 4, 2, true, {"error 1025"}, {"6"}, 8},
      {kOpen, 5, 2, true, {"error 1025"}, {"6"}, 2},
      {kOpen, 6, 4, false, {"error 1025"}, {}, 0},
      {kOpen, 7, 4, false, {"error 1025"}, {}, 0},
      {kOpen, 8, 5, false, {"opened"}, {"108"}, 0},
      {kOpen, 9, 5, false, {"error 1025"}, {"5"}, 0},
      {kOpen, 10, 2, true, {"error 1025"}, {"6"}, 9},
      {kOpen, 11, 1, false, {"disconnected"}, {}, 0},
      {kOpen, -1, 2, true, {"error 1025"}, {"6"}, 99},
      {kRead, 0, 3, false, {}, {}, 0},
      {kRead, 1, 5, false, {"ranges done"}, {}, 0},
      {kRead, 2, 4, false, {"error 1025"}, {}, 0},
      {kRead, 3, 5, true, {"stopped"}, {"3"}, 0},
      {kRead, -1, 3, true, {"error 1025"}, {"6"}, 99},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.at) + " " + std::to_string(r.code));
    // The framework has already run SetUp for the first row and will run TearDown after the last,
    // so each row begins by taking down the one before.
    TearDown();
    source_ = fake_source();
    SetUp();
    if (r.at == kConnect)
      pipe_->connect_code = r.code;
    reach(r.at == kConnect ? server_data_pipe::kConnecting
          : r.at == kOpen  ? server_data_pipe::kOpening
                           : server_data_pipe::kReceiving);
    if (r.at == kOpen)
      pipe_->open_code = r.code;
    if (r.at == kRead) {
      // One range left, carried by the running answer.
      pipe_->read_pos = 0;
      // The answer is set first, so that the assignment finds its range already being delivered
      // from position 0. One range replaces the two from reach(), so read code 1 finishes the list
      // instead of leading to a next range.
      pipe_->set_answer({0, 4000}, true);
      assign({{0, 4000}});
      pipe_->read_code = r.code;
    }
    forget();
    // Reading is driven directly, since no new connect or request has to complete.
    if (r.at == kRead)
      pipe_->resume_read();
    else
      deliver();
    EXPECT_EQ(pipe_->state(), r.state);
    // Checked apart from the state, because closing does not give the pipe a state number of its
    // own.
    EXPECT_EQ(pipe_->closed(), r.closed);
    EXPECT_EQ(events_, r.events);
    EXPECT_EQ(messages(), r.posted);
    EXPECT_EQ(source_.reason, r.reason);
  }
}

// Read code 1 alone completes the range: the finished list holds all 4000 bytes although the
// scripted read position stays at 0.
TEST_F(ServerPipeTest, TheLastRangeReadLeavesThePipeIdle) {
  reach(server_data_pipe::kReceiving);
  pipe_->set_answer({0, 4000}, true);
  assign({{0, 4000}});
  forget();
  pipe_->read_code = 1;
  pipe_->resume_read();
  EXPECT_EQ(pipe_->idle_cause(), 3);
  EXPECT_EQ(events_, std::vector<std::string>{"ranges done"});
  // The setter fills this queue with the array the face builds from the pipe's finished ranges, so
  // the check also covers that conversion.
  range_queue finished;
  CRangesSetter setter(finished);
  static_cast<IDataPipe*>(pipe_)->GetFinishedRanges(&setter);
  EXPECT_EQ(finished, range_queue(byte_range(0, 4000)));
}

// A redirect is judged by its target, the scheme in use, the source's redirect count and whether
// the source has answered before. One that passes is handed to the owner as a message; the pipe
// does not follow it itself.
TEST_F(ServerPipeTest, RedirectsAreRefusedOrHandedOn) {
  auto url = [](const char* scheme, const char* host, uint32_t port) {
    url_parts u;
    u.scheme = scheme;
    u.host = host;
    u.port = port;
    u.path = "/f.bin";
    return u;
  };
  struct row {
    const char* what;
    url_parts target;
    std::string origin_host;
    std::string scheme;
    uint32_t responses;
    uint32_t redirects;
    int32_t reason;  // 0: handed on as message 4
  };
  // The limit row pair shows the comparison: with a maximum of 5, a count of 5 passes and 6 is
  // refused. A redirect after an answer has its own reason, 3; the other refusals share 4. A
  // loopback target passes when the origin is itself on loopback, and http may change to https but
  // not the reverse.
  const row rows[] = {
      {"followed", url("http://", "cdn.example", 80), "a.example", "http://", 0,
       0, 0},
      {"https upgrade", url("https://", "cdn.example", 443), "a.example",
       "http://", 0, 0, 0},
      {"the fifth allowed", url("http://", "cdn.example", 80), "a.example",
       "http://", 0, 5, 0},
      {"the seventh refused", url("http://", "cdn.example", 80), "a.example",
       "http://", 0, 6, 4},
      {"after an answer", url("http://", "cdn.example", 80), "a.example",
       "http://", 1, 0, 3},
      {"port 0", url("http://", "cdn.example", 0), "a.example", "http://", 0, 0,
       4},
      {"no host", url("http://", "", 80), "a.example", "http://", 0, 0, 4},
      {"loopback", url("http://", "127.0.0.1", 80), "a.example", "http://", 0,
       0, 4},
      {"localhost", url("http://", "LocalHost", 80), "a.example", "http://", 0,
       0, 4},
      {"private", url("http://", "192.168.1.1", 80), "a.example", "http://", 0,
       0, 4},
      {"link-local v6", url("http://", "[fe80::1]", 80), "a.example", "http://",
       0, 0, 4},
      {"origin on loopback itself", url("http://", "127.0.0.1", 8080),
       "127.0.0.1", "http://", 0, 0, 0},
      {"ftp", url("ftp://", "cdn.example", 21), "a.example", "http://", 0, 0,
       4},
      {"https to http", url("http://", "cdn.example", 80), "a.example",
       "https://", 0, 0, 4},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    source_ = fake_source();
    // The facts are in place before SetUp builds the pipe, so they hold from its first look at the
    // source.
    source_.origin_host_text = r.origin_host;
    source_.responses = r.responses;
    source_.redirects = r.redirects;
    SetUp();
    pipe_->redirect_to = r.target;
    pipe_->scheme = r.scheme;
    // Code 2 is the redirect result; the results table leaves it out because its outcome depends
    // on the target.
    pipe_->connect_code = 2;
    pipe_->open();
    forget();
    deliver();
    EXPECT_EQ(source_.reason, r.reason);
    // Handing a redirect on leaves the pipe unclosed; only a refusal closes it.
    EXPECT_EQ(pipe_->closed(), r.reason != 0);
    if (r.reason == 0) {
      ASSERT_EQ(frame_.messages.size(), 1u);
      ASSERT_EQ(frame_.messages[0].id, kPipeRedirectMessage);
      auto* rec =
          reinterpret_cast<pipe_redirect_record*>(frame_.messages[0].first);
      EXPECT_EQ(rec->pipe, pipe_);
      EXPECT_EQ(rec->url, r.target);
      EXPECT_TRUE(events_.empty());  // the pipe neither fails nor reports
    } else {
      EXPECT_EQ(messages(), std::vector<std::string>{"6"});
    }
  }
}

// The pipe does not advance the redirect count, so the chain is played as seven separate pipes
// with counts 0 to 6. Six of them post message 4, and the last, with 6 above the maximum of 5,
// posts the failure message 6.
TEST_F(ServerPipeTest, SixRedirectsInARowAreFollowedAndTheSeventhRefused) {
  std::vector<std::string> outcomes;
  for (uint32_t followed = 0; followed < 7; ++followed) {
    TearDown();
    source_ = fake_source();
    source_.redirects = followed;  // counted by the task side per redirect
    SetUp();
    pipe_->redirect_to.scheme = "http://";
    pipe_->redirect_to.host = "cdn" + std::to_string(followed) + ".example";
    pipe_->redirect_to.port = 80;
    pipe_->connect_code = 2;
    pipe_->open();
    forget();
    deliver();
    const std::vector<std::string> posted = messages();
    // The placeholder makes a missing message show up as a mismatch; front() on an empty vector
    // would be undefined.
    outcomes.push_back(posted.empty() ? "none" : posted.front());
  }
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"4", "4", "4", "4", "4", "4", "6"}));
  EXPECT_EQ(source_.reason, kFailureRedirectRefused);
}

// The connect itself succeeds here, so the refusal rests on the address reached. A host name can
// look public in the redirect and still resolve to a private address, which a check of the URL
// alone cannot see.
TEST_F(ServerPipeTest, ARedirectThatReachesALocalAddressIsRefused) {
  source_.redirects = 1;  // the source follows a redirect
  pipe_->remote = "10.0.0.7";
  pipe_->open();
  deliver();
  EXPECT_EQ(source_.reason, kFailureRedirectRefused);
  EXPECT_TRUE(pipe_->closed());
}

TEST(ServerPipeAddressTest, LocalNetworkHosts) {
  struct row {
    const char* host;
    bool local;
  };
  // The rows sit at the edges of the ranges: 172.16 to 172.31 is private and 172.32 is not; fe80
  // to febf is link-local and fec0 is outside. An IPv4-mapped address is judged by the IPv4
  // address inside it. An empty host is not local, so a redirect without a host needs a check of
  // its own.
  const row rows[] = {
      {"localhost", true},
      {"a.localhost", true},
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"192.168.0.1", true},
      {"169.254.1.1", true},
      {"0.0.0.0", true},
      {"::1", true},
      {"[::1]", true},
      {"::", true},
      {"fc00::1", true},
      {"fd12::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"8.8.8.8", false},
      {"2001:db8::1", false},
      {"example.com", false},
      {"", false},
      {"11.0.0.1", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(is_local_network_host(r.host), r.local) << r.host;
}

// For a source that is not the origin, open code 3 closes the pipe at once. Here the failure is
// held back: the timer is set, the state stays at opening and no event is raised until it fires.
TEST_F(ServerPipeTest, AnOriginWithoutAnAntiLinkHintWaitsTwoSeconds) {
  for (bool hint_arrives : {true, false}) {
    SCOPED_TRACE(hint_arrives);
    TearDown();
    source_ = fake_source();
    source_.origin = true;
    SetUp();
    reach(server_data_pipe::kOpening);
    pipe_->open_code = 3;
    // forget() does not clear this log, and the comparison below expects the timer entry alone.
    frame_.log.clear();
    forget();
    deliver();
    EXPECT_EQ(frame_.log,
              std::vector<std::string>{
                  "set timer " + std::to_string(kAntiLinkTimerId) + " 2000"});
    EXPECT_EQ(pipe_->state(), server_data_pipe::kOpening);
    EXPECT_TRUE(events_.empty());
    // The hint changes after the timer was set, so the pipe has to look at it when the timer
    // fires, not when the wait begins.
    source_.hint = hint_arrives;
    // The timer is fired by hand; no time passes on the fake clock.
    pipe_->timer_sink()->OnTimer(kAntiLinkTimerId);
    if (hint_arrives) {
      EXPECT_EQ(pipe_->state(), server_data_pipe::kRetryWaiting);
      EXPECT_FALSE(pipe_->closed());
    } else {
      EXPECT_TRUE(pipe_->closed());
      EXPECT_EQ(source_.reason, kFailureNotFound);
      EXPECT_TRUE(source_.failed_before_answer);
    }
    EXPECT_EQ(events_, std::vector<std::string>{"error 1025"});
  }
}

// The same mismatch has two outcomes. Found in an answer, 10000 against 20000, it leaves the pipe
// waiting to retry; found when the connect completes, it closes the pipe with the size failure.
TEST_F(ServerPipeTest, ASizeThatDiffersIsRetriedOrGivenUp) {
  // A second pipe whose answer differs from the size the source saved.
  source_.responses = 1;
  source_.size = 20000;
  pipe_->size = 0;  // no answer yet while connecting
  reach(server_data_pipe::kOpening);
  // Set only after the connect is through: a size known at that point would already end the pipe,
  // as the second half shows.
  pipe_->size = 10000;
  forget();
  deliver();
  EXPECT_EQ(pipe_->state(), server_data_pipe::kRetryWaiting);
  EXPECT_FALSE(pipe_->closed());
  EXPECT_EQ(events_, std::vector<std::string>{"error 1025"});

  // On reconnecting, a size the pipe knows that the source does not share
  // ends the pipe.
  forget();
  pipe_->open();
  deliver();
  EXPECT_TRUE(pipe_->closed());
  EXPECT_EQ(source_.reason, kFailureSize);
}

// A source answering a range with a 206 at another start: the pipe asks
// once more without relying on ranges; a second such answer is a failure
// counted against the source (its owner delays the retry and drops the
// source at its failure limit) instead of another request at once.
TEST_F(ServerPipeTest, ASecondAnswerAtAnotherStartIsAFailure) {
  reach(server_data_pipe::kOpening);
  pipe_->open_code = 11;
  forget();
  deliver();
  EXPECT_EQ(pipe_->state(), server_data_pipe::kConnecting);
  EXPECT_EQ(events_, std::vector<std::string>{"disconnected"});

  deliver();  // connected again: idle, its ranges went with the connection
  // open_code is still 11, so this request gets the same answer as the first. Only the pipe's
  // memory of the earlier one can make the result differ.
  assign({{0, 4000}});
  ASSERT_EQ(pipe_->state(), server_data_pipe::kOpening);
  forget();
  deliver();  // the same answer again
  EXPECT_EQ(pipe_->state(), server_data_pipe::kRetryWaiting);
  EXPECT_FALSE(pipe_->closed());
  EXPECT_EQ(events_, std::vector<std::string>{"error 1025"});
}

TEST_F(ServerPipeTest, AnAssignmentBeyondTheSizeIsCutOrRefused) {
  reach(server_data_pipe::kReceiving);  // the size is 10000 now
  forget();
  pipe_->read_pos = 0;
  pipe_->set_answer({0, 4000}, true);
  // The second range would end at 14000, past the size of 10000, so 1000 bytes of it are kept.
  assign({{0, 4000}, {9000, 5000}});
  EXPECT_EQ(pipe_->assigned(),
            range_queue(std::vector<byte_range>{{0, 4000}, {9000, 1000}}));
  // This range starts exactly at the end of the file, so cutting leaves nothing. The single "5"
  // also shows that the cut assignment before it posted no message.
  assign({{10000, 10}});
  EXPECT_EQ(messages(), std::vector<std::string>{"5"});
  EXPECT_EQ(events_, std::vector<std::string>{"error 1025"});
}

// A new assignment must not disturb a request already sent. The part that request covers moves to
// the front, and what lies before or after it in the same range is queued behind.
TEST_F(ServerPipeTest, ChangeRangesPutsTheRequestUnderWayFirst) {
  struct row {
    const char* what;
    int32_t state;
    byte_range request;
    uint64_t read_pos;
    std::vector<byte_range> given;
    std::vector<byte_range> expected;
  };
  // In the first row {1000, 2000} ends at 3000 and is split at 1500, where the request ends,
  // giving {1000, 500} and {1500, 1500}. In the second the request starts at 1200, so the front
  // piece runs from there to 3000 and the skipped {1000, 200} follows it.
  const row rows[] = {
      {"opening: the request's range first, split at its end",
       server_data_pipe::kOpening,
       {1000, 500},
       0,
       {{0, 100}, {1000, 2000}},
       {{1000, 500}, {1500, 1500}, {0, 100}}},
      {"opening: a request inside the front range",
       server_data_pipe::kOpening,
       {1200, 100},
       0,
       {{1000, 2000}},
       {{1200, 1800}, {1000, 200}}},
      {"receiving: the range at the read position first, split",
       server_data_pipe::kReceiving,
       {1000, 500},
       1000,
       {{0, 100}, {1000, 2000}},
       {{1000, 500}, {1500, 1500}, {0, 100}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    source_ = fake_source();
    SetUp();
    // The pipe requested the front range already.
    pipe_->open();
    deliver();
    // Assigning the expected front range first makes the pipe's current range start where the
    // row's request does; the request, read position and answer are then set by hand.
    assign({r.expected.front()});
    if (r.state == server_data_pipe::kReceiving)
      deliver();
    ASSERT_EQ(pipe_->state(), r.state);
    pipe_->set_request(r.request);
    pipe_->read_pos = r.read_pos;
    pipe_->set_answer(r.expected.front(), true);
    forget();
    assign(r.given);
    // begin() and end() come from two separate calls, so range_deque() has to return a reference
    // to one container.
    const std::vector<byte_range> got(pipe_->range_deque().begin(),
                                      pipe_->range_deque().end());
    EXPECT_EQ(got, r.expected);
    EXPECT_EQ(pipe_->cur_range(), r.expected.front());
    // The state must not move: rearranging the list neither ends the request under way nor begins
    // another.
    EXPECT_EQ(pipe_->state(), r.state);
  }
}

// With nothing left to read, an empty assignment is answered by "stopped" at once, and the pipe
// stays idle.
TEST_F(ServerPipeTest, AnEmptyAssignmentStopsAnIdlePipe) {
  reach(server_data_pipe::kReceiving);
  pipe_->set_answer({0, 4000}, true);
  assign({{0, 4000}});
  pipe_->read_code = 1;
  pipe_->resume_read();  // idle now
  forget();
  assign({});
  EXPECT_EQ(events_, std::vector<std::string>{"stopped"});
  EXPECT_EQ(pipe_->state(), server_data_pipe::kIdle);
}

// Without a range request the answer serves to learn the size. It goes both to the source and to
// the owner by message; then the pipe drops the ranges reach() assigned and turns idle, where a
// range request would go on to receive.
TEST_F(ServerPipeTest, AProbeAnswerReportsTheSizeAndWaits) {
  pipe_->set_use_range_request(false);  // a whole-file request
  reach(server_data_pipe::kOpening);
  forget();
  deliver();
  ASSERT_EQ(frame_.messages.size(), 1u);
  ASSERT_EQ(frame_.messages[0].id, kPipeSizeMessage);
  // The record still belongs to the queued message; TearDown deletes it.
  auto* rec = reinterpret_cast<pipe_size_record*>(frame_.messages[0].first);
  EXPECT_EQ(rec->pipe, pipe_);
  EXPECT_EQ(rec->file_size, 10000u);
  EXPECT_EQ(pipe_->state(), server_data_pipe::kIdle);
  EXPECT_EQ(pipe_->cur_range(), byte_range());
  EXPECT_TRUE(pipe_->assigned().empty());
  EXPECT_EQ(events_, std::vector<std::string>{"opened"});
  EXPECT_EQ(source_.file_size(), 10000u);
  // The probe counts as an answer of the source even though the pipe keeps no range to read from
  // it.
  EXPECT_EQ(source_.responses, 1u);
}

}  // namespace

}  // namespace p2sp

// The sub-task on the plugin's manual frame, over a real server pipe
// manager and source store, scripted pipes made through the sources'
// factory, and a recording dispatcher channel: what each pipe message does
// to the pipe and its source, the operations of its face, and how it lets
// go (Stop) of the added sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "p2sp/CP2sSubTask.h"
#include "p2sp/dispatcher_bridge.h"
#include "p2sp/p2sp_data_pipe.h"
#include "p2sp/p2sp_task_info.h"
#include "p2sp/plugin_test_util.h"
#include "p2sp/server_data_pipe.h"
#include "p2sp/server_pipe_manager.h"
#include "p2sp/server_res_store.h"
#include "p2sp/server_resource.h"
#include "p2sp/sources_test_util.h"

namespace p2sp {

namespace {

using sources_test::idle_data_pipe;
using sources_test::make_source;
using sources_test::recording_bridge;

// 10u << 20 is 10485760 bytes (10 MiB), the task size that the sources' sizes are set against:
// equal, one byte more or one byte less.
constexpr uint64_t kSize = 10u << 20;

// A server pipe whose ranges and reading the test sets and reads.
class scripted_pipe : public p2sp_data_pipe, public server_pipe_link {
 public:
  // The source is kept as a plain pointer with no reference taken, so it has to outlive the pipe.
  // The face is made here because data_pipe() hands it out without a check.
  scripted_pipe(asyn_message_handler* owner, server_resource* source)
      : p2sp_data_pipe(owner),
        source_(source),
        face_(platform::make_com_object<idle_data_pipe>()) {}

  // p2sp_data_pipe.
  void on_operation_complete(asyn_io_operation*) override {}
  void on_timer(uintptr_t) override {}
  void open() override {}
  void close() override {}
  IUnknown* get_resource_part() override { return nullptr; }
  void* get_resource() override { return nullptr; }
  void resume_read() override { ++resumed; }
  bool is_html() override { return false; }
  void resume_read_unchecked() override {}
  // Keeps the latest list by replacing the previous one, and leaves the assignment itself as it
  // was. An empty list in a test therefore means no change was asked for, or an empty one was.
  void change_ranges(const std::vector<byte_range>& ranges) override {
    changed = ranges;
  }
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object)
      *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count is a constant 1, so references do not decide how long a pipe lives; it goes through
  // release() below.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnWritable() override { return S_OK; }

  // server_pipe_link.
  IDataPipe* data_pipe() override { return face_.get(); }
  IServerDataPipe* server_data_pipe_face() override { return nullptr; }
  server_resource* server_resource_ptr() override { return source_; }
  void set_connection_values(int32_t, int32_t, int32_t, int32_t) override {}
  void set_use_range(bool) override {}
  void detach_socket() override {}
  // The pipe deletes itself, so a test has to read its counters before the pipe is released.
  void release() override { delete this; }
  p2sp_data_pipe* pipe_part() override { return this; }

  // Writes into the base class's assignment directly instead of through change_ranges, so setting
  // up a row does not show in changed.
  void hold(const byte_range& r) { _assigned_ranges.add_range(r); }

  asyn_message_handler* owner_seen() const { return owner_; }
  int resumed = 0;
  std::vector<byte_range> changed;

 private:
  server_resource* source_;
  platform::com_ptr<idle_data_pipe> face_;
};

// Has the signature of server_pipe_factory, so the fixture can install it. Every pipe it makes is
// a scripted_pipe, which is what open_pipe's cast depends on.
server_pipe_link* make_scripted_pipe(asyn_message_handler* owner,
                                     server_resource* source) {
  return new scripted_pipe(owner, source);
}

// Stands in for the controller. Byte counts and the downloading signal leave a trace; the other
// calls do nothing or answer 0.
class recording_task_info : public p2sp_task_info {
 public:
  void get_received_ranges(range_queue*) override {}
  void add_progress(uint32_t) override {}
  void get_server_sources(std::vector<server_resource*>*) override {}
  int get_peer_info(int32_t*, uint8_t*) override { return 0; }
  int discard_sources(const std::vector<IResource*>&) override { return 0; }
  int on_bytes_received(server_pipe_link* pipe, uint32_t bytes) override {
    counted.emplace_back(pipe, bytes);
    return 0;
  }
  void set_downloading() override { ++downloading; }
  int get_query_flags() override { return 0; }

  std::vector<std::pair<server_pipe_link*, uint32_t>> counted;
  int downloading = 0;
};

// An output that accepts each call and stores nothing. Operations compares its address with what
// message 19 hands out.
class idle_output : public platform::com_object_root<IDataOutput> {
 public:
  HRESULT Advise(IDataOutputEvents*) override { return S_OK; }
  HRESULT Unadvise(IDataOutputEvents*) override { return S_OK; }
  HRESULT Write(uint64_t, uint64_t, const uint8_t*, uint32_t, const char*)
      override {
    return S_OK;
  }
  // 1 is S_FALSE: it passes SUCCEEDED but is not equal to S_OK.
  HRESULT CanWrite() override { return 1; }
  HRESULT GetFilePath(IWStringSetter*) override { return S_OK; }
};

// A limit that grants 1024 bytes at once whatever is asked and ignores reports, so no test waits
// for quota. The tests use it mainly for its identity.
class fixed_limit : public platform::com_object_root<ISpeedLimit> {
 public:
  HRESULT SetLimit(uint32_t) override { return S_OK; }
  HRESULT GetLimit(uint32_t* v) override {
    *v = 1024;
    return S_OK;
  }
  HRESULT Request(uint32_t, uint32_t* granted, uint32_t* wait) override {
    *granted = 1024;
    *wait = 0;
    return S_OK;
  }
  HRESULT Report(uint32_t) override { return S_OK; }
  HRESULT GetSpeed(uint32_t* v) override {
    *v = 0;
    return S_OK;
  }
  HRESULT SetParent(ISpeedLimit*) override { return E_NOTIMPL; }
  HRESULT GetParent(ISpeedLimit**) override { return E_NOTIMPL; }
};

// Counts the pipe events a sub-task passes to an advised sink; the pipe arguments are not kept.
class pipe_counter : public platform::com_object_root<IP2sSubTaskEvents> {
 public:
  HRESULT OnPipeAdded(IServerDataPipe*) override {
    ++added;
    return S_OK;
  }
  HRESULT OnPipeRemoved(IServerDataPipe*) override {
    ++removed;
    return S_OK;
  }
  int added = 0;
  int removed = 0;
};

// Builds a started sub-task of kSize with an origin source, a store and a pipe manager around it.
// The sub-task receives plain pointers to these parts, so they have to exist until it has been
// stopped and released.
class SubTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory is shared by the whole process. The old one is kept so that TearDown can put it
    // back, and the scripted one has to be in place before a source creates a pipe.
    saved_factory_ = get_server_pipe_factory();
    set_server_pipe_factory(&make_scripted_pipe);
    channel_ = platform::make_com_object<recording_bridge>();
    bridge_ = std::make_unique<dispatcher_bridge>(channel_.get());
    // The fixture keeps the reference that make_source returns and gives it up in TearDown, after
    // the store is gone.
    origin_ = make_source("http://origin.example/f.bin", true);
    store_ = std::make_unique<server_res_store>(nullptr, &pipes_, nullptr,
                                                origin_, 1, nullptr);
    output_ = platform::make_com_object<idle_output>();
    make_sub_task(kSize);
    store_->set_bridge(channel_.get());
  }
  // The order matters: pipes go first because they point at their sources, then the sub-task while
  // the store and pipe manager it was given still exist, then the store, and last the origin. The
  // factory is restored when no more pipes will be made.
  void TearDown() override {
    release_pipes();
    if (sub_) {
      sub_->Stop();
      sub_->Release();
    }
    store_.reset();
    origin_->Release();
    set_server_pipe_factory(saved_factory_);
  }

  // Wires both directions: the sub-task gets the manager and the store, and each of them is told
  // of the sub-task. A size of 0 means not yet known. A failed ASSERT leaves this helper but not
  // its caller.
  void make_sub_task(uint64_t size) {
    sub_ = new CP2sSubTask(size, 0, nullptr, nullptr, bridge_.get(),
                           output_.get(), &pipes_, store_.get(), &info_);
    pipes_.set_sub_task(sub_);
    store_->set_sub_task(sub_);
    ASSERT_EQ(sub_->Start(), S_OK);
  }
  // The returned pointer carries no reference of its own and is good for as long as the store
  // keeps the source.
  server_resource* add_source(const std::string& url) {
    server_resource* source = make_source(url);
    EXPECT_TRUE(store_->add(source));
    source->Release();  // the store holds it
    return source;
  }
  // A null from create_pipe stays null through the cast, so callers test the result before using
  // it.
  scripted_pipe* open_pipe(server_resource* source) {
    return static_cast<scripted_pipe*>(source->create_pipe());
  }
  // Each pipe is released through the source that owns it. The loop ends because release_pipe
  // takes the pipe out of the manager, so first() must be asked again on each turn.
  void release_pipes() {
    while (pipes_.size() != 0) {
      server_pipe_link* pipe = pipes_.first();
      pipe->server_resource_ptr()->release_pipe(pipe);
    }
  }
  // PostMessage only queues; running the frame until idle delivers the message, and whatever it
  // posts in turn, before this returns. Tests can therefore check results on the next line.
  void post(uint32_t message, uintptr_t first, uintptr_t second = 0) {
    ASSERT_NE(sub_->sink(), nullptr);
    env_.frame->PostMessage(sub_->sink(), message, first, second);
    env_.frame->run_until_idle();
  }
  // The value that stands for a pipe in a message; the receiver matches it against the pipes it
  // holds.
  static uintptr_t identity(server_pipe_link* pipe) {
    return pipe->message_identity();
  }
  // Message 2 as a pipe posts it: a record the receiver frees.
  void post_size(server_pipe_link* pipe, uint64_t size) {
    // A scripted_pipe is not a server_data_pipe. The cast only carries the identity in the
    // record's field type, so the pointer is a key to compare and must not be followed.
    post(kPipeSizeMessage,
         reinterpret_cast<uintptr_t>(new pipe_size_record{
             reinterpret_cast<server_data_pipe*>(identity(pipe)), size}));
  }
  // The record passes to the receiver, which frees it, so it is made with new and not touched
  // after the post.
  void post_redirect(server_pipe_link* pipe, const std::string& url) {
    auto* record = new pipe_redirect_record;
    record->pipe = reinterpret_cast<server_data_pipe*>(identity(pipe));
    parse_url(url, &record->url);
    post(kPipeRedirectMessage, reinterpret_cast<uintptr_t>(record));
  }
  // Counts entries equal to the whole text since the log was last cleared; a partial match does
  // not count.
  size_t logged(const std::string& what) const {
    return static_cast<size_t>(
        std::count(channel_->log.begin(), channel_->log.end(), what));
  }

  // Declared first, so the frame is built before the other members and destroyed after them.
  plugin_test::plugin_fixture env_;
  server_pipe_factory saved_factory_ = nullptr;
  platform::com_ptr<recording_bridge> channel_;
  std::unique_ptr<dispatcher_bridge> bridge_;
  server_pipe_manager pipes_{0, 0, 0, 0};
  server_resource* origin_ = nullptr;
  std::unique_ptr<server_res_store> store_;
  platform::com_ptr<idle_output> output_;
  recording_task_info info_;
  CP2sSubTask* sub_ = nullptr;
};

// Each pipe message against the pipe's source: accepted (the source
// downloads), given back to the dispatcher with or without a failure
// counted, moved by a redirect, or left alone.
TEST_F(SubTaskTest, PipeMessages) {
  enum kind { size_msg, out_of_file_msg, failed_msg, redirect_msg };
  struct row {
    const char* what;
    kind message;
    uint64_t source_size;
    bool ranges;       // the source serves ranges
    int connections;   // pipes open on the source
    bool holds;        // the pipe holds an assignment
    bool accepted;     // source downloading, the controller told
    int resumed;
    bool whole_file;   // the assignment became the whole file
    uint32_t failures;
    size_t given_back;
    bool moved;        // the source's address is the redirect's
  };
  // With kSize at 10485760, sources of 10485761 and 10485759 bytes both expect a failure and the
  // pipe given back. The row without ranges on two connections expects both outcomes: its size
  // matches, so the source is accepted and the controller told, and then the pipe is given back
  // with a failure.
  const row rows[] = {
      {"same size, ranges: read on", size_msg, kSize, true, 1, true, true, 1,
       false, 0, 0, false},
      {"one byte more: back with a failure", size_msg, kSize + 1, true, 1,
       true, false, 0, false, 1, 1, false},
      {"one byte less, by message 5", out_of_file_msg, kSize - 1, true, 1,
       true, false, 0, false, 1, 1, false},
      {"same size by message 5", out_of_file_msg, kSize, true, 1, true, true,
       1, false, 0, 0, false},
      {"no ranges, one connection: the whole file", size_msg, kSize, false,
       1, true, true, 0, true, 0, 0, false},
      {"no ranges, nothing held: left alone", size_msg, kSize, false, 1,
       false, true, 0, false, 0, 0, false},
      {"no ranges, two connections: back with a failure", size_msg, kSize,
       false, 2, true, true, 0, false, 1, 1, false},
      {"the pipe gave up", failed_msg, kSize, true, 1, true, false, 0, false,
       1, 1, false},
      {"redirect of the only connection: moved", redirect_msg, kSize, true, 1,
       true, false, 0, false, 0, 1, true},
      {"redirect of one of two: back with a failure, not moved", redirect_msg,
       kSize, true, 2, true, false, 0, false, 1, 1, false},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The log and the downloading count are reset for each row, so the expected numbers are per
    // row and not running totals.
    channel_->log.clear();
    info_.downloading = 0;
    // Each row gets its own host, mirror1 to mirror10, so failure counts and addresses from an
    // earlier row cannot leak into it.
    server_resource* source =
        add_source("http://mirror" + std::to_string(++n) + ".example/f.bin");
    source->set_file_size(r.source_size);
    source->set_range_supported(r.ranges);
    scripted_pipe* pipe = open_pipe(source);
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->owner_seen(), sub_) << "the source's pipes report here";
    // Starts at 1 because one pipe is open already: connections = 2 opens one more, connections =
    // 1 opens none.
    for (int i = 1; i < r.connections; ++i)
      ASSERT_NE(open_pipe(source), nullptr);
    // 64 KiB starting at 4 MiB lies well inside the file, so it cannot be mistaken for the
    // whole-file range (0, kSize) that one row expects.
    if (r.holds)
      pipe->hold(byte_range(4194304, 65536));
    source->set_state(1);
    // Kept as text, since a redirect changes the address the source reports.
    const std::string address_before = source->current_url().to_string();
    switch (r.message) {
      case size_msg:
        // The 7 makes the record disagree with the source. In the first row the record says
        // 10485767 while the source says 10485760, and the row is still accepted, so the decision
        // rests on the source's size.
        post_size(pipe, r.source_size + 7);  // the record's size is not read
        break;
      case out_of_file_msg:
        post(kPipeOutOfFileMessage, identity(pipe));
        break;
      case failed_msg:
        post(kPipeFailedMessage, identity(pipe));
        break;
      case redirect_msg:
        post_redirect(pipe, "http://moved.example/g.bin");
        break;
    }
    EXPECT_EQ(info_.downloading, r.accepted ? 1 : 0);
    // The state is checked for accepted rows only; the other rows make no statement about it.
    if (r.accepted) {
      EXPECT_EQ(source->get_dispatch_state(), 2);
    }
    // Reads the pipe after it may have been given back, which works because the row's pipes stay
    // open until release_pipes below.
    EXPECT_EQ(pipe->resumed, r.resumed);
    if (r.whole_file) {
      ASSERT_EQ(pipe->changed.size(), 1u);
      EXPECT_EQ(pipe->changed[0].position, 0u);
      EXPECT_EQ(pipe->changed[0].length, kSize);
    } else {
      EXPECT_TRUE(pipe->changed.empty());
    }
    EXPECT_EQ(source->failure_count, r.failures);
    EXPECT_EQ(logged("remove pipe"), r.given_back);
    if (r.moved) {
      EXPECT_EQ(source->current_url().host, "moved.example");
      EXPECT_EQ(logged("add pipe"), 1u) << "a new pipe on the new address";
      // The moved row opens one connection, so 2 are expected: the old pipe is still in the
      // manager beside the new one.
      EXPECT_EQ(pipes_.size(), static_cast<size_t>(r.connections + 1));
    } else {
      EXPECT_EQ(source->current_url().to_string(), address_before);
      EXPECT_EQ(logged("add pipe"), 0u);
    }
    // Empties the manager, or the next row's pipe count would include this row's pipes.
    release_pipes();
  }
}

// A message about a pipe the task no longer holds changes nothing; the
// records of messages 2 and 4 are freed all the same (the leak check
// watches).
TEST_F(SubTaskTest, PipesNotHeldAreIgnored) {
  server_resource* source = add_source("http://mirror.example/f.bin");
  source->set_file_size(kSize);
  scripted_pipe* pipe = open_pipe(source);
  ASSERT_NE(pipe, nullptr);
  // Only one pipe is open, so its identity plus 8 matches no held pipe. It is a made-up value that
  // nothing may dereference.
  const uintptr_t gone = identity(pipe) + 8;
  post(kPipeFailedMessage, gone);
  post(kPipeOutOfFileMessage, gone);
  post(CP2sSubTask::kByteCountMessage, gone, 100);
  post(kPipeSizeMessage, reinterpret_cast<uintptr_t>(new pipe_size_record{
                             reinterpret_cast<server_data_pipe*>(gone), 1}));
  // The address stays empty because the record should be dropped before it is used.
  auto* redirect = new pipe_redirect_record;
  redirect->pipe = reinterpret_cast<server_data_pipe*>(gone);
  post(kPipeRedirectMessage, reinterpret_cast<uintptr_t>(redirect));
  EXPECT_EQ(source->failure_count, 0u);
  EXPECT_EQ(logged("remove pipe"), 0u);
  EXPECT_EQ(logged("add pipe"), 0u);
  EXPECT_EQ(info_.downloading, 0);
  EXPECT_TRUE(info_.counted.empty());
  // Held: the byte count reaches the controller with its pipe.
  post(CP2sSubTask::kByteCountMessage, identity(pipe), 100);
  ASSERT_EQ(info_.counted.size(), 1u);
  EXPECT_EQ(info_.counted[0].first, pipe);
  EXPECT_EQ(info_.counted[0].second, 100u);
}

// While the task does not know its size, only a source that knows none is
// accepted; once the controller hands on the size, a source of that size is.
TEST_F(SubTaskTest, SizeNotYetKnown) {
  // SetUp made a sub-task that knows its size. It is stopped and released first, and make_sub_task
  // then points the manager and the store at the new one.
  sub_->Stop();
  sub_->Release();
  make_sub_task(0);
  // No size is set on this source, so neither it nor the task knows one, and it is the one
  // expected to be accepted.
  server_resource* unknown = add_source("http://a.example/f.bin");
  server_resource* sized = add_source("http://b.example/f.bin");
  sized->set_file_size(kSize);
  scripted_pipe* a = open_pipe(unknown);
  scripted_pipe* b = open_pipe(sized);
  post(kPipeOutOfFileMessage, identity(a));
  post(kPipeOutOfFileMessage, identity(b));
  EXPECT_EQ(unknown->failure_count, 0u);
  EXPECT_EQ(sized->failure_count, 1u);
  EXPECT_EQ(info_.downloading, 1);
  sub_->set_file_size(kSize);
  // The same pipe reports again after its refusal. The failure count stays at the 1 from before,
  // and the downloading count goes from 1 to 2.
  post(kPipeOutOfFileMessage, identity(b));
  EXPECT_EQ(sized->failure_count, 1u) << "no second failure";
  EXPECT_EQ(info_.downloading, 2);
}

// The face: start and stop once each, reserved slots refused, no speed of
// its own, the speed limit only for which 1, sinks advised once.
TEST_F(SubTaskTest, Operations) {
  // Calls go through the interface pointer, as a user of the sub-task would make them.
  IP2sSubTask* face = sub_;
  // SetUp has already started the sub-task, so this is a second start.
  EXPECT_EQ(face->Start(), E_UNEXPECTED);
  EXPECT_EQ(face->Reserved5(0), E_ACCESSDENIED);
  EXPECT_EQ(face->Reserved6(0, 0), E_ACCESSDENIED);
  EXPECT_EQ(face->Reserved7(0, 0), E_ACCESSDENIED);
  EXPECT_EQ(face->Reserved8(), E_ACCESSDENIED);
  EXPECT_EQ(face->Reserved10(0, 0), E_ACCESSDENIED);
  EXPECT_EQ(face->Reserved11(0, 0), E_ACCESSDENIED);
  EXPECT_EQ(face->Reserved13(0), E_ACCESSDENIED);
  // Starting from -1 shows that GetSpeed really writes the zeros.
  int32_t speed = -1, second = -1;
  EXPECT_EQ(face->GetSpeed(&speed, &second), S_OK);
  EXPECT_EQ(speed, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(face->GetSpeed(nullptr, nullptr), S_OK);

  // The three interfaces must yield the same pointer, as COM asks of IUnknown for object identity.
  // The com_ptr gives each reference back at the end of its turn.
  for (const GUID& iid : {IP2sSubTask::iid, ISubTask::iid, IID_IUnknown}) {
    platform::com_ptr<IUnknown> view;
    EXPECT_EQ(face->QueryInterface(iid, view.put_void()), S_OK);
    EXPECT_EQ(view.get(), static_cast<IUnknown*>(face));
  }
  // Starts as a non-null pointer, so the null found afterwards shows that a refused query clears
  // it.
  void* other = &speed;
  EXPECT_EQ(face->QueryInterface(IDataOutput::iid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  // The pipes' speed limit (message 18) and the data output (19).
  auto limit = platform::make_com_object<fixed_limit>();
  ISpeedLimit* asked = nullptr;
  // The address of asked travels as the first value and the receiver fills it in. SendMessage
  // returns after the message is handled, so no run of the frame is needed here.
  env_.frame->SendMessage(sub_->sink(), CP2sSubTask::kSpeedLimitMessage,
                          reinterpret_cast<uintptr_t>(&asked), 0);
  EXPECT_EQ(asked, nullptr) << "no limit before SetSpeedLimit(1)";
  // A which of 0 is answered with S_OK but sets no adapter.
  EXPECT_EQ(face->SetSpeedLimit(0, limit.get()), S_OK);
  EXPECT_EQ(sub_->speed_adapter(), nullptr);
  EXPECT_EQ(face->SetSpeedLimit(1, limit.get()), S_OK);
  env_.frame->SendMessage(sub_->sink(), CP2sSubTask::kSpeedLimitMessage,
                          reinterpret_cast<uintptr_t>(&asked), 0);
  EXPECT_EQ(asked, static_cast<ISpeedLimit*>(limit.get()));
  // The message hands over a reference, which the test gives back. The check keeps a failed
  // expectation from turning into a call through null.
  if (asked)
    asked->Release();
  IDataOutput* output = nullptr;
  env_.frame->SendMessage(sub_->sink(), CP2sSubTask::kDataOutputMessage,
                          reinterpret_cast<uintptr_t>(&output), 0);
  EXPECT_EQ(output, output_.get());
  if (output)
    output->Release();

  auto sink = platform::make_com_object<pipe_counter>();
  EXPECT_EQ(face->Advise(sink.get()), S_OK);
  EXPECT_EQ(face->Advise(sink.get()), E_UNEXPECTED);
  EXPECT_EQ(face->Unadvise(sink.get()), S_OK);
  EXPECT_EQ(face->Unadvise(sink.get()), E_UNEXPECTED);
}

// The pipe manager tells the sub-task of its sources' pipes, and the
// sub-task its sinks. Stop has the dispatcher discard every source but the
// origin, drops the speed limit and takes the sink off the frame.
TEST_F(SubTaskTest, PipeEventsAndStop) {
  auto sink = platform::make_com_object<pipe_counter>();
  // Advised before the pipe is opened, or the added event would be missed.
  ASSERT_EQ(sub_->Advise(sink.get()), S_OK);
  server_resource* source = add_source("http://mirror.example/f.bin");
  scripted_pipe* pipe = open_pipe(source);
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(sink->added, 1);
  // The pipe pointer must not be used after this line.
  source->release_pipe(pipe);
  EXPECT_EQ(sink->removed, 1);

  auto limit = platform::make_com_object<fixed_limit>();
  sub_->SetSpeedLimit(1, limit.get());
  // Cleared just before Stop, so the discard counted below can only come from Stop.
  channel_->log.clear();
  EXPECT_EQ(sub_->Stop(), S_OK);
  EXPECT_EQ(logged("discard"), 1u) << "the mirror only";
  // The source can still be read after Stop because the store, which holds it, lives until
  // TearDown.
  EXPECT_EQ(source->get_dispatch_state(), 4);
  EXPECT_NE(origin_->get_dispatch_state(), 4);
  EXPECT_EQ(sub_->speed_adapter(), nullptr);
  EXPECT_EQ(sub_->sink(), nullptr) << "no message reaches it any more";
  EXPECT_EQ(sub_->Stop(), E_UNEXPECTED);
  // A stopped sub-task can be started again. After the Stop that follows, TearDown stops it once
  // more and ignores the answer.
  EXPECT_EQ(sub_->Start(), S_OK);
  sub_->Stop();
}

}  // namespace

}  // namespace p2sp

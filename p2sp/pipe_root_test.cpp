// The pipe root and its COM face: the dispatcher's assignment reaching the
// pipe in its own positions, every event reaching every sink in advise order,
// and the IDataPipe slots answering from the pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/com_utility/setter.h"
#include "p2sp/pipe_events_test_util.h"
#include "p2sp/priority_ranges.h"
#include "p2sp/server_data_pipe_root.h"
#include "platform/com/object.h"

namespace p2sp {

namespace {

// A pipe with no transport: it records the assignments it is handed.
class probe_pipe : public p2sp_data_pipe,
                   public CServerDataPipeRoot<IHttpDataPipe2> {
 public:
  explicit probe_pipe(uint64_t offset = 0)
      : p2sp_data_pipe(nullptr), CServerDataPipeRoot("http_data_pipe", this) {
    _dispatch_info.offset = offset;
  }

  // One count and one QueryInterface for every view, the pipe's
  // IDataOutputEvents included.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return CServerDataPipeRoot::QueryInterface(riid, object);
  }
  ULONG AddRef() override { return CServerDataPipeRoot::AddRef(); }
  ULONG Release() override { return CServerDataPipeRoot::Release(); }

  void on_operation_complete(asyn_io_operation*) override {}
  void on_timer(uintptr_t) override {}
  HRESULT OnWritable() override { return S_OK; }
  void open() override { log.push_back("open"); }
  void close() override { log.push_back("close"); }
  IUnknown* get_resource_part() override { return nullptr; }
  void* get_resource() override { return nullptr; }
  void resume_read() override {}
  bool is_html() override { return false; }
  void resume_read_unchecked() override {}
  void change_ranges(const std::vector<byte_range>& ranges) override {
    changed = ranges;
  }
  HRESULT SetSendReferer(int32_t value) override {
    send_referer = value == 1;
    return S_OK;
  }
  HRESULT GetSendReferer() override { return send_referer ? S_OK : S_FALSE; }
  HRESULT GetAssignedPosition(uint64_t* position) override {
    *position = 0;
    return S_OK;
  }

  void set_state(bool range_request, bool no_range, bool aux) {
    _use_range_request = range_request;
    _not_support_range = no_range;
    _aux_flag = aux;
  }

  std::vector<byte_range> changed;
  std::vector<std::string> log;
  bool send_referer = false;
};

// A sink that writes "<name>:<event>" for each event it hears, and may leave
// the pipe from inside one.
using pipe_test::recording_sink;

// Raises all twelve events once, in raiser order.
void raise_all(pipe_events_raiser& r) {
  r.OnConnectBegin();
  r.OnConnected();
  r.OnOpenBegin();
  r.OnOpened();
  r.OnDisconnected();
  r.OnPipeError(kPipeErrorCode);
  r.OnOpenRequested();
  r.OnStopped();
  r.OnDataReceived(byte_range(10, 20));
  r.OnRangeReported(byte_range(1, 2));
  r.OnRangesDone();
  r.OnExtraDataReceived(byte_range(30, 5));
}

const std::vector<std::string> kAllEvents = {
    "connect begin", "connected",    "open begin",     "opened",
    "disconnected",  "error 1025",   "open requested", "stopped",
    "data 10+20",    "reported 1+2", "ranges done",    "extra 30+5"};

TEST(PipeRootTest, AssignmentsReachThePipeInItsOwnPositions) {
  struct row {
    uint64_t offset;
    std::vector<byte_range> given;
    std::vector<byte_range> expected;
  };
  const row rows[] = {
      // Offset 0 passes everything as it is.
      {0, {{5, 10}, {0, byte_range::open_length}}, {{5, 10}, {0, UINT64_MAX}}},
      {1000, {{1500, 100}}, {{500, 100}}},
      {1000,
       {{1000, 1}, {4000, byte_range::open_length}},
       {{0, 1}, {3000, byte_range::open_length}}},
      {1000, {}, {}},
  };
  for (const row& r : rows) {
    probe_pipe* pipe = new probe_pipe(r.offset);
    pipe->changed = {{99, 99}};
    EXPECT_EQ(pipe->AssignRanges(r.given.data(),
                                 static_cast<uint32_t>(r.given.size())),
              S_OK);
    EXPECT_EQ(pipe->changed, r.expected) << r.offset;
    pipe->Release();
  }
}

TEST(PipeRootDeathTest, APositionBeforeTheWindowIsRefused) {
  EXPECT_DEATH(
      {
        probe_pipe* pipe = new probe_pipe(1000);
        const byte_range r(999, 10);
        pipe->AssignRanges(&r, 1);
      },
      "_dispatch_info.offset <= pos");
}

TEST(PipeRootTest, EverySinkHearsEveryEventInAdviseOrder) {
  probe_pipe* pipe = new probe_pipe;
  // No sink: nothing is raised and nothing fails.
  raise_all(*pipe);

  std::vector<std::string> log;
  auto a = platform::make_com_object<recording_sink>(&log, "A");
  auto b = platform::make_com_object<recording_sink>(&log, "B");
  IDataPipe* face = pipe;
  ASSERT_EQ(face->Advise(a.get()), S_OK);
  ASSERT_EQ(face->Advise(b.get()), S_OK);
  EXPECT_EQ(face->Advise(a.get()), E_UNEXPECTED);  // still one entry
  raise_all(*pipe);
  std::vector<std::string> expected;
  for (const std::string& e : kAllEvents) {
    expected.push_back("A:" + e);
    expected.push_back("B:" + e);
  }
  EXPECT_EQ(log, expected);

  EXPECT_EQ(face->Unadvise(a.get()), S_OK);
  EXPECT_EQ(face->Unadvise(a.get()), E_UNEXPECTED);
  log.clear();
  pipe->OnRangesDone();
  EXPECT_EQ(log, std::vector<std::string>{"B:ranges done"});
  // The pipe goes with B still advised: B's reference goes with it.
  pipe->Release();
}

TEST(PipeRootTest, ASinkThatLeavesDuringAnEventHearsNoLaterOne) {
  probe_pipe* pipe = new probe_pipe;
  std::vector<std::string> log;
  IDataPipe* face = pipe;
  {
    auto a = platform::make_com_object<recording_sink>(&log, "A");
    auto b = platform::make_com_object<recording_sink>(&log, "B");
    a->leave_on_connected = face;
    face->Advise(a.get());
    face->Advise(b.get());
  }
  // The pipe's references are the only ones left: A's Unadvise inside the
  // raise releases the list's, and the raise's own keeps A alive to the end.
  pipe->OnConnected();
  pipe->OnOpened();
  EXPECT_EQ(log, (std::vector<std::string>{"A:connected", "B:connected",
                                           "B:opened"}));
  pipe->Release();
}

TEST(PipeRootTest, SlotsAnswerFromThePipe) {
  probe_pipe* pipe = new probe_pipe;
  IHttpDataPipe2* face = pipe;

  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(pipe->QueryInterface(IDataOutputEvents::iid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  for (const GUID& iid : {IID_IUnknown, IDataPipe::iid, IServerDataPipe::iid,
                          IHttpDataPipe::iid, IHttpDataPipe2::iid}) {
    ASSERT_EQ(pipe->QueryInterface(iid, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(face));
    face->Release();
  }
  ASSERT_EQ(pipe->QueryInterface(IStatObject::iid, &out), S_OK);
  IStatObject* stat = static_cast<IStatObject*>(out);
  std::string name = "x";
  CStringSetter name_setter(name);
  EXPECT_EQ(stat->GetStatName(&name_setter), S_OK);
  EXPECT_EQ(name, "IDataPipe");
  stat->Release();

  struct row {
    bool range_request, no_range, aux;
    HRESULT supported, dispatch_flag, reusable;
  };
  for (const row& r : {row{true, false, false, S_OK, S_FALSE, S_FALSE},
                       row{false, true, true, S_FALSE, S_OK, S_OK}}) {
    pipe->set_state(r.range_request, r.no_range, r.aux);
    EXPECT_EQ(face->IsRangeSupported(), r.supported);
    EXPECT_EQ(face->GetDispatchFlag(), r.dispatch_flag);
    EXPECT_EQ(face->IsReusable(), r.reusable);
  }
  uint64_t pos = 0;
  uint32_t value = 0;
  EXPECT_EQ(face->GetOpenPosition(&pos), S_OK);
  EXPECT_EQ(pos, UINT64_MAX);  // reading nothing
  EXPECT_EQ(face->GetRequestUnit(&value), S_OK);
  EXPECT_EQ(value, 65536u);
  EXPECT_EQ(face->GetMinExpectedSumLength(&value), S_OK);
  EXPECT_EQ(value, 524288u);
  face->SetMinExpectedSumLength(1000);
  face->GetMinExpectedSumLength(&value);
  EXPECT_EQ(value, 1000u);
  EXPECT_EQ(face->GetPendingCount(&value), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(face->GetOptionFlag(), S_OK);
  EXPECT_EQ(face->GetResource(&out), S_OK);
  EXPECT_EQ(out, nullptr);

  // SetSendReferer: only 1 sets the mark.
  face->SetSendReferer(1);
  EXPECT_EQ(face->GetSendReferer(), S_OK);
  face->SetSendReferer(2);
  EXPECT_EQ(face->GetSendReferer(), S_FALSE);

  range_queue got(byte_range(7, 7));
  CRangesSetter setter(got);
  EXPECT_EQ(face->GetAssignedRanges(&setter), S_OK);
  EXPECT_TRUE(got.empty());

  face->Start();
  face->Stop();
  EXPECT_EQ(pipe->log, (std::vector<std::string>{"open", "close"}));
  pipe->Release();
}

}  // namespace

}  // namespace p2sp

// Interfaces of the asynchronous network framework (the module `framework`).
//
// Every plugin reaches the framework through one service, the frame
// (`IAsynFrame`, published by the host under the service GUID equal to
// IAsynFrame::iid). The frame owns one thread, the frame thread, on which
// every timer, frame message, I/O completion and framework object is served.
// Clients make operations, timers and sockets through the frame and receive
// their results through the sink interfaces declared here
// (`IAsynIoOperationEvents`, `IAsynTimerEvents`, `IAsynMessageEvents`,
// `IAsynFrameEvents`), always on the frame thread.
//
// Thread-safety: each slot of `IAsynFrame` says which threads may call it
// ("frame" slots answer E_ACCESSDENIED elsewhere). Objects made by the frame
// belong to the frame thread unless their own interface says otherwise.
//
// Slot order is binding: every declaration lists its virtual functions in
// slot order after IUnknown's three. Values that may carry an address
// (operation user data, message parameters, timer ids) are uintptr_t.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

// Declared by the host (interfaces/surfload.h) and the component kit.
struct ISetting;
struct IStatDat;
struct IStringSetter;

struct IAsynIoOperation;
struct IAsynFileScatterOperation;
struct IAsynTcpListener;
struct IAsynTcpListener2;
struct IAsynTcpSocket;
struct IAsynUdpSocket;
struct IAsynUdpSocket2;
struct IAsynFile;
struct IAsynIcmpSocket;
struct IAsynDns;
struct IAsynSSLSocket;
struct IAsynProxyTcpSocket;
struct IAsynProxySSLSocket;
struct ISpeedLimit;

// One element of a scatter or gather file transfer: the address of one
// slip-sized buffer, padded to 64 bits. The array ends with a zero element.
union file_segment_element {
  void* buffer;
  uint64_t alignment;
};
static_assert(sizeof(file_segment_element) == 8);

// Kinds of operation (IAsynIoOperation's record).
enum asyn_io_operation_kind : int32_t {
  asyn_io_kind_stop_marker = -1,
  asyn_io_kind_none = 0,  // the signal of a watched handle
  asyn_io_kind_connect = 1,
  asyn_io_kind_receive = 2,
  asyn_io_kind_send = 3,
  asyn_io_kind_accept = 4,
  asyn_io_kind_socks5_bind = 5,
  asyn_io_kind_file_create = 101,
  asyn_io_kind_file_read = 102,
  asyn_io_kind_file_write = 103,
  asyn_io_kind_file_flush = 104,
  asyn_io_kind_file_extend = 105,
  asyn_io_kind_file_scatter_read = 106,
  asyn_io_kind_file_gather_write = 107,
  asyn_io_kind_dns_lookup = 201,
  asyn_io_kind_proxy_test_start = 2000,
  asyn_io_kind_proxy_test_abort = 2001,
  asyn_io_kind_frame_message = 0x33339999,
};

// Told when an operation completes: once per completed operation, on the frame
// thread. The result is read from the operation (GetResult).
struct IAsynIoOperationEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{A13FF036-B25B-4796-A21B-58ACAA42070E}");
  virtual HRESULT OnComplete(IAsynIoOperation* operation) = 0;  // 3
};

// An asynchronous action: a buffer, the range of it that a read or write uses,
// a file position or peer address, the result (error, bytes) and the sink told
// on completion. Made by IAsynFrame slots 13 and 16. Its own slots do not
// check the thread; starting I/O with it does.
struct IAsynIoOperation : IUnknown {
  static constexpr GUID iid =
      platform::guid("{1A885E07-1A92-4235-B303-35B837741CAD}");
  virtual HRESULT SetUserData(uintptr_t value) = 0;                    // 3
  virtual HRESULT GetUserData(uintptr_t* value) = 0;                   // 4
  virtual HRESULT SetResult(int32_t error, uint32_t bytes) = 0;        // 5
  virtual HRESULT GetResult(int32_t* error, uint32_t* bytes) = 0;      // 6
  virtual HRESULT SetResultObject(IUnknown* object) = 0;               // 7
  virtual HRESULT GetResultObject(IUnknown** object) = 0;              // 8
  virtual HRESULT AllocBuffer(uint32_t size) = 0;                      // 9
  virtual HRESULT GetBuffer(uint8_t** buffer, uint32_t* length) = 0;   // 10
  virtual HRESULT FreeBuffer() = 0;                                    // 11
  virtual HRESULT SetIoRange(uint32_t offset, uint32_t length) = 0;    // 12
  virtual HRESULT GetIoRange(uint32_t* offset, uint32_t* length) = 0;  // 13
  virtual HRESULT SetFilePosition(uint32_t low, uint32_t high) = 0;    // 14
  virtual HRESULT GetFilePosition(uint64_t* position) = 0;             // 15
  // address: IPv4 in network order; port in host order.
  virtual HRESULT SetAddress(uint32_t address, uint16_t port) = 0;    // 16
  virtual HRESULT GetAddress(uint32_t* address, uint16_t* port) = 0;  // 17
  virtual HRESULT Cancel() = 0;                                       // 18
};

// An operation with the segment array of scatter and gather file transfers.
struct IAsynFileScatterOperation : IAsynIoOperation {
  static constexpr GUID iid =
      platform::guid("{B903C91F-F78D-49C5-830C-CBFE810AD15A}");
  virtual HRESULT SetSegmentCount(uint32_t count) = 0;  // 19
  virtual HRESULT GetSegments(uint32_t* count,
                              file_segment_element** segments) = 0;  // 20
  virtual HRESULT SetSegmentIndex(uint32_t index) = 0;               // 21
  virtual HRESULT GetSegmentIndex(uint32_t* index) = 0;              // 22
};

// Answered only by operations this framework made; `object` receives the
// framework's own object behind the interface.
struct IAsynIoOperationObject : IUnknown {
  static constexpr GUID iid =
      platform::guid("{F98E898C-9A9F-4D7E-AE1D-F767C35BF618}");
  virtual HRESULT GetObject(void** object) = 0;  // 3
};

// The first slots of every socket interface and of IAsynFile.
struct IAsynIoDevice : IUnknown {
  static constexpr GUID iid =
      platform::guid("{EC5D0247-5709-4F6E-9644-3C40C3429733}");
  virtual HRESULT Read(IAsynIoOperation* operation) = 0;      // 3
  virtual HRESULT Write(IAsynIoOperation* operation) = 0;     // 4
  virtual HRESULT ReadAll(IAsynIoOperation* operation) = 0;   // 5
  virtual HRESULT WriteAll(IAsynIoOperation* operation) = 0;  // 6
  virtual HRESULT Close() = 0;                                // 7
};

// Sockets, listeners, files and lookups. Their further slots are declared
// with the objects that implement them.
struct IAsynTcpSocket : IAsynIoDevice {
  static constexpr GUID iid =
      platform::guid("{35671780-4E44-4563-A330-2876AEE3A5BB}");
};
struct IAsynSSLSocket : IAsynTcpSocket {
  static constexpr GUID iid =
      platform::guid("{4AAE589B-F8FA-489B-BD8E-AF018E0BC083}");
};
struct IAsynProxyTcpSocket : IAsynTcpSocket {
  static constexpr GUID iid =
      platform::guid("{7B5CF205-A4BD-4BE1-B461-75E804266504}");
};
struct IAsynProxySSLSocket : IAsynTcpSocket {
  static constexpr GUID iid =
      platform::guid("{6380ECD2-F286-4573-8B08-C2E743DB6A23}");
};
struct IAsynUdpSocket : IAsynIoDevice {
  static constexpr GUID iid =
      platform::guid("{2C94171F-82C0-4CCB-A883-76E29C6AEAE2}");
};
struct IAsynUdpSocket2 : IAsynIoDevice {
  static constexpr GUID iid =
      platform::guid("{3CB9675F-E70D-4C01-BAD9-E1A150E1839E}");
};
struct IAsynIcmpSocket : IAsynIoDevice {
  static constexpr GUID iid =
      platform::guid("{2D7B9AE9-C33A-4D98-B738-596F82044993}");
};
struct IAsynFile : IAsynIoDevice {
  static constexpr GUID iid =
      platform::guid("{6B4BA849-DD57-4590-93BD-EF84AE97C193}");
};
struct IAsynTcpListener : IUnknown {
  static constexpr GUID iid =
      platform::guid("{91AAF082-BA4B-4C28-B042-D3CAB0244E8F}");
};
struct IAsynTcpListener2 : IAsynTcpListener {
  static constexpr GUID iid =
      platform::guid("{50E23E57-5350-4A69-AC61-DD4E22B7EC34}");
};
struct IAsynDns : IUnknown {
  static constexpr GUID iid =
      platform::guid("{13C32332-EED4-4701-8644-C2F6E3CCBFE6}");
};

// The connection manager's service (published beside the frame).
struct IConnectManager : IUnknown {
  static constexpr GUID iid =
      platform::guid("{5E402C46-EA63-4DCB-85DB-D658A316BDD0}");
};

// A byte budget handed out per quarter second; 0xFFFFFFFF is unlimited (the
// state after creation). A limit with a parent grants only what the parent
// grants too. Thread-safe except SetParent/GetParent: set the parent before
// the limit is shared.
struct ISpeedLimit : IUnknown {
  static constexpr GUID iid =
      platform::guid("{6A420A5D-1198-44FC-ACFF-7BEC934FE7D5}");
  virtual HRESULT SetLimit(uint32_t bytes_per_second) = 0;   // 3
  virtual HRESULT GetLimit(uint32_t* bytes_per_second) = 0;  // 4
  // granted: bytes the caller may move now; wait: when 0 was granted, the
  // milliseconds to wait before asking again.
  virtual HRESULT Request(uint32_t wanted,
                          uint32_t* granted,
                          uint32_t* wait_ms) = 0;            // 5
  virtual HRESULT Report(uint32_t bytes) = 0;                // 6
  virtual HRESULT GetSpeed(uint32_t* bytes_per_second) = 0;  // 7
  virtual HRESULT SetParent(ISpeedLimit* parent) = 0;        // 8
  virtual HRESULT GetParent(ISpeedLimit** parent) = 0;       // 9
};

// Told when the frame thread starts and ends (both on the frame thread).
struct IAsynFrameEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{0A75E6C8-2A3E-48D5-86BB-514823D80E89}");
  virtual HRESULT OnAsynFrameStart() = 0;  // 3
  virtual HRESULT OnAsynFrameStop() = 0;   // 4
};

// A timer's sink, called on the frame thread.
struct IAsynTimerEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{066765B7-E6C5-4A3C-BB69-E75AA440946F}");
  virtual HRESULT OnTimer(uintptr_t timer_id) = 0;  // 3
};

// A frame-message sink. OnMessage runs on the frame thread; OnMessageDiscarded
// on the thread that unadvised or purged the sink, while it holds the frame's
// lock (the sink may call the message slots again).
struct IAsynMessageEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{E0913DE3-B289-4A4D-A244-8D90D67A4B68}");
  virtual HRESULT OnMessage(uint32_t message,
                            uintptr_t first,
                            uintptr_t second) = 0;  // 3
  virtual HRESULT OnMessageDiscarded(uint32_t message,
                                     uintptr_t first,
                                     uintptr_t second) = 0;  // 4
};

// The proxy record of IAsynFrame slot 36: fixed layout, narrow texts given by
// their lengths (not terminated).
struct proxy_record {
  uint32_t type;  // 1 SOCKS, 2 HTTP, 3 FTP (any other value is taken as 3)
  uint32_t host_length;
  char host[256];
  uint32_t port;  // low 16 bits
  uint32_t user_length;
  char user[256];
  uint32_t password_length;
  char password[256];
};
static_assert(sizeof(proxy_record) == 788);

// The frame service. A pair (len, text) is a narrow string given by its length
// and its characters, not terminated. Slots marked [frame] answer
// E_ACCESSDENIED off the frame thread; the others may be called from any
// thread. Every creator hands back one reference in its out-parameter.
struct IAsynFrame : IUnknown {
  static constexpr GUID iid =
      platform::guid("{ECB1468E-DF17-4BAA-9105-84FC292F4B61}");
  virtual HRESULT Advise(IAsynFrameEvents* sink) = 0;    // 3
  virtual HRESULT Unadvise(IAsynFrameEvents* sink) = 0;  // 4
  // [frame] E_INVALIDARG for 0 ms with repeat or above 86399999 ms;
  // E_UNEXPECTED when (sink, id) is already set.
  virtual HRESULT SetTimer(IAsynTimerEvents* sink,
                           uintptr_t timer_id,
                           uint32_t milliseconds,
                           BOOL repeat) = 0;  // 5
  virtual HRESULT KillTimer(IAsynTimerEvents* sink,
                            uintptr_t timer_id) = 0;              // 6
  virtual HRESULT KillTimers(IAsynTimerEvents* sink) = 0;         // 7
  virtual HRESULT AdviseMessage(IAsynMessageEvents* sink) = 0;    // 8
  virtual HRESULT UnadviseMessage(IAsynMessageEvents* sink) = 0;  // 9
  virtual HRESULT PostMessage(IAsynMessageEvents* sink,
                              uint32_t message,
                              uintptr_t first,
                              uintptr_t second) = 0;  // 10
  // Waits until the sink has handled the message (runs it inline on the frame
  // thread); E_FAIL when the message was discarded or the frame stopped.
  virtual HRESULT SendMessage(IAsynMessageEvents* sink,
                              uint32_t message,
                              uintptr_t first,
                              uintptr_t second) = 0;  // 11
  virtual HRESULT IsInAsynFrameThread() = 0;          // 12
  virtual HRESULT CreateAsynIoOperation(IAsynIoOperationEvents* sink,
                                        IAsynIoOperation** out) = 0;     // 13
  virtual HRESULT PostAsynIoOperation(IAsynIoOperation* operation) = 0;  // 14
  virtual HRESULT CancelAsynIoOperations(
      IAsynIoOperationEvents* sink) = 0;  // 15
  virtual HRESULT CreateFileScatterOperation(
      IAsynIoOperationEvents* sink,
      IAsynFileScatterOperation** out) = 0;                       // 16
  virtual HRESULT CreateTcpListener(IAsynTcpListener** out) = 0;  // 17
  virtual HRESULT CreateSock5TcpListener(uint32_t proxy_host_length,
                                         const char* proxy_host,
                                         uint16_t proxy_port,
                                         uint32_t user_length,
                                         const char* user,
                                         uint32_t password_length,
                                         const char* password,
                                         uint32_t target_host_length,
                                         const char* target_host,
                                         uint16_t target_port,
                                         IAsynTcpListener** out) = 0;  // 18
  virtual HRESULT CreateTcpSocket(IAsynTcpSocket** out) = 0;           // 19
  virtual HRESULT CreateUdpSocket(IAsynUdpSocket** out) = 0;           // 20
  virtual HRESULT CreateFileByPath(IAsynIoOperation* operation,
                                   uint64_t size,
                                   uint32_t path_length,
                                   const char16_t* path) = 0;  // 21
  virtual HRESULT ExtendFileByPath(IAsynIoOperation* operation,
                                   uint64_t size,
                                   uint32_t path_length,
                                   const char16_t* path) = 0;   // 22
  virtual HRESULT CreateFile(IAsynFile** out) = 0;              // 23
  virtual HRESULT CreateIcmpSocket(IAsynIcmpSocket** out) = 0;  // 24
  virtual HRESULT CreateDns(IAsynDns** out) = 0;                // 25
  virtual HRESULT CreateSSLSocket(IAsynTcpSocket* carrier,
                                  IAsynSSLSocket** out) = 0;  // 26
  virtual HRESULT CreateSock5TcpSocket(IAsynTcpSocket* socket,
                                       uint32_t proxy_type,
                                       uint32_t proxy_host_length,
                                       const char* proxy_host,
                                       uint16_t proxy_port,
                                       uint32_t user_length,
                                       const char* user,
                                       uint32_t password_length,
                                       const char* password,
                                       IAsynProxyTcpSocket** out) = 0;  // 27
  virtual HRESULT CreateSpeedLimit(ISpeedLimit** out) = 0;              // 28
  virtual HRESULT CreateSpeedLimitSocket(IAsynTcpSocket* inner,
                                         ISpeedLimit* read_limit,
                                         ISpeedLimit* write_limit,
                                         IAsynTcpSocket** out) = 0;  // 29
  virtual HRESULT SetMaxSynCount(uint32_t count) = 0;                // 30
  virtual HRESULT GetMaxSynCount(uint32_t* count) = 0;               // 31
  virtual HRESULT GetSynCount(uint32_t* count) = 0;                  // 32
  virtual HRESULT SetMaxConnectionCount(uint32_t count) = 0;         // 33
  virtual HRESULT GetMaxConnectionCount(uint32_t* count) = 0;        // 34
  virtual HRESULT GetConnectionCount(uint32_t* count) = 0;           // 35
  // Off the frame thread only. cancel_event: the descriptor of the caller's
  // event (platform::event::fd()); setting the event ends the test early.
  virtual HRESULT VerifyProxy(proxy_record* proxy,
                              int cancel_event,
                              uint32_t* result) = 0;  // 36
  virtual HRESULT GetBlockSize(uint32_t* size) = 0;   // 37
  virtual HRESULT AllocSlip(void** buffer) = 0;       // 38
  virtual HRESULT FreeSlip(void* buffer) = 0;         // 39
  // Obsolete: both stop the process with a failed check.
  virtual HRESULT AllocBlock(uint32_t size, void** buffer) = 0;  // 40
  virtual HRESULT FreeBlock(void* buffer) = 0;                   // 41
  virtual HRESULT CreateProxySSLSocket(IAsynTcpSocket* carrier,
                                       uint32_t proxy_type,
                                       uint32_t proxy_host_length,
                                       const char* proxy_host,
                                       uint16_t proxy_port,
                                       uint32_t user_length,
                                       const char* user,
                                       uint32_t password_length,
                                       const char* password,
                                       IAsynProxySSLSocket** out) = 0;  // 42
  virtual HRESULT CreateUdpSocket2(IAsynUdpSocket2** out) = 0;          // 43
  virtual HRESULT CreateTcpListener2(IAsynTcpListener2** out) = 0;      // 44
  virtual HRESULT CreateSock5UdpSocket(uint32_t proxy_host_length,
                                       const char* proxy_host,
                                       uint16_t proxy_port,
                                       uint32_t user_length,
                                       const char* user,
                                       uint32_t password_length,
                                       const char* password,
                                       IAsynUdpSocket2** out) = 0;  // 45
  virtual HRESULT PurgeMessages(IAsynMessageEvents* sink) = 0;      // 46
};

// The same table under further identifiers.
struct IAsynFrame2 : IAsynFrame {
  static constexpr GUID iid =
      platform::guid("{6D99D3C0-92D1-4ACE-9E01-D771F1C1F733}");
};
struct IAsynFrame3 : IAsynFrame2 {
  static constexpr GUID iid =
      platform::guid("{4A90A048-2A7C-4AB4-A372-5B04B8EB65E0}");
};

// Starting and stopping a frame without a host (nothing is registered).
struct IAsynFramePlugin : IUnknown {
  static constexpr GUID iid =
      platform::guid("{F6DB06C7-9B10-417D-A1EA-F226AFA2254F}");
  // E_UNEXPECTED when already started; the frame keeps its own references to
  // both services (statistics may be null).
  virtual HRESULT Start(int run_in_ui_thread,
                        ISetting* setting,
                        IStatDat* statistics,
                        int reserved) = 0;  // 3
  // E_UNEXPECTED when not started.
  virtual HRESULT Stop() = 0;  // 4
};

// In UI-thread mode the thread that started the frame is the frame thread and
// must drive it from its own event loop: watch Descriptor() for readability
// and call Dispatch() whenever it is readable (and after Dispatch() asked for
// it by its wait time). Answered by the frame only while it runs in UI-thread
// mode.
struct IAsynFrameUiPump : IUnknown {
  static constexpr GUID iid =
      platform::guid("{13C52D62-52BA-4F9F-9299-61B984884677}");
  // The descriptor to poll for POLLIN; E_UNEXPECTED when not in UI-thread
  // mode.
  virtual HRESULT GetDescriptor(int* fd) = 0;  // 3
  // Serves what is due (timers, then completions) without blocking; writes the
  // milliseconds until the next timer (0xFFFFFFFF when none) into next_wait.
  // E_ACCESSDENIED off the UI thread.
  virtual HRESULT Dispatch(uint32_t* next_wait) = 0;  // 4
};

// Kept only for its slot order; both slots hand an empty text to the setter.
struct IInterfaceLeak : IUnknown {
  static constexpr GUID iid =
      platform::guid("{336AD0BF-5E59-46F1-B4AD-769E99402EA0}");
  virtual HRESULT GetLeakInfo(uint32_t reserved1,
                              uint32_t reserved2,
                              IStringSetter* setter) = 0;     // 3
  virtual HRESULT GetLeakSummary(IStringSetter* setter) = 0;  // 4
};

// The framework module's plugin entry class (DllGetClassObject).
constexpr CLSID CLSID_AsynFrameworkPlugin =
    platform::guid("{418A6572-27A1-4C14-9DB2-FBDD7BAFE6AA}");

// Service GUIDs under which the framework registers with the host.
constexpr GUID SID_AsynFrame = IAsynFrame::iid;
constexpr GUID SID_ConnectManager = IConnectManager::iid;

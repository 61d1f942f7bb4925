// The complete slot tables of the framework's socket, listener, file and ICMP
// interfaces, and the connection manager's service and events.
//
// interfaces/framework.h names these interfaces (with their IIDs) by their
// first slots only. The types below extend each of them with the rest of its
// table, in slot order; an object the frame makes answers the IID of the short
// name, and the pointer it hands out may be converted to the full type here
// (static_cast) to reach the further slots.
//
// Thread-safety: every slot of every interface here belongs to the frame
// thread and answers E_ACCESSDENIED elsewhere, except the connection
// manager's Advise/Unadvise. Addresses are IPv4 values in network byte order,
// ports 16-bit values in host byte order.
#pragma once

#include <cstdint>

#include "interfaces/framework.h"

struct IStringSetter;
struct tagSTRING_ARRAY;

// A TCP stream socket (also the face of the speed-limited socket).
struct IAsynTcpSocketFull : IAsynTcpSocket {
  // E_UNEXPECTED when already open; E_INVALIDARG for an empty host or a
  // foreign or busy operation; else S_OK and the outcome by completion.
  virtual HRESULT Connect(IAsynIoOperation* operation,
                          uint32_t host_length,
                          const char* host,
                          uint16_t port,
                          int32_t priority_bonus) = 0;  // 8
  virtual HRESULT GetLocalAddress(uint32_t* address,
                                  uint16_t* port) = 0;  // 9
  virtual HRESULT GetRemoteAddress(uint32_t* address,
                                   uint16_t* port) = 0;      // 10
  virtual HRESULT SetReadTimeout(int32_t milliseconds) = 0;  // 11
  virtual HRESULT SetReceiveBufferSize(uint32_t bytes) = 0;  // 12
};

// A UDP socket: Read receives one datagram (sender in the operation's
// address), Write sends one to the operation's address.
struct IAsynUdpSocketFull : IAsynUdpSocket {
  // E_UNEXPECTED when already bound; E_FAIL on any failure.
  virtual HRESULT Bind(uint16_t port) = 0;  // 8
  // Either pointer may be null.
  virtual HRESULT GetLocalAddress(uint32_t* address,
                                  uint16_t* port) = 0;  // 9
};

struct IAsynUdpSocket2Full : IAsynUdpSocket2 {
  // E_UNEXPECTED when already bound; otherwise the outcome completes the
  // operation and the call answers S_OK.
  virtual HRESULT Bind(uint32_t address,
                       uint16_t port,
                       IAsynIoOperation* operation) = 0;  // 8
  virtual HRESULT GetLocalAddress(uint32_t* address,
                                  uint16_t* port) = 0;  // 9
};

// A TCP listener; Accept completes with the accepted socket as the
// operation's result object (an IAsynTcpSocket).
struct IAsynTcpListenerFull : IAsynTcpListener2 {
  virtual HRESULT Listen(uint16_t port, IAsynIoOperation* operation) = 0;  // 3
  // The address as dotted text through the setter.
  virtual HRESULT GetLocalAddress(IStringSetter* address,
                                  uint16_t* port) = 0;      // 4
  virtual HRESULT Accept(IAsynIoOperation* operation) = 0;  // 5
  virtual HRESULT Close() = 0;                              // 6
  virtual HRESULT ListenOn(uint32_t address,
                           uint16_t port,
                           IAsynIoOperation* operation) = 0;  // 7
};

// Open's flags, in the meaning the file object gives them.
enum asyn_file_access : uint32_t {
  asyn_file_generic_read = 0x80000000,
  asyn_file_generic_write = 0x40000000,
};
enum asyn_file_disposition : uint32_t {
  asyn_file_create_new = 1,
  asyn_file_create_always = 2,
  asyn_file_open_existing = 3,
  asyn_file_open_always = 4,
  asyn_file_truncate_existing = 5,
};
// Unbuffered I/O (O_DIRECT): transfers must be whole, aligned blocks.
constexpr uint32_t asyn_file_flag_no_buffering = 0x20000000;

// A file read and written through the frame. Reads and writes use the
// operation's file position (SetFilePosition).
struct IAsynFileFull : IAsynFile {
  // path: UTF-16, path_length characters. E_FAIL when the file cannot be
  // opened.
  virtual HRESULT Open(uint32_t path_length,
                       const char16_t* path,
                       uint32_t desired_access,
                       uint32_t share_mode,
                       uint32_t creation_disposition,
                       uint32_t flags_and_attributes) = 0;       // 8
  virtual HRESULT Flush(IAsynIoOperation* operation) = 0;        // 9
  virtual HRESULT SetLength(uint32_t low, uint32_t high) = 0;    // 10
  virtual HRESULT GetLength(uint64_t* length) = 0;               // 11
  virtual HRESULT ReadScatter(IAsynIoOperation* operation) = 0;  // 12
  virtual HRESULT WriteGather(IAsynIoOperation* operation) = 0;  // 13
};

// An ICMP socket: Read receives one ICMP message with its sender, Write sends
// the I/O range as one ICMP message to the operation's address.
struct IAsynIcmpSocketFull : IAsynIcmpSocket {
  virtual HRESULT Open() = 0;                // 8
  virtual HRESULT SetTtl(uint32_t ttl) = 0;  // 9
};

// The steps of the framework's outgoing connects, raised on the frame thread
// for operations that have a COM face.
struct IConnectManagerEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{7E8830D8-44C6-4210-A17F-4692F0181505}");
  virtual HRESULT OnConnectRequest(IAsynIoOperation* operation,
                                   uint32_t host_length,
                                   const char* host,
                                   uint16_t port,
                                   int32_t priority_bonus) = 0;  // 3
  virtual HRESULT OnNameResolved(IAsynIoOperation* operation,
                                 int32_t status,
                                 const tagSTRING_ARRAY* addresses) = 0;  // 4
  virtual HRESULT OnConnectSignalled(IAsynIoOperation* operation,
                                     int32_t error,
                                     uint32_t address_length,
                                     const char* address) = 0;  // 5
  virtual HRESULT OnConnectFinished(IAsynIoOperation* operation,
                                    int32_t error) = 0;  // 6
};

struct IConnectManagerFull : IConnectManager {
  // E_UNEXPECTED when already advised.
  virtual HRESULT Advise(IConnectManagerEvents* sink) = 0;  // 3
  // E_UNEXPECTED when not advised.
  virtual HRESULT Unadvise(IConnectManagerEvents* sink) = 0;  // 4
};

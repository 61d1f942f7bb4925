// The network-proxy service (module `hopwire`): it is handed the proxy record
// whenever the user's proxy setting changes, and it makes command channels,
// the connections on which the statistics plugin's binary reports travel.
//
// A command channel carries command objects (ICommand) to one host and port
// and reports each one's outcome to the command's own event sink
// (ICommandEvents, reached through ICommand::GetEvents). The channel asks the
// command for its encoded size and bytes, writes them, reads the reply,
// makes the reply object through ICommand::GetResponse and hands it the
// reply's bytes (ICommand::Decode). Our module `hopwire.so` (plugins/) is the
// channel this project ships; docs/stat_reporting.md tells its wire rules.
//
// Thread-safety: every slot of INetworkProxy and ICommandChannel may be called
// from any thread; ICommandEvents::OnCommand is called on the frame thread.
#pragma once

#include <cstdint>

#include "interfaces/framework.h"

struct IStringSetter;
struct ICommandEvents;
struct ICommandChannel;

constexpr GUID SID_NetworkProxy =
    platform::guid("{56859D2F-D56B-439A-BD79-6211C333D05B}");

// The plugin entry class of the module hopwire.
constexpr CLSID CLSID_NetworkProxyPlugin =
    platform::guid("{E3732DC9-1F77-44DC-A332-A686A8745F9E}");

// One command as a channel sees it.
struct ICommand : IUnknown {
  static constexpr GUID iid =
      platform::guid("{A419DAA1-D70B-4EDC-A330-ACE247383992}");
  // The room Encode needs, in bytes.
  virtual HRESULT GetSize(int32_t* size) = 0;  // 3
  // Writes the encoded command into `buffer`: *length is its capacity on
  // entry and the bytes written on return (unchanged on failure). E_FAIL
  // when the command cannot be encoded into that room.
  virtual HRESULT Encode(uint8_t* buffer, int32_t* length) = 0;  // 4
  // Reads a received reply into this object; E_FAIL when it does not decode.
  virtual HRESULT Decode(const uint8_t* bytes, int32_t length) = 0;  // 5
  // A readable text of the command, for logs.
  virtual HRESULT Dump(IStringSetter* setter) = 0;  // 6
  // A new reply object for this command (one reference); E_FAIL and null
  // when the command has none.
  virtual HRESULT GetResponse(ICommand** reply) = 0;  // 7
  // The sink told of this command's outcome (one reference); E_FAIL and null
  // when the command has none.
  virtual HRESULT GetEvents(ICommandEvents** events) = 0;  // 8
};

// Told once of each command sent on a channel: error 0 with the decoded
// reply, or a non-zero error (the reply may be null).
struct ICommandEvents : IUnknown {
  static constexpr GUID iid =
      platform::guid("{85E82918-4538-4F25-91AA-0AA36401274F}");
  virtual HRESULT OnCommand(int32_t error,
                            ICommand* request,
                            ICommand* reply) = 0;  // 3
};

// A connection to one host and port that carries commands.
struct ICommandChannel : IUnknown {
  static constexpr GUID iid =
      platform::guid("{3F0C7A52-8E1B-4D6A-9C25-71B4E0D9A6C3}");
  virtual HRESULT Start() = 0;  // 3
  // Drops every outstanding command (no OnCommand follows) and closes the
  // connection; later sends are refused (E_UNEXPECTED).
  virtual HRESULT Stop() = 0;  // 4
  // Queues `command` (the channel keeps a reference until the outcome);
  // `urgent` is accepted and not used.
  virtual HRESULT Send(ICommand* command, BOOL urgent) = 0;  // 5
  // The command's outcome is no longer awaited: no OnCommand follows once the
  // call has returned. E_UNEXPECTED when the command is not outstanding.
  virtual HRESULT Cancel(ICommand* command) = 0;  // 6
};

struct INetworkProxy : IUnknown {
  static constexpr GUID iid = SID_NetworkProxy;
  virtual HRESULT Reserved3() = 0;  // 3
  virtual HRESULT Reserved4() = 0;  // 4
  // Keeps a copy of the record (the proxy the user chose).
  virtual HRESULT SetProxy(proxy_record* record) = 0;  // 5
  virtual HRESULT Reserved6() = 0;                     // 6
  virtual HRESULT Reserved7() = 0;                     // 7
  // A new channel to host:port (one reference); `kind` must be 0.
  // E_INVALIDARG for an empty host, another kind or a null out-pointer.
  virtual HRESULT CreateChannel(int32_t kind,
                                int32_t host_length,
                                const char* host,
                                uint16_t port,
                                ICommandChannel** channel) = 0;  // 8
};

// The base of every binary command the plugins exchange with their servers
// and peers. A command family derives from it, gives the layout of its header
// and body through cmd_stream (common/cmd_stream.h), and may override the
// check hook and the reply maker; encode_to_string() is shared.
//
// Decoders reject a malformed message by throwing: any p2p_cmd_exception, or
// the std::exception a cmd_stream raises on a short buffer.
//
// The base lives in the library common_cmd, which plugins link: it reads the
// plugin's settings through the plugin-side reader (dll_factory), which the
// host, having settings classes of its own, never links.
//
// Thread-safety: a command object belongs to the thread that builds or reads
// it.
#pragma once

#include <cstdint>
#include <string>

class cmd {
 public:
  virtual ~cmd() = default;

  // Bytes the whole command takes when encoded.
  virtual uint32_t cmd_size() = 0;
  // Writes the command into `buffer`; `length` holds the buffer's size on
  // entry and the bytes written on return.
  virtual bool encode(char* buffer, uint32_t& length) = 0;
  // Reads the command from `length` received bytes.
  virtual bool decode(const char* buffer, uint32_t length) = 0;
  // A new string filled by encode_string().
  virtual std::string encode_to_string();
  virtual void encode_string(std::string& out) = 0;
  virtual bool encode_body(char* buffer, uint32_t& length) = 0;
  virtual bool decode_body(const char* buffer, uint32_t length) = 0;
  virtual uint32_t body_length() = 0;
  // A family's yes/no check of a decoded command; the base accepts.
  virtual bool check() { return true; }
  // The reply this request calls for; the base has none. The caller owns it.
  virtual cmd* create_reply() { return nullptr; }
  // Whether the command travels inside an HTTP request: the setting
  // "system"/"wrap_with_http", true when it is not set or no settings reader
  // exists.
  virtual bool wrap_with_http();
};

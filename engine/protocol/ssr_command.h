// ssr_command: the binary frame of every command the engine exchanges with
// the sync server, and the process-wide values every frame carries.
//
// A frame is a fixed 39-byte header followed by a body section:
//
//   off size field            (integers big-endian)
//     0    1 kind             0x76 for every sync command
//     1    1 command number   a reply's is its request's plus 100
//     2    4 sequence         next_command_sequence() at construction
//     6    4 release id       process-wide; every reply header replaces it
//    10    8 account id       process-wide; set by the log-in replies
//    18   16 peer id          this installation's id
//    34    1 flags            bit 0 gzip, bit 1 AES-128 with a CRC-32 check
//    35    4 body length      bytes after the header
//
// With bit 1 set (and a payload), the body is the payload's plain length, its
// CRC-32 and the payload enciphered block by block under the frame key (padded
// with 0x20 to a multiple of 16). With bit 0 set, the payload is one gzip
// member of the body fields. Concrete commands add only their body fields
// (encode_body / decode_body), their number and, for a request, the reply
// class (create_reply).
//
//   cmd_plexa_ping ping;                 // a subclass; set_defaults() in it
//   uint32_t n = capacity; ping.encode(buffer, n);
//   std::unique_ptr<ssr_command> reply(ping.create_reply());
//   reply->decode(bytes, length);        // throws on a malformed frame
//
// Failures are thrown: p2p_cmd_exception_protocol_err with the texts below,
// or the cursor's own exceptions (common/cmd_stream.h). A reply that fails
// its CRC check says exactly "crc check err!", which the command handlers
// tell apart from every other failure.
//
// Inflating a reply is capped at kMaxInflatedBody bytes ("uncompress err!"
// beyond it), and no length read off the wire ever sizes a buffer before the
// bytes it counts are in hand.
//
// Thread-safety: a command object belongs to one thread at a time (built on
// the sync or frame thread, encoded on the frame thread, decoded where its
// handler runs). The sequence counter, release id, account id and frame key
// may be read and written from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/cmd/cmd.h"

class cmd_stream;

namespace engine {

constexpr uint32_t kFrameHeaderSize = 39;
constexpr uint8_t kSyncCommandKind = 0x76;
// The most a compressed reply may inflate to. A reply frame is at most 1 MiB
// on the wire; its listing of a large tree inflates to a few tens of MiB.
constexpr size_t kMaxInflatedBody = 64u << 20;

// Increments the process-wide sequence and answers it; past 0x7FFFFFFF it
// starts again at 0 (1, 2, ..., 0x7FFFFFFF, 0, 1, ...).
uint32_t next_command_sequence();
// Tests only: the value the next call increments.
void set_command_sequence_for_testing(uint32_t value);

// The release id every request carries; the last reply header read sets it.
uint32_t frame_release_id();
void set_frame_release_id(uint32_t value);

// The account id every request carries (0 before a log-in).
uint64_t frame_account_id();
void set_frame_account_id(uint64_t value);

// The key of enciphered frame bodies; empty unless something sets it, so no
// enciphered frame can be made or read (a test build may set one).
void set_frame_key(const std::string& key);
std::string frame_key();

// The 16 peer-id bytes a new command carries: the module's peer id text as it
// stands, or the 16 bytes it spells when it is 32 hexadecimal digits (the form
// the peer-identity service hands out).
std::string frame_peer_id();

class ssr_command : public cmd {
 public:
  enum flag_bits : uint8_t { flag_compress = 1, flag_encrypt = 2 };

  // Takes the next sequence number and a copy of the peer id; name, kind,
  // number, flags and body length start empty.
  ssr_command();
  ~ssr_command() override;

  // The body estimate plus the header; the transport sizes its buffer with it.
  uint32_t cmd_size() override;
  uint32_t total_size(uint32_t* body_estimate);

  // `length` holds the buffer's capacity on entry and the frame's length on
  // return. Throws on failure (the buffer's content is then undefined).
  bool encode(char* buffer, uint32_t& length) override;
  // Reads one whole reply frame; throws on a malformed one (the object is then
  // partly filled and not to be used).
  bool decode(const char* buffer, uint32_t length) override;

  // Describes the command for logs: nothing here.
  void encode_string(std::string& out) override;
  // Writes the body fields at `buffer`; `length` holds the room on entry and
  // the bytes written on return. Requests override it; replies have none.
  bool encode_body(char* buffer, uint32_t& length) override;
  // Reads the body fields; bytes after the last field are ignored. Replies
  // override it.
  bool decode_body(const char* buffer, uint32_t length) override;
  // The estimate of the body's size (0 for replies).
  uint32_t body_length() override;
  // A new object of this request's reply class; none for replies.
  ssr_command* create_reply() override;
  // Name, kind, number and the body defaults of the concrete class.
  virtual void set_defaults();

  void set_compress(bool on);
  void set_encrypt(bool on);

  const std::string& name() const { return name_; }
  uint8_t kind() const { return kind_; }
  uint8_t number() const { return number_; }
  uint8_t flags() const { return flags_; }
  uint32_t sequence() const { return sequence_; }
  uint32_t body_size() const { return body_size_; }
  const std::string& peer_id() const { return peer_id_; }
  // Tests only: another peer id than the module's.
  void set_peer_id(std::string id) { peer_id_ = std::move(id); }

 protected:
  // For set_defaults: name text, kind 0x76 and the command number.
  void set_identity(std::string name, uint8_t number);

 private:
  std::string name_;
  uint32_t sequence_;
  uint8_t kind_ = 0;
  uint8_t number_ = 0;
  uint8_t flags_ = 0;
  uint32_t body_size_ = 0;  // the encoded or decoded body section
  std::string peer_id_;
};

// The base of every reply: its first body field is a 16-bit status (0 is
// success), read before the reply's own fields.
class ssr_reply : public ssr_command {
 public:
  bool decode_body(const char* buffer, uint32_t length) override;

  uint16_t status() const { return status_; }

 protected:
  // The fields after the status; `stream` stands after it.
  virtual void decode_fields(cmd_stream& stream);

 private:
  uint16_t status_ = 0xFFFF;  // until a reply is read
};

}  // namespace engine

// The frame is built in place in the transport's buffer: the header, then the
// body fields written by the concrete command, then (when asked) the body is
// replaced by its gzip member and that by its ciphertext. Only the compressed
// and enciphered forms pass through temporary strings.
//
// Decoding walks the same steps backwards over the received bytes. Every
// length read off the wire is checked against the bytes in hand before it is
// used; the only buffer whose size the peer chooses is the inflated body, and
// that one stops growing at kMaxInflatedBody.
#include "engine/protocol/ssr_command.h"

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/cmd/cmd_stream.h"
#include "common/crypto/CAES.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/dll_utility.h"
#include "common/utils/hex_convert.h"
#include "common/utils/net_convert.h"

namespace engine {

namespace {

constexpr uint32_t kAesBlock = 16;
constexpr uint32_t kCipherPrefix = 8;  // plain length and CRC-32
constexpr uint8_t kCipherPad = 0x20;

// The lock is built on first use, so a command constructed during static initialisation already
// finds it ready.
std::mutex& sequence_lock() {
  static std::mutex m;
  return m;
}
uint32_t s_sequence = 0;  // guarded by sequence_lock()

// Relaxed access is enough for these two: each is a value on its own, and no other data is
// published through it.
std::atomic<uint32_t> s_release_id{0};
std::atomic<uint64_t> s_account_id{0};

std::mutex& key_lock() {
  static std::mutex m;
  return m;
}
// Null stands for no key, which frame_key answers with an empty string.
std::string* s_frame_key = nullptr;  // guarded by key_lock()

// Being noreturn, it serves as a guard: code after a failed check is never reached.
[[noreturn]] void protocol_error(const char* text) {
  throw p2p_cmd_exception_protocol_err(text);
}

uint32_t crc_of(const void* data, uint32_t length) {
  return static_cast<uint32_t>(
      crc32(0, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

// Writes byte by byte, so it works at any alignment, such as offset 35 of the header, and on any
// host byte order. 40 becomes 00 00 00 28.
void put_u32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

// Pads `payload` with 0x20 to a multiple of 16 and enciphers it block by
// block (electronic code book) under `key`, which is 16 bytes long.
std::string encipher(const std::string& key, const uint8_t* data, uint32_t n) {
  std::string out(reinterpret_cast<const char*>(data), n);
  // 20 bytes grow to 32, while 16 stay 16 with no extra block. The padding does not tell its own
  // length, so the plain length has to travel in front of the ciphertext.
  if (out.size() % kAesBlock)
    out.append(kAesBlock - out.size() % kAesBlock,
               static_cast<char>(kCipherPad));
  CAES aes(key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  for (size_t i = 0; i < out.size(); i += kAesBlock)
    aes.Encrypt(p + i, p + i);
  return out;
}

}  // namespace

uint32_t next_command_sequence() {
  std::lock_guard lock(sequence_lock());
  ++s_sequence;
  // The step from 0x7FFFFFFF gives 0x80000000, which becomes 0. Increment and wrap happen under
  // one lock, so two threads cannot take the same number from one step.
  if (s_sequence > 0x7FFFFFFFu)
    s_sequence = 0;
  return s_sequence;
}

void set_command_sequence_for_testing(uint32_t value) {
  std::lock_guard lock(sequence_lock());
  s_sequence = value;
}

uint32_t frame_release_id() {
  return s_release_id.load(std::memory_order_relaxed);
}

void set_frame_release_id(uint32_t value) {
  s_release_id.store(value, std::memory_order_relaxed);
}

uint64_t frame_account_id() {
  return s_account_id.load(std::memory_order_relaxed);
}

void set_frame_account_id(uint64_t value) {
  s_account_id.store(value, std::memory_order_relaxed);
}

void set_frame_key(const std::string& key) {
  std::lock_guard lock(key_lock());
  // An empty key removes the stored one. Other lengths are accepted here; encode and decode refuse
  // any key that is not 16 bytes when they need it.
  if (key.empty()) {
    delete s_frame_key;
    s_frame_key = nullptr;
    return;
  }
  if (!s_frame_key)
    s_frame_key = new std::string;
  *s_frame_key = key;
}

std::string frame_key() {
  // The copy is made under the lock, so a frame in progress keeps its key even if another thread
  // replaces it.
  std::lock_guard lock(key_lock());
  return s_frame_key ? *s_frame_key : std::string();
}

std::string frame_peer_id() {
  std::string text = dll_factory::peer_id_text_get();
  if (text.size() == 32) {
    uint8_t bytes[16];
    // When the conversion fails, the 32-character text is returned as it is, and encode later
    // rejects it because it is not 16 bytes long.
    if (hex_to_bytes_checked(bytes, sizeof(bytes), text))
      return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  }
  return text;
}

// ---- ssr_command

ssr_command::ssr_command()
    : sequence_(next_command_sequence()), peer_id_(frame_peer_id()) {}

ssr_command::~ssr_command() = default;

uint32_t ssr_command::total_size(uint32_t* body_estimate) {
  const uint32_t body = body_length();
  if (body_estimate)
    *body_estimate = body;
  return body + kFrameHeaderSize;
}

uint32_t ssr_command::cmd_size() {
  return total_size(nullptr);
}

void ssr_command::encode_string(std::string&) {}

bool ssr_command::encode_body(char*, uint32_t& length) {
  // An override must set the length too: encode passes the room in and reads the bytes written
  // back, so an untouched value would make the whole buffer count as payload. Zero gives a frame
  // of the header alone.
  length = 0;
  return true;
}

bool ssr_command::decode_body(const char*, uint32_t) {
  return true;
}

uint32_t ssr_command::body_length() {
  return 0;
}

ssr_command* ssr_command::create_reply() {
  // A caller must expect null here. Where an override returns an object, the caller owns it.
  return nullptr;
}

void ssr_command::set_defaults() {}

void ssr_command::set_identity(std::string name, uint8_t number) {
  name_ = std::move(name);
  kind_ = kSyncCommandKind;
  number_ = number;
}

void ssr_command::set_compress(bool on) {
  flags_ = on ? (flags_ | flag_compress) : (flags_ & ~flag_compress);
}

void ssr_command::set_encrypt(bool on) {
  flags_ = on ? (flags_ | flag_encrypt) : (flags_ & ~flag_encrypt);
}

bool ssr_command::encode(char* buffer, uint32_t& length) {
  const uint32_t capacity = length;
  if (capacity < kFrameHeaderSize)
    protocol_error("encode len err!");
  std::memset(buffer, 0, capacity);
  cmd_stream out(static_cast<void*>(buffer), capacity);
  out.write_u8(kind_);
  out.write_u8(number_);
  out.write_u32(htonl(sequence_));
  out.write_u32(htonl(frame_release_id()));
  out.write_u64(hton64(frame_account_id()));
  if (peer_id_.size() != 16)
    protocol_error("peerid get error!");
  out.write_bytes(peer_id_.data(), 16);
  out.write_u8(flags_);
  // Only a placeholder: the real size is known after compression and enciphering, and is written
  // over this field at the end.
  body_size_ = capacity - kFrameHeaderSize;
  out.write_u32(htonl(body_size_));

  const bool encrypt = flags_ & flag_encrypt;
  // Reserves the 8 bytes for plain length and checksum, so the body fields are written at offset
  // 47 at once and need not be moved later.
  if (encrypt) {
    out.write_u32(0);
    out.write_u32(0);
  }
  auto* frame = reinterpret_cast<uint8_t*>(buffer);
  uint8_t* payload = frame + out.bytes_written();
  const uint32_t room = out.bytes_remaining();
  // Holds the room on the way in and the bytes written on the way out; a count above the room is
  // refused just below.
  uint32_t payload_size = room;
  if (!encode_body(reinterpret_cast<char*>(payload), payload_size) ||
      payload_size > room)
    protocol_error("encode body err!");

  // Compression comes before enciphering, because ciphertext hardly shrinks, and decode undoes the
  // steps in the opposite order.
  if ((flags_ & flag_compress) && payload_size) {
    // One deflate stream per thread, reset for each frame: setting one up
    // (memory level 9, about half a megabyte) costs more than compressing
    // a small body. A reset stream writes the same bytes as a new one.
    thread_local dll_factory::gzip_packer packer;
    std::string packed;
    if (packer.pack(payload, payload_size, &packed) != 0)
      protocol_error("compress error!");
    // A gzip member adds at least 18 bytes of header and trailer, so a small body can grow and the
    // room must be checked again.
    if (packed.size() > room)
      throw p2p_cmd_exception_insufficient_write();
    std::memcpy(payload, packed.data(), packed.size());
    payload_size = static_cast<uint32_t>(packed.size());
  }

  uint32_t body = payload_size;
  if (encrypt) {
    if (payload_size) {
      const std::string key = frame_key();
      // Length and checksum describe the payload as it stands now, after compression but before
      // padding, at offsets 39 and 43.
      put_u32(frame + kFrameHeaderSize, payload_size);
      put_u32(frame + kFrameHeaderSize + 4, crc_of(payload, payload_size));
      if (key.size() != kAesBlock)
        protocol_error("encrypt key.size() err!");
      const std::string sealed = encipher(key, payload, payload_size);
      // Padding can add up to 15 bytes, so a payload that fitted may no longer do so.
      if (sealed.size() > room)
        throw p2p_cmd_exception_insufficient_write();
      std::memcpy(payload, sealed.data(), sealed.size());
      // A payload of 20 bytes is sealed into 32, which makes a body of 40 and a frame of 79.
      body = static_cast<uint32_t>(sealed.size()) + kCipherPrefix;
    } else {
      // With no payload the reserved 8 bytes are left out, the frame ends after its 39-byte header
      // and no key is needed.
      body = 0;
    }
  }
  body_size_ = body;
  // Offset 35 is the header's body length field: 1 + 1 + 4 + 4 + 8 + 16 + 1 bytes come before it.
  put_u32(frame + 35, body);
  length = kFrameHeaderSize + body;
  return true;
}

bool ssr_command::decode(const char* buffer, uint32_t length) {
  if (length < kFrameHeaderSize)
    protocol_error("decode buff size error!");
  cmd_stream in(static_cast<const void*>(buffer), length);
  kind_ = in.read_u8();
  // The object must have its number before decoding, since it reads only frames that carry that
  // number.
  if (in.read_u8() != number_)
    protocol_error("cmd name is not match!");
  sequence_ = ntohl(in.read_u32());
  // Encode reads this value when it builds a frame, so commands already constructed but not yet
  // encoded carry the new one too.
  set_frame_release_id(ntohl(in.read_u32()));
  // Account id and peer id are read past only to move the cursor; a reply's header does not change
  // this side's values.
  in.read_u64();
  in.skip(16);
  flags_ = in.read_u8();
  body_size_ = ntohl(in.read_u32());
  // The subtraction cannot wrap, as shorter buffers were refused above. The match must be exact,
  // so both a cut frame and one with extra bytes fail.
  if (body_size_ != length - kFrameHeaderSize)
    protocol_error("len not enough!");

  const char* payload = buffer + kFrameHeaderSize;
  uint32_t payload_size = body_size_;
  // Declared outside the branch because payload points into it until the body has been decoded.
  std::string clear;
  if (flags_ & flag_encrypt) {
    const uint32_t plain_size = ntohl(in.read_u32());
    const uint32_t crc = ntohl(in.read_u32());
    const std::string key = frame_key();
    if (key.size() != kAesBlock)
      protocol_error("decrypt key.size() err!");
    const uint32_t sealed = in.bytes_remaining();
    // The loop below deciphers 16 bytes at a step, so a partial last block would make it run past
    // the end.
    if (sealed % kAesBlock)
      protocol_error("decrypt err!");
    clear.assign(reinterpret_cast<const char*>(in.cursor()), sealed);
    if (sealed) {
      CAES aes(key.size(), reinterpret_cast<const uint8_t*>(key.data()));
      auto* p = reinterpret_cast<uint8_t*>(clear.data());
      for (uint32_t i = 0; i < sealed; i += kAesBlock)
        aes.Decrypt(p + i, p + i);
    }
    // The plain length comes from the wire and must be checked first, or the checksum would read
    // beyond the deciphered bytes.
    if (sealed < plain_size)
      protocol_error("unencrypt_len err!");
    // Covers the plain bytes without the padding: the first 20 of 32, for example. A wrong key
    // normally shows up here as well.
    if (crc_of(clear.data(), plain_size) != crc)
      protocol_error("crc check err!");
    payload = clear.data();
    // The size includes the padding, so blanks may follow the last field; body decoders have to
    // tolerate bytes after it.
    payload_size = sealed;
  }

  std::string inflated;
  if (flags_ & flag_compress) {
    if (dll_factory::gzip_decompress(payload, payload_size, &inflated,
                                     kMaxInflatedBody) != 0)
      protocol_error("uncompress err!");
    payload = inflated.data();
    payload_size = static_cast<uint32_t>(inflated.size());
  }
  if (!decode_body(payload, payload_size))
    protocol_error("decode body err!");
  return true;
}

// ---- ssr_reply

bool ssr_reply::decode_body(const char* buffer, uint32_t length) {
  cmd_stream in(static_cast<const void*>(buffer), length);
  // A fresh stream starts at the body, and decode_fields goes on behind these two bytes whatever
  // the status is, so overrides must cope with an error reply that has no further fields.
  status_ = ntohs(in.read_u16());
  decode_fields(in);
  return true;
}

// Enough for a reply that consists of a status alone.
void ssr_reply::decode_fields(cmd_stream&) {}

}  // namespace engine

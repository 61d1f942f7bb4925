/*
 * Turns statistics commands into frames and back. A frame is a header (version, sequence, length,
 * client version, compression flag, command id) and a body; Encode writes both, compresses the
 * body if asked, then enciphers everything after the first twelve bytes, and Decode undoes these
 * steps in reverse. Version and sequence stay in clear because the key is derived from them. The
 * sequence counter, the compression default and the frame constant are shared by the whole
 * process, each with its own guard.
 */
#include "stat/stat_command.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "common/base/io_exception.h"
#include "common/base/vexal_assert.h"
#include "common/cmd/cmd_stream.h"
#include "common/crypto/CAES.h"
#include "common/crypto/md5.h"
#include "common/dll_factory/setting.h"
#include "platform/config/service_ini.h"

namespace stat_service {

namespace {

constexpr char kWriteShort[] = "buffer is insufficient to write!";
constexpr char kCompressFailed[] = "no enough space to compress..";
constexpr char kUncompressFailed[] = " uncompress error! ";
constexpr char kEncipherFailed[] = "encipher failed";

// The shared byte cursor, its failures turned into this protocol's
// io_exception with the same texts.
class stat_stream {
 public:
  stat_stream(void* buffer, uint32_t size) : s_(buffer, size) {}
  stat_stream(const void* buffer, uint32_t size) : s_(buffer, size) {}

  void write_u16(uint16_t v) {
    guard([&] { s_.write_u16(v); });
  }
  void write_u32(uint32_t v) {
    guard([&] { s_.write_u32(v); });
  }
  // For the fields that travel in network byte order: version, sequence and length. The other
  // numbers go through the plain writers, so reader and writer must agree field by field.
  void write_u32_net(uint32_t v) { write_u32(htobe32(v)); }
  void write_string(const std::string& v) {
    guard([&] { s_.write_string(v); });
  }
  uint16_t read_u16() {
    return guard([&] { return s_.read_u16(); });
  }
  uint32_t read_u32() {
    return guard([&] { return s_.read_u32(); });
  }
  uint32_t read_u32_net() { return be32toh(read_u32()); }
  std::string read_string() {
    return guard([&] {
      std::string out;
      s_.read_string(out);
      return out;
    });
  }
  uint32_t bytes_written() const { return s_.bytes_written(); }
  uint32_t bytes_read() const { return s_.bytes_read(); }

 private:
  // Works for calls with and without a result. An io_exception passes through unchanged; its
  // handler stands ahead of the one for runtime_error so that it is not rebuilt there.
  template <class F>
  static auto guard(F f) -> decltype(f()) {
    try {
      return f();
    } catch (const p2p_cmd_exception& e) {
      throw io_exception(e.what());
    } catch (const io_exception&) {
      throw;
    } catch (const std::runtime_error& e) {
      throw io_exception(e.what());
    }
  }
  cmd_stream s_;
};

std::mutex& sequence_lock() {
  static std::mutex lock;
  return lock;
}
uint32_t g_sequence = 0;  // guarded by sequence_lock()

// "encode_need_compress" of section "stat_command", read by the first
// command made: -1 until then.
std::once_flag g_compress_once;
uint16_t g_compress_default = 0;

uint16_t compress_default() {
  // The setting is looked up once per process. If no settings object exists at that moment, 0
  // stays for good, and later changes to the setting have no effect.
  std::call_once(g_compress_once, [] {
    dll_factory::setting* s = dll_factory::setting::GetInstance();
    g_compress_default =
        s && s->GetNumber("stat_command", "encode_need_compress", 0) != 0
            ? stat_command::kCompressed
            : 0;
  });
  return g_compress_default;
}

uint32_t read_be32(const uint8_t* p) {
  uint32_t v;
  // Copied bytewise, since a field inside a frame need not be aligned.
  std::memcpy(&v, p, 4);
  return be32toh(v);
}

void write_be32(uint8_t* p, uint32_t v) {
  v = htobe32(v);
  std::memcpy(p, &v, 4);
}

std::string signed_text(int64_t v) {
  return std::to_string(v);
}

}  // namespace

uint32_t NextSequence() {
  std::lock_guard<std::mutex> hold(sequence_lock());
  ++g_sequence;
  // 2147483647 is still handed out and the next call gives 0, so the number never turns negative
  // when shown as a signed 32-bit value.
  if (g_sequence > 2147483647u)
    g_sequence = 0;
  return g_sequence;
}

void set_last_sequence_for_testing(uint32_t last) {
  std::lock_guard<std::mutex> hold(sequence_lock());
  g_sequence = last;
}

uint32_t stat_frame_constant() {
  // Kept once read: every frame needs it, and it never changes while the
  // module runs. Until the file names it, it is looked for again.
  static std::mutex lock;
  static bool found = false;  // guarded by lock
  static uint32_t value = 0;  // guarded by lock
  std::lock_guard<std::mutex> hold(lock);
  if (found)
    return value;
  const std::string text =
      platform::service_ini_value("stat", "frame_constant", "");
  // Digits only and ten at most, so stoull cannot throw. Ten digits can still exceed 32 bits,
  // 4294967296 being the first, hence the range test after it.
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const uint64_t v = std::stoull(text);
  if (v > 0xFFFFFFFFull)
    return 0;
  // Set only for a usable value: a 0 returned for a missing or malformed text is not kept, while a
  // configured 0 is.
  found = true;
  value = static_cast<uint32_t>(v);
  return value;
}

void stat_frame_key(uint32_t version, uint32_t sequence, uint8_t key[16]) {
  // The sum wraps modulo 2^32. Its bytes are laid out low byte first by shifts, so the key does
  // not depend on the host: 0x01020304 is hashed as 04 03 02 01.
  const uint32_t sum = version + sequence + stat_frame_constant();
  const uint8_t le[4] = {
      static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8),
      static_cast<uint8_t>(sum >> 16), static_cast<uint8_t>(sum >> 24)};
  md5_context md5;
  md5.update(le, sizeof(le));
  md5.final(key);
}

// ---- stat_command

stat_command::stat_command()
    : sequence(NextSequence()), need_compress(compress_default()) {
  if (dll_factory::setting* s = dll_factory::setting::GetInstance())
    client_version = s->GetProductReleaseId();
}

uint32_t stat_command::Size() {
  return kHeaderSize + BodySize();
}

uint32_t stat_command::EncodeRoom() {
  const uint32_t body = BodySize();
  // Encode writes the plain body into the same buffer before compressing it, so the room must hold
  // the larger of the plain size and the worst packed size.
  const uint32_t grown = need_compress == kCompressed
                             ? static_cast<uint32_t>(compressBound(body))
                             : body;
  // The padding adds 1 to 16 bytes.
  return kHeaderSize + (grown > body ? grown : body) + CAES::block_size;
}

void stat_command::Encode(uint8_t* buffer, uint32_t* length) {
  // *length is the buffer's capacity on entry and becomes the frame's length at the end.
  const uint32_t capacity = *length;
  if (capacity < kHeaderSize)
    vexal_assert_fail("0", "vexal_assert", "stat_command", 73);
  stat_stream head(buffer, kHeaderSize);
  head.write_u32_net(version);
  head.write_u32_net(sequence);
  // Counts everything after the first twelve bytes. Encipher later replaces it with the padded
  // length, in the member and in the frame.
  _body_len = Size() - 12;
  head.write_u32_net(_body_len);
  head.write_u32(client_version);
  head.write_u16(need_compress);
  head.write_u16(command_id);
  uint32_t body = EncodeBody(buffer + kHeaderSize, capacity - kHeaderSize);
  // Compression has to come before enciphering: enciphered bytes hardly shrink, and Decode
  // deciphers first.
  if (need_compress == kCompressed)
    Compress(buffer + kHeaderSize, &body, capacity - kHeaderSize);
  uint32_t frame = kHeaderSize + body;
  if (need_encrypt)
    Encipher(buffer, &frame, capacity);
  *length = frame;
}

void stat_command::Compress(uint8_t* body, uint32_t* length, uint32_t room) {
  if (!(body != nullptr && *length > 0))
    vexal_assert_fail("buff_ptr != NULL && buff_len > 0", "vexal_assert",
                      "stat_command", 211);
  std::vector<uint8_t> scratch;
  uLongf out = 0;
  try {
    // compressBound is the most zlib needs for this input, so the output cannot run out of space
    // here.
    out = 2 * compressBound(*length);
    scratch.resize(out);
  } catch (const std::bad_alloc&) {
    throw io_exception(kCompressFailed);
  }
  // The packed size is compared with the room before the copy back; until that copy the body is
  // untouched. A result larger than the input is accepted if it fits.
  if (compress2(scratch.data(), &out, body, *length, Z_DEFAULT_COMPRESSION) !=
          Z_OK ||
      out > room)
    throw io_exception(kCompressFailed);
  std::memcpy(body, scratch.data(), out);
  *length = static_cast<uint32_t>(out);
}

void stat_command::Encipher(uint8_t* frame,
                            uint32_t* length,
                            uint32_t capacity) {
  const uint32_t plain = *length - 12;
  // Between 1 and 16, never 0: 30 plain bytes get 2 and become 32, while 32 get a full block of 16
  // and become 48.
  const uint32_t pad = CAES::block_size - plain % CAES::block_size;
  const uint32_t cipher = plain + pad;
  if (cipher > capacity - 12)
    throw io_exception(kWriteShort);
  uint8_t key[16];
  stat_frame_key(read_be32(frame), read_be32(frame + 4), key);
  try {
    // Into a copy first: a failure leaves the frame as it was, and nothing
    // goes out in clear as if it were enciphered.
    std::vector<uint8_t> text(frame + 12, frame + 12 + plain);
    // Each added byte holds the number of bytes added, which is how Decipher knows how many to
    // drop.
    text.resize(cipher, static_cast<uint8_t>(pad));
    CAES aes(16, key);
    for (uint32_t at = 0; at < cipher; at += CAES::block_size)
      aes.Encrypt(text.data() + at, text.data() + at);
    std::memcpy(frame + 12, text.data(), cipher);
  } catch (const std::bad_alloc&) {
    throw io_exception(kEncipherFailed);
  }
  // Both the member and the header field now give the enciphered length, padding included.
  _body_len = cipher;
  write_be32(frame + 8, cipher);
  *length = 12 + cipher;
}

bool stat_command::Decipher(uint8_t* frame, uint32_t* length) {
  // There must be at least one block after the clear twelve bytes, and only whole blocks.
  if (*length <= 12 || (*length - 12) % CAES::block_size != 0)
    return false;
  uint8_t key[16];
  stat_frame_key(read_be32(frame), read_be32(frame + 4), key);
  try {
    CAES aes(16, key);
    for (uint32_t at = 12; at < *length; at += CAES::block_size)
      aes.Decrypt(frame + at, frame + at);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const uint32_t cipher = *length - 12;
  // Read as signed, so values from 128 up become negative and fail the same test as 0. With a
  // frame of 60 bytes and a last byte of 2, the cipher text is 48 bytes and the new length 58.
  const int8_t pad = static_cast<int8_t>(frame[*length - 1]);
  if (pad < 1 || pad > 16)
    return false;
  *length = 12 + cipher - static_cast<uint32_t>(pad);
  return true;
}

void stat_command::Decompress(const uint8_t* data, uint32_t length) {
  // The output grows as the stream asks for room, up to kMaxInflatedBody:
  // how much a well-formed body inflates is no business of its packed size.
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    throw io_exception(kUncompressFailed);
  // next_in may be declared without const; inflate only reads the input.
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = length;
  std::vector<uint8_t> inflated;
  int rc = Z_OK;
  try {
    while (rc == Z_OK) {
      const size_t used = inflated.size();
      // Also true on the first pass, because the stream starts zeroed, so the first buffer is made
      // here.
      if (z.avail_out == 0) {
        // At the limit the loop ends with rc still Z_OK, which the test after the loop turns into
        // the error.
        if (used >= kMaxInflatedBody)
          break;
        // Starts at the packed length plus 64 and then doubles: 100 packed bytes get 164, 328, 656
        // and so on up to the limit.
        const size_t grown =
            std::min<size_t>(kMaxInflatedBody,
                             std::max<size_t>(used * 2, size_t{length} + 64));
        inflated.resize(grown);
        // Set again after every resize, as growing may move the buffer.
        z.next_out = inflated.data() + used;
        z.avail_out = static_cast<uInt>(grown - used);
      }
      rc = inflate(&z, Z_NO_FLUSH);
      // All input given and no progress: the stream is cut short.
      if (rc == Z_BUF_ERROR && z.avail_out != 0)
        break;
      // With the output full, this code only means that more room is needed, so the loop goes on.
      if (rc == Z_BUF_ERROR)
        rc = Z_OK;
    }
  } catch (const std::bad_alloc&) {
    rc = Z_MEM_ERROR;
  }
  // Read before inflateEnd gives the stream up. Allocation failures are caught above, so
  // inflateEnd is reached on those routes too.
  const size_t produced = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END)
    throw io_exception(kUncompressFailed);
  inflated.resize(produced);
  // recv_buffer now holds the bare body and the header is no longer in it.
  recv_buffer.swap(inflated);
}

void stat_command::Decode(const uint8_t* bytes, uint32_t length) {
  // A copy of its own, because deciphering works in place and the caller's bytes are const.
  recv_buffer.assign(bytes, bytes + length);
  uint32_t frame = length;
  {
    stat_stream head(recv_buffer.data(), frame);
    version = head.read_u32_net();
    sequence = head.read_u32_net();
  }
  if (need_encrypt) {
    // A frame that does not decipher is read as it came.
    Decipher(recv_buffer.data(), &frame);
  }
  // A second cursor over the possibly shortened length: the fields from client version on are
  // readable only after deciphering, and the padding must not count as body.
  stat_stream head(recv_buffer.data(), frame);
  head.read_u32_net();
  head.read_u32_net();
  _body_len = head.read_u32_net();
  client_version = head.read_u32();
  need_compress = head.read_u16();
  command_id = head.read_u16();
  const uint32_t rest = frame - kHeaderSize;
  // The flag just read from the frame decides, not the default this object was made with.
  if (need_compress == kCompressed) {
    std::vector<uint8_t> packed(recv_buffer.begin() + kHeaderSize,
                                recv_buffer.begin() + frame);
    Decompress(packed.data(), rest);
    DecodeBody(recv_buffer.data(), static_cast<uint32_t>(recv_buffer.size()));
  } else {
    // An uncompressed body still sits behind the header, hence the offset that the other branch
    // does not need.
    DecodeBody(recv_buffer.data() + kHeaderSize, rest);
  }
}

std::string stat_command::Dump() {
  const int32_t c = static_cast<int32_t>(client_version);
  std::string text;
  text += "Version: " + signed_text(static_cast<int32_t>(version)) + "\r\n";
  text += "Sequence: " + signed_text(static_cast<int32_t>(sequence)) + "\r\n";
  text += "_body_len: " + signed_text(static_cast<int32_t>(_body_len)) + "\r\n";
  // The client version is shown whole and as its two 16-bit halves: 0x00050003 prints as
  // 327683(5,3).
  text += "Client Version:" + signed_text(c) + "(" +
          signed_text(static_cast<int32_t>(client_version >> 16)) + "," +
          signed_text(c & 0xffff) + ")\r\n";
  text += "need compress: " + signed_text(static_cast<int16_t>(need_compress)) +
          "\r\nCommands: " + signed_text(static_cast<int16_t>(command_id)) +
          "[" + command_name + "]\r\n";
  text += "Parameters: \n";
  text += DumpBody();
  text += "\r\n";
  return text;
}

// ---- cmd_report_statistic

cmd_report_statistic::cmd_report_statistic() {
  command_id = 1;
  command_name = "cmd_report_statistic";
  // Overrides the default from the settings that the base constructor put here; reports are
  // compressed either way.
  need_compress = kCompressed;
}

command* cmd_report_statistic::CreateResponse() {
  // Gives null instead of throwing when memory runs out.
  return new (std::nothrow) cmd_report_statistic_resp();
}

uint32_t cmd_report_statistic::BodySize() {
  // 28 is four bytes for product_flag and four for the length of each of the six strings. A field
  // added to EncodeBody must be counted here too, since Size and EncodeRoom build on this number.
  return static_cast<uint32_t>(28 + peer_id.size() + partner_id.size() +
                               vexal_version.size() + module_name.size() +
                               stat_data_name.size() + stat_data.size());
}

uint32_t cmd_report_statistic::EncodeBody(uint8_t* buffer, uint32_t capacity) {
  stat_stream out(buffer, capacity);
  // The order of these writes is the body's layout; the fields carry no names or tags to tell them
  // apart.
  out.write_string(peer_id);
  out.write_u32(product_flag);
  out.write_string(partner_id);
  out.write_string(vexal_version);
  out.write_string(module_name);
  out.write_string(stat_data_name);
  out.write_string(stat_data);
  return out.bytes_written();
}

std::string cmd_report_statistic::DumpBody() {
  return "peer_id: " + peer_id + "\r\n" +
         "product_flag: " + std::to_string(product_flag) + "\r\n" +
         "partner_id: " + partner_id + "\r\n" +
         "vexal_version: " + vexal_version + "\r\n" +
         "module_name: " + module_name + "\r\n" +
         "stat_data_name: " + stat_data_name + "\r\n" +
         "stat_data: " + stat_data + "\r\n";
}

// ---- cmd_report_statistic_resp

cmd_report_statistic_resp::cmd_report_statistic_resp() {
  // report_handler::on_response tests for this id and drops a reply that carries another.
  command_id = 2;
  command_name = "cmd_report_statistic_resp";
}

void cmd_report_statistic_resp::DecodeBody(const uint8_t* bytes,
                                           uint32_t length) {
  stat_stream in(bytes, length);
  // The body is read as a single string; bytes after it are not looked at.
  result_data = in.read_string();
}

std::string cmd_report_statistic_resp::DumpBody() {
  return "result_data: " + result_data + "\r\n";
}

}  // namespace stat_service

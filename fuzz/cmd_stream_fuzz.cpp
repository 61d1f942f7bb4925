// The binary command cursor driven by the input: a run of reads (and, on a
// second stream, writes) of every kind over the rest of the input. The
// cursor never leaves its buffer and its counts stay consistent, whatever
// fails. Then the LAN commands read the whole input; one that reads writes
// back to a datagram that reads the same.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cmd/cmd_stream.h"
#include "engine/lan/lan_sync_cmd.h"
#include "fuzz/fuzz_input.h"

using engine::lan_sync_keepalive;
using engine::lan_sync_search_resp;

namespace {

// The ops input gives the operation codes and their arguments, buffer only the bytes the cursor
// reads; once ops runs out, arguments read as zero.
void run_reads(fuzz_input& ops, const std::vector<uint8_t>& buffer) {
  cmd_stream in(static_cast<const void*>(buffer.data()),
                static_cast<uint32_t>(buffer.size()));
  const uint8_t* begin = buffer.data();
  for (int i = 0; i < 32 && !ops.empty(); ++i) {
    // A read that throws is swallowed, so the checks below also test the cursor after a failure,
    // and the loop carries on with it.
    try {
      std::string text;
      uint8_t cid[cmd_stream::kCidSize];
      uint8_t bytes[64];
      switch (ops.byte() % 9) {
        case 0:
          in.read_u8();
          break;
        case 1:
          in.read_u16();
          break;
        case 2:
          in.read_u32();
          break;
        case 3:
          in.read_u64();
          break;
        case 4:
          in.read_string(text);
          break;
        case 5:
          in.read_string_net(text);
          break;
        case 6:
          in.read_cid(cid);
          break;
        case 7:
          // The remainder keeps the length within 0 to 63, so it fits the 64-byte array: 200 asks
          // for 8.
          in.read_bytes(bytes, ops.byte() % sizeof(bytes));
          break;
        default:
          in.skip(ops.u16());
          break;
      }
    } catch (const p2p_cmd_exception&) {
    } catch (const std::runtime_error&) {
    }
    FUZZ_CHECK(in.bytes_remaining() <= buffer.size());
    // Relies on the check before it: more remaining than the buffer holds would make this unsigned
    // subtraction wrap.
    FUZZ_CHECK(in.cursor() == begin + (buffer.size() - in.bytes_remaining()));
    FUZZ_CHECK(in.bytes_read() <= buffer.size());
  }
}

// One input byte sets room, so the buffer holds 0 to 255 bytes and writes can run out of space.
void run_writes(fuzz_input& ops, size_t room) {
  std::vector<uint8_t> buffer(room);
  cmd_stream out(static_cast<void*>(buffer.data()),
                 static_cast<uint32_t>(buffer.size()));
  for (int i = 0; i < 32 && !ops.empty(); ++i) {
    // Only p2p_cmd_exception is caught here, unlike in run_reads; an unrelated exception type
    // escapes and ends the run.
    try {
      uint8_t cid[cmd_stream::kCidSize] = {};
      switch (ops.byte() % 7) {
        case 0:
          out.write_u8(ops.byte());
          break;
        case 1:
          out.write_u16(ops.u16());
          break;
        case 2:
          out.write_u32(ops.u32());
          break;
        case 3:
          out.write_u64(ops.u64());
          break;
        case 4:
          out.write_string(ops.text());
          break;
        case 5:
          out.write_string_net(ops.text());
          break;
        default:
          out.write_cid(cid);
          break;
      }
    } catch (const p2p_cmd_exception&) {
    }
    FUZZ_CHECK(out.bytes_written() <= room);
    FUZZ_CHECK(out.bytes_remaining() <= room);
  }
}

template <typename Command>
void read_command(const uint8_t* data, size_t size) {
  std::vector<char> datagram(data, data + size);
  Command cmd;
  try {
    if (!cmd.decode(datagram.data(), static_cast<uint32_t>(size)))
      return;
  } catch (const std::exception&) {
    return;
  }
  // The first encoding, not the input, is the baseline, so a datagram that is accepted but encodes
  // differently still passes.
  std::string written;
  cmd.encode_string(written);
  Command again;
  // Stands outside the try, so bytes the encoder wrote must decode: a refusal or an exception ends
  // the run.
  FUZZ_CHECK(
      again.decode(written.data(), static_cast<uint32_t>(written.size())));
  std::string rewritten;
  again.encode_string(rewritten);
  FUZZ_CHECK(rewritten == written);
  FUZZ_CHECK(again.head_flag() == cmd.head_flag() &&
             again.product_release_id() == cmd.product_release_id() &&
             again.user_id() == cmd.user_id());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const size_t op_count = in.byte();
  // May return fewer bytes than op_count, which still sets the write room: input bytes 9, 1, 2
  // leave rest empty and room 9.
  std::string op_bytes = in.bytes(op_count);
  std::string rest = in.rest();
  std::vector<uint8_t> buffer(rest.begin(), rest.end());
  fuzz_input read_ops(reinterpret_cast<const uint8_t*>(op_bytes.data()),
                      op_bytes.size());
  run_reads(read_ops, buffer);
  // The bytes of the read buffer now serve as write operations; rest must outlive write_ops, which
  // keeps only a pointer.
  fuzz_input write_ops(reinterpret_cast<const uint8_t*>(rest.data()),
                       rest.size());
  run_writes(write_ops, op_count);

  read_command<lan_sync_keepalive>(data, size);
  read_command<lan_sync_search_resp>(data, size);
  return 0;
}

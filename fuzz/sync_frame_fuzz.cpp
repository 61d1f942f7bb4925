// The sync-server frame decoder (engine/protocol/ssr_command.h) on reply
// frames as the server, or anything between it and the engine, may send
// them. The first input byte chooses whether a frame key is set (bit 0); the
// rest is the frame, copied into a buffer of exactly its size.
//
// Any bytes either decode or throw one of the decoder's exceptions. A frame
// that decodes encodes again, with the flags it came with, into a frame that
// decodes to the same body (an empty body with a flag set excepted: it goes
// out as the bare header); and a reply's status and text read the same from
// both.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "common/dll_factory/BaseComFactory.h"
#include "engine/protocol/raw_frame_test_util.h"
#include "engine/protocol/ssr_command.h"
#include "fuzz/fuzz_input.h"

using engine::set_frame_key;
using engine::ssr_command;
using engine::protocol_test::text_reply;
using raw_frame = engine::protocol_test::raw_command;

namespace {

// Decodes `frame` into `out`; false when the decoder refused it.
bool decode(ssr_command& out, const std::string& frame) {
  std::unique_ptr<char[]> exact(new char[frame.size() + 1]);
  frame.copy(exact.get(), frame.size());
  try {
    return out.decode(exact.get(), static_cast<uint32_t>(frame.size()));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    dll_factory::peer_id_text_set("PEERID0123456789");
    return true;
  }();
  (void)ready;
  fuzz_input in(data, size);
  set_frame_key(in.flag() ? "0123456789abcdef" : "");
  const std::string frame = in.rest();
  const uint8_t number = frame.size() > 1 ? static_cast<uint8_t>(frame[1]) : 0;

  raw_frame first(number);  // keeps whatever body it is given
  const bool raw_ok = decode(first, frame);
  text_reply reply(number);  // a status and a text, as most replies begin
  const bool reply_ok = decode(reply, frame);
  // The reply reads what the raw frame holds: it can only fail where the
  // frame does, or on its own fields.
  FUZZ_CHECK(!reply_ok || raw_ok);
  // An empty body is sent bare whatever the flags say, and such a frame does
  // not read back with them: nothing to compare.
  if (!raw_ok || (first.body.empty() && (first.flags() & 3)))
    return 0;

  raw_frame again(number);
  again.body = first.body;
  again.set_compress(first.flags() & ssr_command::flag_compress);
  again.set_encrypt(first.flags() & ssr_command::flag_encrypt);
  std::string buffer(2 * again.cmd_size() + 42, '\0');
  uint32_t length = static_cast<uint32_t>(buffer.size());
  again.encode(buffer.data(), length);
  buffer.resize(length);

  raw_frame second(number);
  FUZZ_CHECK(decode(second, buffer));
  // Enciphering pads to 16 bytes: the blanks it adds stay in the body.
  FUZZ_CHECK(second.body.compare(0, first.body.size(), first.body) == 0);
  FUZZ_CHECK(second.body.size() - first.body.size() < 16);
  if (reply_ok && first.body.size() == second.body.size()) {
    text_reply back(number);
    FUZZ_CHECK(decode(back, buffer));
    FUZZ_CHECK(back.status() == reply.status() && back.text == reply.text);
  }
  return 0;
}

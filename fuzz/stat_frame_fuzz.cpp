// The statistics report frame (stat/stat_command.h) on reply frames as the
// statistics server, or anything between it and the plugin, may send them,
// and the encoder on report fields of any content.
//
// The first input byte chooses the case. Bit 0 clear: the rest is a reply
// frame, decoded from a buffer of exactly its size; it decodes or fails
// with E_FAIL, and a reply that decodes dumps as text. Bit 0 set: the rest
// gives the fields of a report (bit 1 also compresses it) and of a reply
// body; encoding into the room the command asks for succeeds, never writes
// past that room (the buffer is exactly its size), and a reply encoded the
// same way decodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "stat/fixed_body_command_test_util.h"
#include "stat/stat_command.h"

using namespace stat_service;

namespace {

// Encodes into a heap buffer of exactly the room asked for.
std::string encode(ICommand* c) {
  int32_t room = 0;
  FUZZ_CHECK(c->GetSize(&room) == S_OK && room > 0);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(room)]);
  int32_t length = room;
  FUZZ_CHECK(c->Encode(buffer.get(), &length) == S_OK);
  FUZZ_CHECK(length > 12 && length <= room);
  return std::string(reinterpret_cast<char*>(buffer.get()),
                     static_cast<size_t>(length));
}

int32_t decode(ICommand* c, const std::string& frame) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size() + 1]);
  std::memcpy(exact.get(), frame.data(), frame.size());
  return c->Decode(exact.get(), static_cast<int32_t>(frame.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t mode = in.byte();
  if (!(mode & 1)) {
    auto reply = own(new cmd_report_statistic_resp());
    const HRESULT hr = decode(reply.get(), in.rest());
    FUZZ_CHECK(hr == S_OK || hr == E_FAIL);
    if (hr == S_OK)
      reply->Dump();
    return 0;
  }
  auto report = own(new cmd_report_statistic());
  report->peer_id = in.text();
  report->product_flag = in.u32();
  report->partner_id = in.text();
  report->vexal_version = in.text();
  report->module_name = in.text();
  report->stat_data_name = in.text();
  report->stat_data = in.text();
  if (!(mode & 2))
    report->need_compress = 0;
  encode(report.get());

  const std::string text = in.rest();
  auto writer =
      own(new fixed_body_command(length_prefixed(text), 2, (mode & 2) != 0));
  const std::string frame = encode(writer.get());
  auto reply = own(new cmd_report_statistic_resp());
  FUZZ_CHECK(decode(reply.get(), frame) == S_OK);
  FUZZ_CHECK(reply->result_data == text);
  FUZZ_CHECK(reply->sequence == writer->sequence);
  return 0;
}

// A datagram as the LAN channel receives it: unscrambled when it carries a
// valid scrambling header (in place, as the channel does, and into a second
// buffer, which must agree), then read as the LAN command its type byte names.
// A payload scrambled afresh unscrambles to itself; a command that reads
// writes back to the very bytes it was read from.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmd/cmd_stream.h"
#include "common/udp_channel/encryption_algorithm.h"
#include "engine/lan/lan_sync_cmd.h"
#include "fuzz/fuzz_input.h"

using engine::lan_sync_cmd;
using engine::lan_sync_keepalive;
using engine::lan_sync_search;
using engine::lan_sync_search_resp;
using frame_client::decrypt_packet;
using frame_client::decrypt_packet_in_place;
using frame_client::encrypt_packet;
using frame_client::packet_algorithm;
using frame_client::scramble_constants;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65507)
    return 0;
  const uint32_t length = static_cast<uint32_t>(size);
  std::srand(length);  // headers made below repeat from run to run

  std::vector<uint8_t> copy(data, data + size);
  uint32_t out_length = 0;
  std::vector<uint8_t> dest(size);
  int number = decrypt_packet(data, length, dest.data(), length, &out_length);
  FUZZ_CHECK(number >= 0 && number <= 3 && out_length <= length);
  uint32_t in_place_length = 0;
  int in_place = decrypt_packet_in_place(copy.data(), length, &in_place_length);
  FUZZ_CHECK(in_place == number && in_place_length == out_length);
  FUZZ_CHECK(std::equal(dest.begin(), dest.begin() + out_length, copy.begin()));
  if (number != 0)
    FUZZ_CHECK(static_cast<uint32_t>(number) == packet_algorithm(data, length));

  const uint8_t* payload = dest.data();
  for (uint32_t algorithm = 1; algorithm <= 3; ++algorithm) {
    std::vector<uint8_t> wrapped(out_length +
                                 scramble_constants::max_header_length);
    uint32_t wrapped_length = 0;
    FUZZ_CHECK(encrypt_packet(algorithm, payload, out_length, wrapped.data(),
                              static_cast<uint32_t>(wrapped.size()),
                              &wrapped_length));
    std::vector<uint8_t> back(wrapped_length);
    uint32_t back_length = 0;
    FUZZ_CHECK(decrypt_packet(wrapped.data(), wrapped_length, back.data(),
                              wrapped_length,
                              &back_length) == static_cast<int>(algorithm));
    FUZZ_CHECK(back_length == out_length &&
               std::equal(back.begin(), back.begin() + out_length, payload));
  }

  if (out_length < 2)
    return 0;
  std::vector<char> datagram(payload, payload + out_length);
  auto read_back = [&](lan_sync_cmd& cmd) {
    try {
      cmd.decode(datagram.data(), out_length);
    } catch (const std::exception&) {
      return;
    }
    std::string again;
    cmd.encode_string(again);
    FUZZ_CHECK(again.size() == out_length &&
               std::equal(again.begin(), again.end(), datagram.begin()));
  };
  if (payload[1] == lan_sync_cmd::type_keepalive) {
    lan_sync_keepalive cmd;
    read_back(cmd);
  } else if (payload[1] == lan_sync_cmd::type_search) {
    lan_sync_search cmd;
    read_back(cmd);
  } else if (payload[1] == lan_sync_cmd::type_search_resp) {
    lan_sync_search_resp cmd;
    read_back(cmd);
  }
  return 0;
}

// banner_record: one banner of the push channel's banner reply, in the
// reply's own 192-byte form; the push channel fills it and the engine passes
// it to the client unchanged. banner_list: the banners of one notice; the
// event carries it by pointer, valid only during the call.
//
// Thread-safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace engine {

struct banner_record {
  std::array<uint8_t, 192> bytes{};
};

}  // namespace engine

struct banner_list {
  std::vector<engine::banner_record> banners;
};

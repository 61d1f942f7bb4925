// A statistics command whose body is given as bytes, for the tests, fuzz
// targets and benchmarks that need frames as a server would write them (a
// reply whose body is a length-prefixed text, say).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/base/io_exception.h"
#include "stat/stat_command.h"

namespace stat_service {

// A u32 little-endian length, then the text.
inline std::string length_prefixed(const std::string& text) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::string out(4, '\0');
  std::memcpy(out.data(), &n, 4);
  return out + text;
}

class fixed_body_command : public stat_command {
 public:
  fixed_body_command(std::string body, uint16_t id, bool compress)
      : body_(std::move(body)) {
    command_id = id;
    command_name = "fixed";
    need_compress = compress ? kCompressed : 0;
  }

 protected:
  std::string DumpBody() override { return std::string(); }
  uint32_t EncodeBody(uint8_t* buffer, uint32_t capacity) override {
    if (body_.size() > capacity)
      throw io_exception("buffer is insufficient to write!");
    std::memcpy(buffer, body_.data(), body_.size());
    return static_cast<uint32_t>(body_.size());
  }
  void DecodeBody(const uint8_t*, uint32_t) override {}
  uint32_t BodySize() override { return static_cast<uint32_t>(body_.size()); }

 private:
  std::string body_;
};

// The new command's creator reference, held.
template <class T>
platform::com_ptr<T> own(T* p) {
  platform::com_ptr<T> held;
  held.attach(p);
  return held;
}

}  // namespace stat_service

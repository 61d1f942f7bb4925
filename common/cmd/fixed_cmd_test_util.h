// A command for the channel tests whose encoded form is a fixed byte string:
// it encodes as those bytes, asks for the HTTP wrapping only when told to,
// and decodes nothing.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "common/cmd/cmd.h"

class fixed_cmd : public cmd {
 public:
  explicit fixed_cmd(std::string bytes, bool wrap = false)
      : bytes_(std::move(bytes)), wrap_(wrap) {}
  uint32_t cmd_size() override { return static_cast<uint32_t>(bytes_.size()); }
  bool encode(char* buffer, uint32_t& length) override {
    if (length < bytes_.size())
      return false;
    std::memcpy(buffer, bytes_.data(), bytes_.size());
    length = static_cast<uint32_t>(bytes_.size());
    return true;
  }
  bool decode(const char*, uint32_t) override { return false; }
  void encode_string(std::string& out) override { out = bytes_; }
  bool encode_body(char*, uint32_t&) override { return false; }
  bool decode_body(const char*, uint32_t) override { return false; }
  uint32_t body_length() override { return 0; }
  bool wrap_with_http() override { return wrap_; }

 private:
  std::string bytes_;
  bool wrap_;
};

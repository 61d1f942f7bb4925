// The photo-import commands of the sync server, for the import manager:
// cmd_plexa_usb_import (number 14, sent gzip-compressed) tells the server
// about imports and receives the files it already has; cmd_plexa_set_cfg_info
// (15) stores one setting of the import feature.
//
//   request  14: str text, u32 number
//   reply   114: u16 status; for 0: u32 number, str text (UTF-8),
//                u32 count, count names (str), each kept with flag 1
//   request  15: str key, str value (UTF-8)
//   reply   115: u16 status
//
// Thread-safety: the handlers live on the sync thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/protocol/svr_file_item.h"
#include "engine/protocol/sync_thread_cmd_handler.h"
#include "engine/protocol/sync_wire.h"

namespace engine {

class cmd_plexa_usb_import_resp : public ssr_reply {
 public:
  cmd_plexa_usb_import_resp() { set_defaults(); }
  void set_defaults() override;

  uint32_t number = 0;
  std::u16string text;
  std::vector<svr_file_item> files;

 protected:
  void decode_fields(cmd_stream& stream) override;
};

class cmd_plexa_usb_import : public sync_request {
 public:
  cmd_plexa_usb_import() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  std::string text;
  uint32_t number = 0;

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_set_cfg_info_resp : public ssr_reply {
 public:
  cmd_plexa_set_cfg_info_resp() { set_defaults(); }
  void set_defaults() override;
};

class cmd_plexa_set_cfg_info : public sync_request {
 public:
  cmd_plexa_set_cfg_info() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  std::string key;
  std::u16string value;  // sent as UTF-8

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_usb_import_handler : public sync_thread_cmd_handler {
 public:
  static cmd_plexa_usb_import_handler* GetInstance();

  bool start(const std::string& text, uint32_t number);
  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;
};

class cmd_plexa_set_cfg_info_handler : public sync_thread_cmd_handler {
 public:
  static cmd_plexa_set_cfg_info_handler* GetInstance();

  bool start(const std::u16string& value, const std::string& key);
  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;
};

}  // namespace engine

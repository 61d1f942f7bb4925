#include "common/asyn_io_frame/plugin/cmd_http_data_handler.h"

#include <utility>

namespace plugin_client {

cmd_http_data_handler::cmd_http_data_handler()
    : plugin_exchange("cmd_http_data_handler", false, false) {
  // TLS on the target's own port, never the HTTPS port setting.
  tls_on_target_port_ = true;
}

cmd_http_data_handler::~cmd_http_data_handler() = default;

void cmd_http_data_handler::send_request(std::string text) {
  start(std::move(text), secure_);
}

}  // namespace plugin_client

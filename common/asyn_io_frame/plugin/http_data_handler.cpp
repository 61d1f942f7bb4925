#include "common/asyn_io_frame/plugin/http_data_handler.h"

#include <utility>

namespace plugin_client {

http_data_handler::http_data_handler()
    : plugin_exchange("http_data_handler", true, false) {
  // The update server's port is its own setting, over TLS too.
  tls_on_target_port_ = true;
}

http_data_handler::~http_data_handler() = default;

void http_data_handler::send_request(std::string text) {
  start(std::move(text), secure_);
}

}  // namespace plugin_client

#include "common/asyn_io_frame/plugin/http_data_handler.h"

#include <utility>

namespace plugin_client {

http_data_handler::http_data_handler()
    : plugin_exchange("http_data_handler", true, false) {}

http_data_handler::~http_data_handler() = default;

void http_data_handler::send_request(std::string text) {
  start(std::move(text), false);
}

}  // namespace plugin_client

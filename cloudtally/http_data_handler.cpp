/*
 * Sends a prepared request through the inherited exchange, choosing TLS and its port anew for each
 * request, and keeps the Last-Modified value of the newest reply header.
 */
#include "cloudtally/http_data_handler.h"

#include <utility>

#include "common/asyn_io_frame/http_response_parse.h"
#include "common/asyn_io_frame/proxy_info.h"

namespace cloudtally {

http_data_handler::http_data_handler()
    : plugin_exchange("http_data_handler", false, false) {
  set_not_modified_empty(true);
}

http_data_handler::~http_data_handler() = default;

void http_data_handler::send_request(std::string text) {
  const bool tls = frame_client::use_https_port();
  if (tls)
    set_target(host(), frame_client::https_port_setting());
  start(std::move(text), tls);
}

void http_data_handler::on_reply_header(std::string_view header) {
  // Clearing on a missing field keeps an earlier reply's value from passing as this one's.
  if (!frame_client::http_header_field_as_sent(header, "Last-Modified",
                                               &last_modified_))
    last_modified_.clear();
}

}  // namespace cloudtally

# The plugins' frame client (common/asyn_io_frame/): the frame handle and sink
# adapters, timers, messages, operations and socket devices over the frame,
# the proxy settings, the HTTP request composer and the request handlers, and
# under plugin/ the message sender and HTTP exchange handlers of the smaller
# plugins. Part of every plugin's dll_factory library, beside the factories it
# stands on.
target_sources(dll_factory PRIVATE
  asyn_io_frame/asyn_io_frame.cpp
  asyn_io_frame/asyn_io_handler.cpp
  asyn_io_frame/asyn_message_handler.cpp
  asyn_io_frame/asyn_socket_device.cpp
  asyn_io_frame/cmd_tcp_handler.cpp
  asyn_io_frame/connection_pool.cpp
  asyn_io_frame/event_adapters.cpp
  asyn_io_frame/http_composer.cpp
  asyn_io_frame/http_data_handler.cpp
  asyn_io_frame/http_response_parse.cpp
  asyn_io_frame/https_handler.cpp
  asyn_io_frame/plugin/asyn_message_sender.cpp
  asyn_io_frame/plugin/cmd_http_data_handler.cpp
  asyn_io_frame/plugin/http_data_handler.cpp
  asyn_io_frame/plugin/plugin_http.cpp
  asyn_io_frame/proxy_info.cpp
  asyn_io_frame/request_handler_base.cpp
)
# The proxy setting's forms keep no state: programs that are no plugin read
# and write them too.
target_sources(common PRIVATE asyn_io_frame/proxy_forms.cpp)

zembra_test(frame_client_test
  SOURCES
    asyn_io_frame/asyn_socket_device_test.cpp
    asyn_io_frame/cmd_tcp_handler_test.cpp
    asyn_io_frame/event_adapters_test.cpp
    asyn_io_frame/http_composer_test.cpp
    asyn_io_frame/http_data_handler_test.cpp
    asyn_io_frame/https_handler_test.cpp
    asyn_io_frame/plugin/plugin_http_test.cpp
    asyn_io_frame/proxy_info_test.cpp
  LIBS dll_factory common_cmd)

zembra_test(frame_client_core_test
  SOURCES asyn_io_frame/asyn_io_handler_test.cpp
    asyn_io_frame/connection_pool_test.cpp
    asyn_io_frame/plugin/asyn_message_sender_test.cpp
    dll_factory/factory_services_test.cpp
  LIBS dll_factory
  DEPENDS surfload framework stashwell tallomark)

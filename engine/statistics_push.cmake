# The engine's usage statistics records (engine/statistics/: the server-work
# records, the speed bands and login counters with their identity fields)
# and the push-message request posters (engine/push/).
target_sources(plexa_core PRIVATE
  push/mpp_connect_mgr.cpp
  push/push_msg_mpp_handlers.cpp
  push/push_request_posters.cpp
  statistics/rate_login_statistics.cpp
  statistics/statistic_records.cpp
)

# Analytics records come from the real host (surfload.so); the application
# keys' tests stand here too.
zembra_test(engine_statistics_push_test
  SOURCES
    push/push_request_posters_test.cpp
    statistics/rate_login_statistics_test.cpp
    statistics/statistic_records_test.cpp
    web/app_key_store_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)

# The push channel: its readers and the manager's steps, then the whole
# channel against the test cloud.
zembra_test(engine_push_test
  SOURCES push/push_channel_test.cpp
  LIBS plexa_test_kit)
zembra_test(engine_push_cloud_test
  SOURCES push/push_channel_cloud_test.cpp
  LIBS plexa_test_kit cloud_server_testing
  DEPENDS surfload framework stashwell tallomark cloud_server)

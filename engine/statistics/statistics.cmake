# The engine's usage statistics records (engine/statistics/: the server-work
# records, the speed bands and login counters with their identity fields).
target_sources(plexa_core PRIVATE
  statistics/rate_login_statistics.cpp
  statistics/statistic_records.cpp
)

# Analytics records come from the real host (surfload.so); the push-message
# request posters' and the application keys' tests stand here too.
zembra_test(engine_statistics_push_test
  SOURCES
    push/push_request_posters_test.cpp
    statistics/rate_login_statistics_test.cpp
    statistics/statistic_records_test.cpp
    web/app_key_store_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)

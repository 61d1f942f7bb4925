# The notice feed, notice pictures and banners of the push-message manager
# (engine/push/: the requests, the notices store "activities_list", the
# manager's feed steps) and the network side's cache of LAN search answers.
target_sources(plexa_core PRIVATE
  dispatcher/sync_dispatcher_feed.cpp
  push/activities_store.cpp
  push/banner_handlers.cpp
  push/feed_requests.cpp
  push/lan_search_result_cache.cpp
  push/notification_image_handler.cpp
  push/push_feed_steps.cpp
  push/push_msg_activities.cpp
)

zembra_test(engine_push_feed_test
  SOURCES
    push/activities_store_test.cpp
    push/lan_search_result_cache_test.cpp
    push/push_feed_requests_test.cpp
    push/push_feed_steps_test.cpp
  LIBS plexa_test_kit)

# Against the test cloud on the real frame.
zembra_test(engine_push_feed_cloud_test
  SOURCES push/push_feed_cloud_test.cpp
  LIBS plexa_test_kit cloud_server_testing
  DEPENDS surfload framework stashwell tallomark cloud_server)

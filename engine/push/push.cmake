# The push-message manager (engine/push/).
#
# The push channel's request posters and the manager's connection.
target_sources(plexa_core PRIVATE
  push/mpp_connect_mgr.cpp
  push/push_msg_mpp_handlers.cpp
  push/push_request_posters.cpp
)

# The push channel: its readers and the manager's steps, then the whole
# channel against the test cloud.
zembra_test(engine_push_test
  SOURCES push/push_channel_test.cpp
  LIBS plexa_test_kit)
zembra_test(engine_push_cloud_test
  SOURCES push/push_channel_cloud_test.cpp
  LIBS plexa_test_kit cloud_server_testing
  DEPENDS surfload framework stashwell tallomark cloud_server)

# The notice feed, notice pictures and banners (the requests, the notices
# store "activities_list", the manager's feed steps; the dispatcher's feed
# steps are the dispatcher's) and the network side's cache of LAN search
# answers.
target_sources(plexa_core PRIVATE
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

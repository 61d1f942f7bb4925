# The sync dispatcher: the engine's conductor on the sync thread (its timers,
# queue pollers, start and stop, corrupt databases, status report, usage
# statistics, merge notices and the transfer panel's list).
target_sources(plexa_core PRIVATE
  dispatcher/dispatcher_links.cpp
  dispatcher/dispatcher_plexa_links.cpp
  dispatcher/overlay_icon_state.cpp
  dispatcher/status_report.cpp
  dispatcher/sync_dispatcher.cpp
  dispatcher/sync_dispatcher_icons.cpp
  dispatcher/sync_dispatcher_report.cpp
  dispatcher/sync_dispatcher_files.cpp
  dispatcher/sync_dispatcher_notices.cpp
  dispatcher/sync_dispatcher_operations.cpp
  # Client notices: operation items, share links, cloud space.
  dispatcher/sync_dispatcher_items.cpp
  dispatcher/sync_dispatcher_share.cpp
  dispatcher/sync_dispatcher_space.cpp
  dispatcher/dispatcher_token_results.cpp
  # Removal of a folder that holds only ignored names.
  dispatcher/folder_removal.cpp
  # The cloud tree, deferred cloud changes and the commit.
  dispatcher/tree_links.cpp
  dispatcher/sync_dispatcher_tree.cpp
  dispatcher/sync_dispatcher_deferred.cpp
  dispatcher/commit_index.cpp
  dispatcher/own_commits.cpp
  dispatcher/sync_dispatcher_commit.cpp
  # Sign-in results and the start of the sync.
  dispatcher/sync_dispatcher_login.cpp
  # The notice feed's steps on the sync thread (docs/push_feed.md).
  dispatcher/sync_dispatcher_feed.cpp
)

zembra_test(engine_dispatcher_test
  SOURCES
    dispatcher/commit_index_test.cpp
    dispatcher/dispatcher_plexa_links_test.cpp
    dispatcher/status_report_test.cpp
    dispatcher/sync_dispatcher_test.cpp
    dispatcher/sync_dispatcher_files_test.cpp
    dispatcher/sync_dispatcher_notices_test.cpp
    dispatcher/sync_dispatcher_items_test.cpp
    dispatcher/sync_dispatcher_share_test.cpp
    dispatcher/sync_dispatcher_space_test.cpp
    dispatcher/sync_dispatcher_tree_test.cpp
    dispatcher/tree_links_test.cpp
    dispatcher/sync_dispatcher_login_test.cpp
  LIBS plexa_test_kit)
# Analytics records come from the real host (surfload.so).
zembra_test(engine_dispatcher_statistics_test
  SOURCES dispatcher/dispatcher_statistics_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)
# The commit scan against the test cloud (its targets resolve at generation).
zembra_test(engine_dispatcher_cloud_test
  SOURCES
    dispatcher/sync_dispatcher_cloud_steps.cpp
    dispatcher/sync_dispatcher_cloud_test.cpp
  LIBS plexa_test_kit cloud_server_testing ZLIB::ZLIB
  DEPENDS surfload framework stashwell tallomark cloud_server)

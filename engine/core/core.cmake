# The engine's core (engine/core/): its worker threads, process singletons,
# analytics record holder, typed values, event and information centres, the
# daily event gate and the plugin-host hook.
target_sources(plexa_core PRIVATE
  core/ct_data.cpp
  core/daily_event_gate.cpp
  core/engine_plugin_host.cpp
  core/event_center.cpp
  core/info_center.cpp
  core/info_data.cpp
  core/worker_threads.cpp
)
target_link_libraries(plexa_core PUBLIC dll_factory platform)

zembra_test(engine_ground_test
  SOURCES
    core/engine_singleton_test.cpp
    core/event_center_test.cpp
    core/info_center_test.cpp
    core/info_data_test.cpp
    core/worker_threads_test.cpp
  LIBS plexa_test_kit)
# Analytics records come from the real host (surfload.so), whose records the
# holder shares rather than copies.
zembra_test(engine_ct_data_test
  SOURCES core/ct_data_test.cpp
  LIBS plexa_test_kit
  DEPENDS surfload framework stashwell tallomark)

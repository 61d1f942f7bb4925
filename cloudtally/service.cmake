# The plugin entry, its service object, the two measuring components and
# their reports; the module cloudtally.so around them.
target_sources(cloudtally_core PRIVATE
  CCloudStat.cpp
  CDownloadLibPlugin.cpp
  deploy_stat.cpp
  reports.cpp
  upload_stat.cpp
)

# A module that still holds the service after the plugin's Uninit calls into
# code that must still be there: it stays mapped once loaded.
zembra_module(cloudtally
  SOURCES cloudtally_module.cpp
  LIBS cloudtally_core)
target_link_options(cloudtally PRIVATE -Wl,-z,nodelete)

if(ZEMBRA_TESTS)
  # The components and the plugin entry on the manual frame, with stand-ins
  # for the ping manager and the lookups and a recording statistics service.
  zembra_test(cloudtally_service_test
    SOURCES upload_stat_test.cpp deploy_stat_test.cpp CDownloadLibPlugin_test.cpp
    LIBS cloudtally_core frame_env_test_kit host_ctdata)
endif()

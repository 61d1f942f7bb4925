# Selective sync (engine/selsync/): the preference store, the lists, the
# re-download queue, the folder tree and the path tests of cloud_oper.
target_sources(plexa_core PRIVATE
  selsync/cloud_oper.cpp
  selsync/cloud_oper_files.cpp
  selsync/cloud_oper_items.cpp
  selsync/cloud_oper_selection.cpp
  selsync/cloud_oper_uploads.cpp
  selsync/database_pref.cpp
  selsync/sel_sync.cpp
  selsync/selsync_links.cpp
)
zembra_test(engine_database_pref_test
  SOURCES selsync/database_pref_test.cpp
  LIBS plexa_core)
zembra_test(engine_selsync_test
  SOURCES
    selsync/sel_sync_test.cpp
    selsync/cloud_oper_test.cpp
    selsync/cloud_oper_ops_test.cpp
  LIBS plexa_test_kit)

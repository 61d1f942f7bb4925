# The local change intake (file_change_transaction), the start-up tree
# comparison of the sync folder with the journal, the scan thread that runs
# it (dirtraverse) and the folder watcher that feeds the intake while the
# engine runs (folder_watcher).
target_sources(plexa_core PRIVATE
  scan/dirtraverse.cpp
  scan/file_change_transaction.cpp
  scan/folder_watcher.cpp
  scan/scan_links.cpp
  scan/standalone_scan_links.cpp
  scan/tree_comparison.cpp
)

zembra_test(engine_scan_test
  SOURCES
    scan/dirtraverse_test.cpp
    scan/file_change_transaction_test.cpp
    scan/folder_watcher_test.cpp
    scan/tree_comparison_test.cpp
  LIBS plexa_core platform_fs_double)

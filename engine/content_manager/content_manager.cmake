# The content manager (engine/content_manager/): block hashing and the file
# journal.
#
# Block hashing: the hashing pool and its worker threads, the digesting of
# one file, and the file change manager between local changes, the pool and
# the journal.
target_sources(plexa_core PRIVATE
  content_manager/DelegateSimpleThreadPool.cpp
  content_manager/file_change_links.cpp
  content_manager/file_change_manager.cpp
  content_manager/FileHashingThread.cpp
  content_manager/hash_pool.cpp
  content_manager/local_change_journal.cpp
  content_manager/standalone_file_change_links.cpp
)

zembra_test(engine_hashing_test
  SOURCES
    content_manager/file_change_manager_test.cpp
    content_manager/FileHashingThread_test.cpp
    content_manager/hash_pool_test.cpp
  LIBS plexa_core platform_fs_double OpenSSL::Crypto)

# The file journal (leveldb "file_journal": records, keys, presence filter,
# subtree queries, batch updates, migration of the old SQLite table; its
# entry record is the database area's) and the cloud double-click store
# (leveldb "cloud_dbclick").
find_package(leveldb REQUIRED)
target_sources(plexa_core PRIVATE
  content_manager/cloud_dbclick_info.cpp
  content_manager/comp_tree.cpp
  content_manager/comp_tree_migrate.cpp
  content_manager/comp_tree_subtree.cpp
  content_manager/journal_batches.cpp
  content_manager/journal_links.cpp
  content_manager/journal_operations.cpp
  content_manager/journal_ops_links.cpp
  content_manager/journal_paths.cpp
  content_manager/journal_record.cpp
  content_manager/journal_row_source.cpp
  content_manager/leveldb_owner_env.cpp
  content_manager/seen_records.cpp
  content_manager/shared_folder_marks.cpp
)
target_link_libraries(plexa_core PUBLIC leveldb::leveldb)

zembra_test(engine_journal_test
  SOURCES
    content_manager/cloud_dbclick_info_test.cpp
    content_manager/comp_tree_test.cpp
    content_manager/comp_tree_subtree_test.cpp
    content_manager/journal_operations_test.cpp
    content_manager/journal_record_test.cpp
    content_manager/seen_records_test.cpp
  LIBS plexa_core)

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
)

zembra_test(engine_hashing_test
  SOURCES
    content_manager/file_change_manager_test.cpp
    content_manager/FileHashingThread_test.cpp
    content_manager/hash_pool_test.cpp
  LIBS plexa_core platform_fs_double OpenSSL::Crypto)

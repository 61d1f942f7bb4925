# The sync folder's space-managed caches (engine/caches/, docs/caches.md):
# the caches of opened cloud files and of deleted files with their space
# accounting and delete worker, the thumbnail downloader and the thumbnail
# index (leveldb "thumb_cache").
target_sources(plexa_core PRIVATE
  caches/asyn_delete_file.cpp
  caches/dl_thumbnail_manager.cpp
  caches/file_caches.cpp
  caches/thumbnail_db.cpp
)

zembra_test(engine_caches_test
  SOURCES
    caches/asyn_delete_file_test.cpp
    caches/dl_thumbnail_manager_test.cpp
    caches/file_caches_test.cpp
    caches/thumbnail_db_test.cpp
  LIBS plexa_test_kit)

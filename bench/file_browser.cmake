# file_browser_bench: the file browser's folder listing (10,000 local files
# and 10,000 cloud entries; 1,000 subfolders of 100 files) beside a plain
# listing, and its state queries against the engine's socket server beside
# a bare echo; the icon view opening a folder of 1,000 and 10,000 files to
# the badges of the items in view beside std::filesystem's listing, and a
# change in the shown folder to the view.
zembra_bench(file_browser_bench
  SOURCES file_browser_bench.cpp file_browser_open_bench.cpp
  LIBS tavsync_core plexa_core shell_core GTest::gtest)

# file_browser_items_bench: thumbnails made and read from the store, the
# watcher's reading of 10,000 creates and deletes beside a bare inotify
# reader, the file search over 100,000 entries beside a plain walk, and the
# file views: the sort of 20,000 presorted items, a batch of 1,000 changes,
# layout and paint of a 10,000-row list; the copy and move of 10,000 small
# files through FileOps beside std::filesystem::copy.
zembra_bench(file_browser_items_bench
  SOURCES file_browser_items_bench.cpp file_browser_views_bench.cpp
    file_browser_transfer_bench.cpp
  LIBS tavsync_core)

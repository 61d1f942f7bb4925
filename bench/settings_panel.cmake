# settings_panel_bench: the sync-folder move's size walk (move_checks::
# FolderSize) over a tree of 100,000 files beside a plain std::filesystem
# walk summing the same sizes.
zembra_bench(settings_panel_bench
  SOURCES settings_panel_bench.cpp
  LIBS tavsync_core)

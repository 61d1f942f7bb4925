# photo_import_preview_bench: the photo import's preview (a 4000 x 3000 JPEG
# decoded scaled to 88 x 66) beside a full decode of the same file.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
zembra_bench(photo_import_preview_bench
  SOURCES photo_import_preview_bench.cpp
  LIBS tavsync_core Qt6::Gui)

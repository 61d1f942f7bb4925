# The old settings format, its store, the JSON writer and the one-time
# import of the previous client generation's settings.
target_sources(tavsync_core PRIVATE
  importer/importer.cpp
  importer/ini_file_format.cpp
  importer/ini_pref_store.cpp
)
zembra_test(client_importer_test
  SOURCES
    importer/importer_test.cpp
    importer/ini_file_format_test.cpp
  LIBS tavsync_core)

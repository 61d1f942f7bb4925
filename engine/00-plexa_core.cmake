# The engine's core library: the code of the plexa module, linked directly by
# the unit tests and wrapped by the module target. Each engine area adds its
# sources to it in a fragment of its own.
add_library(plexa_core STATIC)
target_link_libraries(plexa_core PUBLIC common)
target_sources(plexa_core PRIVATE
  selsync/database_pref.cpp
)
zembra_test(engine_database_pref_test
  SOURCES selsync/database_pref_test.cpp
  LIBS plexa_core)

# The selective-sync preferences store (engine/selsync/).
target_sources(plexa_core PRIVATE
  selsync/database_pref.cpp
)
zembra_test(engine_database_pref_test
  SOURCES selsync/database_pref_test.cpp
  LIBS plexa_core)

# The update agent: paged server changes gathered into one folder map, and
# its deletion thread that prunes deleted entries after a first listing.
target_sources(plexa_core PRIVATE
  update/remove_delete_thread.cpp
  update/update_agent.cpp
)

zembra_test(engine_update_agent_test
  SOURCES update/update_agent_test.cpp
  LIBS plexa_test_kit)

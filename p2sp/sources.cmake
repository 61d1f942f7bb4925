# Download sources: the server source with its server operations, the
# server pipe manager and the server source store.
target_sources(peerfetch_core PRIVATE
  server_pipe_manager.cpp
  server_res_store.cpp
  server_resource.cpp
  server_resource_ops.cpp
)
# Dispatch states and quotas, path forms, headers, file names, identifiers,
# records and redirects; the store's admission and the pipe manager over
# recording pipes.
zembra_test(p2sp_sources_test
  SOURCES server_resource_test.cpp server_res_store_test.cpp
  LIBS peerfetch_core dll_factory plugin_test_kit)

# The engine's assembly: the links the plug-in installs so that the running
# engine's parts reach each other (engine object, network command object,
# sync dispatcher, download side, command and account results, preference
# store).
target_sources(plexa_core PRIVATE
  assembly/engine_assembly.cpp
  assembly/engine_command_results.cpp
  assembly/engine_dispatcher_links.cpp
  assembly/engine_io_thread_links.cpp
  assembly/engine_tree_links.cpp
  assembly/engine_update_links.cpp
  assembly/engine_plexa_links.cpp
  assembly/engine_pref_store.cpp
)

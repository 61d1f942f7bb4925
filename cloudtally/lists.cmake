# The two server lists: upload servers and ping tasks.
target_sources(cloudtally_core PRIVATE
  list_fetch.cpp
  ping_list_command.cpp
  up_list_command.cpp
)

# A task's records: parameters, status and file information, source settings
# and the source table, the media-extension test and the range-set objects
# of its interfaces. Settings are read through the plugins' reader.
target_sources(peerfetch_core PRIVATE
  p2sp_utility.cpp
  priority_ranges.cpp
  resource_info_set.cpp
  resource_setting.cpp
  task_file_info.cpp
  task_parameters.cpp
  task_status.cpp
)
target_link_libraries(peerfetch_core PUBLIC dll_factory)
zembra_test(p2sp_task_records_test
  SOURCES task_records_test.cpp
  LIBS peerfetch_core)

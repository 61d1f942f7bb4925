# A download's data side (p2sp/): block ids and the block id calculator,
# ranges by source, the file-I/O transfer and the read buffer, the data
# receivers, the data file block handler and the ".cfg" resume file; and the
# HTML link scanner's fixed tables.
target_sources(peerfetch_core PRIVATE
  bcid_calculator.cpp
  bcids_info.cpp
  block_hasher.cpp
  cfgfile_manager.cpp
  data_file_handler.cpp
  data_file_handler_blocks.cpp
  data_io_transfer.cpp
  data_receiver.cpp
  file_io_system.cpp
  read_buffer.cpp
  source_ranges.cpp
  tag_table.cpp
)

zembra_test(peerfetch_data_test
  SOURCES
    bcids_info_test.cpp
    cfgfile_manager_test.cpp
    data_file_handler_test.cpp
    data_receiver_test.cpp
    read_buffer_test.cpp
    source_ranges_test.cpp
    tag_table_test.cpp
  LIBS peerfetch_core platform_fs_double OpenSSL::Crypto)

# Over the real file-I/O service: the host with the framework and stashwell.
zembra_test(peerfetch_data_io_test
  SOURCES
    bcid_calculator_test.cpp
    data_file_handler_hosted_test.cpp
  LIBS peerfetch_core dll_factory
  DEPENDS surfload framework stashwell tallomark)

# The data file manager: over a frame held by the test, and over the real
# host, frame and file-I/O plugin.
target_sources(peerfetch_core PRIVATE data_file_manager.cpp)
zembra_test(peerfetch_data_file_manager_test
  SOURCES data_file_manager_test.cpp
  LIBS peerfetch_core dll_factory
  DEPENDS surfload framework stashwell tallomark)

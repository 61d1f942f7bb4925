# Asynchronous files (framework/file/) over the frame's file helper thread.
target_sources(framework_core PRIVATE
  file/CAsynFile.cpp
  file/file_asyn_io_helper.cpp
)
zembra_test(framework_file_test
  SOURCES file/CAsynFile_test.cpp
  LIBS framework_core)

# The plugin entry (framework/module/) behind the module framework.so that the
# host loads, and the test of the module's exports.
target_sources(framework_core PRIVATE
  module/CDownloadLibPlugin.cpp
)
zembra_test(framework_module_test
  SOURCES module/framework_module_test.cpp
  LIBS framework_core
  DEPENDS framework)

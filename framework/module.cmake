# The plugin entry and the module framework.so that the host loads.
target_sources(framework_core PRIVATE
  CDownloadLibPlugin.cpp
)
zembra_module(framework
  SOURCES framework_module.cpp
  LIBS framework_core)
zembra_test(framework_module_test
  SOURCES framework_module_test.cpp
  LIBS framework_core
  DEPENDS framework)

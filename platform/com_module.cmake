# Module loading over the dynamic loader, and the component model's runtime:
# the per-module lock count, the object and class-factory templates, BSTR.
target_sources(platform PRIVATE
  com/bstr.cpp
  com/class_factory.cpp
  com/module_lock.cpp
  module/module.cpp
)
zembra_test(platform_module_test
  SOURCES module/module_test.cpp
  LIBS platform)
zembra_test(platform_com_test
  SOURCES com/object_test.cpp
  LIBS platform)

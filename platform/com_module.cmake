# Module loading over the dynamic loader, and the component model's runtime:
# the per-module lock count, the object and class-factory templates, BSTR.
target_sources(platform PRIVATE
  module/module.cpp
)
zembra_test(platform_module_test
  SOURCES module/module_test.cpp
  LIBS platform)

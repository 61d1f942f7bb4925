# Code-page conversion and charset detection over ICU (library
# platform_codepage), and the Win32 error numbers the file and text code
# reports.
target_sources(platform_codepage PRIVATE
  text/codepage.cpp
  text/mlang.cpp
)
target_sources(platform PRIVATE
  error/win32_error.cpp
)
zembra_test(platform_codepage_test
  SOURCES text/codepage_test.cpp
  LIBS platform_codepage)

# Code-page conversion and charset detection over ICU, kept in a library of
# their own so that only code that converts texts links ICU; and the Win32
# error numbers the file and text code reports.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
add_library(platform_codepage STATIC
  text/codepage.cpp
  text/mlang.cpp
)
target_link_libraries(platform_codepage PUBLIC platform PRIVATE PkgConfig::ICU)
target_sources(platform PRIVATE
  error/win32_error.cpp
)
zembra_test(platform_codepage_test
  SOURCES text/codepage_test.cpp
  LIBS platform_codepage)

// Failed checks of the framework, raised with the expression text and source
// location the framework has always reported (so crash notes stay comparable
// across builds), rather than this file's own __FILE__ and __LINE__.
#pragma once

#include <string>

#include "common/base/vexal_assert.h"

#define FRAME_CHECK(cond, text, source, line)                            \
  do {                                                                   \
    if (!(cond))                                                         \
      ::vexal_assert_fail((text), std::string("vexal_assert"), (source), \
                          (line));                                       \
  } while (0)

// The expression evaluator on any text. A text it accepts must be a whole
// expression: the same text with anything appended is refused.
#include <string>

#include "common/values/expression_evaluator.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  expression_evaluator ev;
  ev.set_variable("x", 5);
  ev.set_variable("Rate", 0.25);
  std::string text(reinterpret_cast<const char*>(data), size);
  double value = 0;
  if (ev.evaluate(text, &value)) {
    // (No digit: "2.5" followed by "1" is another number.)
    for (const char* tail : {"x", ")", "(", ",1", "junk", " "})
      FUZZ_CHECK(!ev.evaluate(text + tail, &value));
  }
  return 0;
}

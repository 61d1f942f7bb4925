# Value types and their parsers (common/values/): byte-range sets, split
# URLs, the numeric expression evaluator and the bencode value.
target_sources(common PRIVATE
  values/bencoding.cpp
  values/expression_evaluator.cpp
  values/range_queue.cpp
  values/url.cpp
)
zembra_test(common_range_queue_test
  SOURCES values/range_queue_test.cpp
  LIBS common)
zembra_test(common_expression_evaluator_test
  SOURCES values/expression_evaluator_test.cpp
  LIBS common)
zembra_test(common_url_test
  SOURCES values/url_test.cpp
  LIBS common)
zembra_test(common_bencoding_test
  SOURCES values/bencoding_test.cpp
  LIBS common)

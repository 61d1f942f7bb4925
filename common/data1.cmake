target_sources(common PRIVATE
  expression_evaluator.cpp
  range_queue.cpp
  url.cpp
)
zembra_test(common_range_queue_test
  SOURCES range_queue_test.cpp
  LIBS common)
zembra_test(common_expression_evaluator_test
  SOURCES expression_evaluator_test.cpp
  LIBS common)
zembra_test(common_url_test
  SOURCES url_test.cpp
  LIBS common)
target_sources(common PRIVATE
  machine_facts.cpp
)
zembra_test(common_machine_facts_test
  SOURCES machine_facts_test.cpp
  LIBS common)

# ui_list_bench: the kit's list view with 10,000 rows: insert and sort by
# text and by integer keys beside std::sort of the same keys, and the
# relayout of all rows after a header drag.
zembra_bench(ui_list_bench
  SOURCES ui_list_bench.cpp
  LIBS qui_kit)

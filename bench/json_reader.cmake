# json_reader_bench: the project's JSON reader (common/cmd/json_reader.h)
# beside nlohmann's plain parse of the same bytes.
find_package(nlohmann_json 3 REQUIRED)
zembra_bench(json_reader_bench
  SOURCES json_reader_bench.cpp
  LIBS common nlohmann_json::nlohmann_json)

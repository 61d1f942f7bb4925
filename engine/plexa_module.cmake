# The module plexa.so: the engine's code (plexa_core) behind the exports the
# host loads it by.
zembra_module(plexa
  SOURCES plexa_module.cpp
  LIBS plexa_core)

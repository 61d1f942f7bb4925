# The local block cache (engine/block_cache/, docs/block_cache.md): the sync
# root's ".zembra.cache/l" folder that downloads land in, its side files
# (block signatures, one per 4 MiB block; their rules are in
# common/crypto/block_signature.*) and the block cache files' access
# to the file-I/O service.
target_sources(plexa_core PRIVATE
  block_cache/file_manager.cpp
  block_cache/local_cache_manager.cpp
)

zembra_test(engine_block_cache_test
  SOURCES
    block_cache/file_manager_test.cpp
    block_cache/local_cache_manager_test.cpp
  LIBS plexa_test_kit OpenSSL::Crypto)

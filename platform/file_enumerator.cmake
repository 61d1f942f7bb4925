# The folder walker (file_util::FileEnumerator) that engine walkers derive
# their skip rules from; tested through them.
target_sources(platform PRIVATE
  fs/file_enumerator.cpp
)

# Small plugins of our own standing in for outside plugins whose services the
# system's plugins require (peer identity, file-I/O system).
add_subdirectory(plugins)

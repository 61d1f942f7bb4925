# The engine's server for the file-manager extensions (engine/shell_pipe/):
# the local socket's requests and replies, the overlay-state tree, and the
# overlay state of a journal record that the dispatcher queues into it.
target_sources(plexa_core PRIVATE
  shell_pipe/FileIcon.cpp
  shell_pipe/PathStateNode.cpp
  shell_pipe/file_icon_links.cpp
  shell_pipe/shell_pipe_protocol.cpp
)

zembra_test(engine_shell_pipe_test
  SOURCES
    dispatcher/overlay_icon_state_test.cpp
    shell_pipe/FileIcon_test.cpp
    shell_pipe/PathStateNode_test.cpp
  LIBS plexa_test_kit shell_core)

# The message loops, task threads, timers, waitable tasks, the at-exit list
# and the injectable clock (platform/base/).
target_sources(platform PRIVATE
  base/at_exit.cpp
  base/clock.cpp
  base/message_loop.cpp
  base/task_thread.cpp
  base/timer.cpp
  base/waitable_task.cpp
)
zembra_test(platform_base_test
  SOURCES
    base/at_exit_test.cpp
    base/clock_test.cpp
    base/message_loop_test.cpp
    base/task_thread_test.cpp
    base/timer_test.cpp
  LIBS platform)

# The test kit every engine test stands on (engine/test/: the plugins' frame
# kit under the engine tests' names, with the engine's stand-ins); the manual
# frame's own test runs with the core's (engine_ground_test).

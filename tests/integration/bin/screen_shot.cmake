# Pictures of a virtual X display, for the whole-system test of the real program.
tw_executable(tw_test_screen_shot ${CMAKE_CURRENT_LIST_DIR}/screen_shot.cpp DEPS tw_app)
set_target_properties(tw_test_screen_shot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)

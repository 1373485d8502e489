# The menu-bar application itself: build/Tidewarden/Tidewarden, which `make run` places in the
# application bundle on the simulated Mac's disk.
tw_executable(tw_tidewarden ${CMAKE_CURRENT_LIST_DIR}/Tidewarden.cpp DEPS tw_app
  OUTPUT_NAME Tidewarden)

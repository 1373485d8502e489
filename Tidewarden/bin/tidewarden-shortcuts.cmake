# The command-line front end of the automation actions: lists them, and runs one in the running
# application over the session bus.
tw_executable(tidewarden-shortcuts ${CMAKE_CURRENT_LIST_DIR}/tidewarden-shortcuts.cpp DEPS tw_app)

# The release tool: makes the update signing key and publishes signed update feeds.
tw_executable(tw_update_tool ${CMAKE_CURRENT_LIST_DIR}/twupdate.cpp DEPS tw_platform
  OUTPUT_NAME twupdate)

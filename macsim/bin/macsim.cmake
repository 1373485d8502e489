# The simulated Mac's command line (`macsim demo`, `macsim profiles`).
tw_executable(tw_macsim_cli ${CMAKE_CURRENT_LIST_DIR}/macsim.cpp DEPS tw_macsim OUTPUT_NAME macsim)

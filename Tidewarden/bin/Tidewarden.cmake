# The menu-bar application itself: build/Tidewarden/Tidewarden, which `make run` places in the
# application bundle on the simulated Mac's disk.
tw_executable(tw_tidewarden ${CMAKE_CURRENT_LIST_DIR}/Tidewarden.cpp DEPS tw_app
  OUTPUT_NAME Tidewarden)
# Packed relative relocations: the loader walks a few kilobytes instead of the 280 KB table every
# pointer of a position-independent program otherwise needs, which was read at every start and
# stayed resident. --as-needed and -O1 keep libraries nothing calls out of the process and the
# symbol tables small.
target_link_options(tw_tidewarden PRIVATE -Wl,-z,pack-relative-relocs -Wl,--as-needed -Wl,-O1)

# The libraries the program is made of are compiled for size, each function and datum in a section
# of its own, and the linker drops the sections nothing reaches. The program runs little code at a
# time but touches most of it over a run, and the kernel maps 64 KB around every page it touches,
# so nearly all of its code stays resident: at -O2 that was 3.2 MB of code, 3.7 MB resident; for
# size 1.6 MB of code, 2.5 MB resident. The idle costs stay within their targets (bench/system),
# and the health insight read keeps to its ratio against SQLite (bench/core). The helper and the
# simulated Mac link the shared libraries among these and get the same code.
foreach(lib tw_app tw_present tw_model tw_platform_qt tw_platform tw_core tw_smc tw_shared)
  get_target_property(kind ${lib} TYPE)
  if(kind STREQUAL "STATIC_LIBRARY")
    target_compile_options(${lib} PRIVATE -Os -ffunction-sections -fdata-sections)
  endif()
endforeach()
target_link_options(tw_tidewarden PRIVATE -Wl,--gc-sections)

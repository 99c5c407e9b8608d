# The module's source lists, from sources.txt, for the two builds that compile them here:
# src/CMakeLists.txt, and the fuzz target's project of its own (fuzz/CMakeLists.txt).
#   KELVAX_FRAME_SOURCES   the frame: tagged value, component layer, call path, platform
#   KELVAX_MODULE_SOURCES  the port module on the frame: its definition, handlers, lifecycle and the
#                          trace of its port calls
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/source_lists.cmake)
if(WIN32)
  set(kelvax_platform win32)
else()
  set(kelvax_platform posix)
endif()
set(kelvax_source_table ${CMAKE_CURRENT_LIST_DIR}/sources.txt)
kelvax_source_list(KELVAX_FRAME_SOURCES ${kelvax_source_table} frame frame.${kelvax_platform})
kelvax_source_list(KELVAX_MODULE_SOURCES ${kelvax_source_table} module module.${kelvax_platform})

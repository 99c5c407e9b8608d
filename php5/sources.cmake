# The PHP 5 front's source lists, from sources.txt, for the two builds that compile them:
# php5/CMakeLists.txt, and the fuzz target's project of its own (fuzz/CMakeLists.txt). The paths
# are relative to this folder.
#   KELVAX_PHP5_FRONT_SOURCES    the front: engine edge, function handler, callbacks, entry names
#   KELVAX_PHP5_LIBRARY_SOURCES  the PHP 5 library's own: its entry point and get_module
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/source_lists.cmake)
if(WIN32)
  set(kelvax_php5_platform win32)
else()
  set(kelvax_php5_platform posix)
endif()
kelvax_source_list(KELVAX_PHP5_FRONT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sources.txt front
  front.${kelvax_php5_platform})
kelvax_source_list(KELVAX_PHP5_LIBRARY_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sources.txt
  library.${kelvax_php5_platform})

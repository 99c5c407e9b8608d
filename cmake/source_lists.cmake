# kelvax_source_list(<variable> <table> <list>...): the files of the named lists of a source table,
# in the table's order, relative to the table's folder. A table has a line "<list> <file>" per
# file; blank lines and lines starting with # are left out. The same tables are read by the phpize
# build (php8/config.m4), so that both builds compile the same sources. A change to a table
# configures the build again.
include_guard(GLOBAL)

function(kelvax_source_list variable table)
  file(STRINGS ${table} rows REGEX "^[ \t]*[^# \t]")
  set(files "")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^[ \t]*([^ \t]+)[ \t]+([^ \t]+)[ \t]*$")
      message(FATAL_ERROR "${table}: a line is not \"<list> <file>\": ${row}")
    endif()
    if(CMAKE_MATCH_1 IN_LIST ARGN)
      list(APPEND files ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  set(${variable} ${files} PARENT_SCOPE)
endfunction()

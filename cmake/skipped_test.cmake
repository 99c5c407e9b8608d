# A test that cannot run in this build (one that needs what its emulator does not do): it is still
# listed, and ctest reports it skipped with its reason instead of leaving it out unseen.
function(kelvax_add_skipped_test name reason)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped here: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped here: " ${ARGN})
endfunction()

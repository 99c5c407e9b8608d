cmake_minimum_required(VERSION 3.20)
# Runs porthost under Wine on a list of calls and compares what it prints with the expected text
# (which holds no zero byte: CMake strings cannot), byte for byte: a result's LF stays one byte.
# Compared as hexadecimal, since CMake drops the CR of a CR LF in what it reads as text.
# Wine 8 now and then faults in its own thread teardown as a program exits (see wine-run): a run
# that printed all it should and then ended so runs again, up to three times in all.
file(READ ${EXPECTED} expected)
file(READ ${EXPECTED} expected_bytes HEX)
set(output_file ${CMAKE_CURRENT_BINARY_DIR}/porthost_output.txt)
foreach(attempt 1 2 3)
  execute_process(
    COMMAND ${RUN} ${PORTHOST} --result INPORT=0x1FF --result READBYTE=4294967295 ${MODULE}
      "port_outport(888, 511)" "port_inport(888)" "port_readbyte()" "port_dtr(1)"
      "port_outport(1)" "port_joystick()" "port_soundout(\"a\\x00b\", 3)" "port_soundin(\"a\\nb\", 3)"
      "port_opencom(\"COM1:9600,N,8,1\")"
    OUTPUT_FILE ${output_file}
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  file(READ ${output_file} output_bytes HEX)
  if(NOT output_bytes STREQUAL expected_bytes)
    file(READ ${output_file} output)
    message(FATAL_ERROR "porthost printed:\n${output}\nexpected:\n${expected}")
  endif()
  if(status EQUAL 0)
    return()
  endif()
  message(STATUS "porthost printed what it should, then exited with ${status}; run ${attempt} of 3")
endforeach()
message(FATAL_ERROR "porthost exited with ${status}: ${errors}")

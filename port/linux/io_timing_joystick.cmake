# The tests of the I/O ports, timing and the joystick (their sources are in sources.txt).
if(KELVAX_TESTS)
  target_sources(port_linux_tests PRIVATE tests/test_io_ports.cpp tests/test_timing.cpp
    tests/test_joystick.cpp)
endif()

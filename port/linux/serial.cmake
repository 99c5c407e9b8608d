target_sources(port_linux_core PRIVATE serial_settings.cpp serial_termios.cpp serial_loopback.cpp
  terminal_devices.cpp)
if(KELVAX_TESTS)
  target_sources(port_linux_tests PRIVATE tests/test_serial.cpp tests/test_serial_open.cpp)
endif()

target_sources(port_linux_core PRIVATE serial_settings.cpp serial_termios.cpp serial_loopback.cpp
  terminal_devices.cpp)
if(KELVAX_TESTS)
  target_sources(port_linux_tests PRIVATE tests/test_serial.cpp tests/test_serial_open.cpp)
  # OPENCOM in a program of its own, run on a terminal of its own (script's) by the tests.
  add_executable(own_terminal_probe tests/own_terminal_probe.cpp)
  target_link_libraries(own_terminal_probe PRIVATE port_linux_core)
  target_compile_definitions(port_linux_tests PRIVATE
    KELVAX_OWN_TERMINAL_PROBE_PATH="$<TARGET_FILE:own_terminal_probe>")
  add_dependencies(port_linux_tests own_terminal_probe)
endif()

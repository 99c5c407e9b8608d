# The serial port's tests. Its sources (the terminal devices, the loopback port, the network ports)
# are in sources.txt.
if(KELVAX_TESTS)
  target_sources(port_linux_tests PRIVATE tests/test_serial.cpp tests/test_serial_open.cpp
    tests/test_serial_reasons.cpp tests/kernel_rates.cpp tests/test_rfc2217.cpp
    tests/test_serial_network.cpp tests/test_serial_network_peers.cpp tests/test_serial_port.cpp
    tests/test_serial_list.cpp tests/test_serial_objects.cpp
    # The serial port objects' C functions, called directly by their tests.
    serial_objects.cpp)
  # OPENCOM in a program of its own, run on a terminal of its own (script's) by the tests.
  add_executable(own_terminal_probe tests/own_terminal_probe.cpp)
  target_link_libraries(own_terminal_probe PRIVATE port_linux_core)
  target_compile_definitions(port_linux_tests PRIVATE
    KELVAX_OWN_TERMINAL_PROBE_PATH="$<TARGET_FILE:own_terminal_probe>")
  add_dependencies(port_linux_tests own_terminal_probe)
  # The RFC 2217 server made of pyserial's code, for the tests against it.
  target_compile_definitions(port_linux_tests PRIVATE
    KELVAX_RFC2217_SERVER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/tests/rfc2217_loop_server.py")
endif()

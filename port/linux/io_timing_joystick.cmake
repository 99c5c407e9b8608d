target_sources(port_linux_core PRIVATE io_ports_hardware.cpp io_ports_virtual.cpp timing.cpp real_time.cpp
  joystick_linux.cpp joystick_virtual.cpp)
if(KELVAX_TESTS)
  target_sources(port_linux_tests PRIVATE tests/test_io_ports.cpp tests/test_timing.cpp
    tests/test_joystick.cpp)
endif()

target_sources(port_linux_core PRIVATE sound_settings.cpp sound_alsa.cpp sound_virtual.cpp)
if(KELVAX_TESTS)
  target_sources(port_linux_tests PRIVATE tests/test_sound.cpp)
  # The library's own exports, loaded in a child process of a test.
  target_compile_definitions(port_linux_tests PRIVATE
    KELVAX_LINUX_PORT_PATH="$<TARGET_FILE:port_linux>")
  target_link_libraries(port_linux_tests PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(port_linux_tests port_linux)
endif()

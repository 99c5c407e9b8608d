target_sources(port_linux_core PRIVATE sound_settings.cpp sound_alsa.cpp sound_virtual.cpp)
if(KELVAX_TESTS)
  target_sources(port_linux_tests PRIVATE tests/test_sound.cpp)
endif()

# The sound devices' tests (their sources are in sources.txt).
# The sound threads keep the library loaded (dladdr, dlopen).
target_link_libraries(port_linux_core PUBLIC ${CMAKE_DL_LIBS})
if(KELVAX_TESTS)
  target_sources(port_linux_tests PRIVATE tests/test_sound.cpp)
  # A stalled sound device, which ALSA loads as a plugin for the tests.
  add_library(kelvax_stalled_pcm MODULE tests/stalled_pcm.c)
  target_link_libraries(kelvax_stalled_pcm PRIVATE ALSA::ALSA)
  # PIC: ALSA's plugin macros then name the plugin's entry for a loaded library.
  target_compile_definitions(kelvax_stalled_pcm PRIVATE PIC)
  target_compile_definitions(port_linux_tests PRIVATE
    KELVAX_STALLED_PCM_PATH="$<TARGET_FILE:kelvax_stalled_pcm>")
  add_dependencies(port_linux_tests kelvax_stalled_pcm)
endif()

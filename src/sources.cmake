# The module's sources, relative to this folder, in one place for the two builds that compile them:
# src/CMakeLists.txt, and the fuzz target's project of its own (fuzz/CMakeLists.txt).
#   KELVAX_FRAME_SOURCES   the frame: tagged value, component layer, dispatch, engine binding, platform
#   KELVAX_MODULE_SOURCES  the port module on the frame: its definition, handlers, lifecycle and the
#                          trace of its port calls
#   KELVAX_ENTRY_SOURCES   the PHP 5 library's own: its entry point and get_module
if(WIN32)
  set(kelvax_platform_sources
    platform/library_win32.cpp platform/locale_win32.cpp platform/fault_guard_win32.cpp)
  # First on the module's link line: it marks where the module's own unwind tables start.
  set(KELVAX_ENTRY_SOURCES platform/unwind_tables_win32.cpp platform/library_entry_win32.cpp
    platform/runtime_teardown_win32.cpp php_kelvax.cpp)
  set(kelvax_trace_output_source platform/trace_output_win32.cpp)
else()
  set(kelvax_platform_sources
    platform/library_posix.cpp platform/locale_posix.cpp platform/fault_guard_posix.cpp)
  set(KELVAX_ENTRY_SOURCES platform/library_entry_posix.cpp php_kelvax.cpp)
  set(kelvax_trace_output_source platform/trace_output_posix.cpp)
endif()

set(KELVAX_FRAME_SOURCES
  dispatch.cpp
  tagged_value.cpp
  pack/function_params.cpp
  pack/php_extension.cpp
  pack/php_application.cpp
  pack/zend_variable.cpp
  pack/format_settings.cpp
  engine/engine_api.cpp
  ${kelvax_platform_sources})

set(KELVAX_MODULE_SOURCES
  module_lifecycle.cpp
  phpport.cpp
  handlers/serial.cpp
  handlers/io_ports.cpp
  handlers/timing.cpp
  handlers/sound.cpp
  handlers/joystick.cpp
  trace.cpp
  ${kelvax_trace_output_source})

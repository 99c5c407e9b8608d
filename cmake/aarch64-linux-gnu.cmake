# Cross-building for 64-bit ARM Linux with Debian's aarch64-linux-gnu compilers, against the arm64
# libraries that Debian's multiarch installs beside the native ones (libasound2-dev:arm64,
# libgtest-dev:arm64). Programs built with it run under qemu-user (cmake/qemu-run.in).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The multiarch folders (/usr/lib/aarch64-linux-gnu), and the cross compiler's own runtime.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The arm64 root that the programs of a cross build run in under qemu-user (cmake/qemu-run.in, the
# build's emulator). It holds the cross compiler's runtime (/usr/aarch64-linux-gnu/lib), linked
# where the arm64 loader looks, and an empty loader cache: the system's own cache lists the
# multiarch C library (libc6:arm64, which libasound2:arm64 brings), another build of it than this
# loader's. scripts/arm64_php.sh unpacks PHP's arm64 engine and its libraries into the same root.
set(KELVAX_ARM64_ROOT ${CMAKE_BINARY_DIR}/arm64-root CACHE PATH
  "The arm64 root the build's programs run in under qemu-user")

set(cross_runtime /usr/${CMAKE_LIBRARY_ARCHITECTURE}/lib)
if(NOT EXISTS ${cross_runtime}/ld-linux-aarch64.so.1)
  message(FATAL_ERROR "no arm64 runtime in ${cross_runtime}: install g++-aarch64-linux-gnu")
endif()
set(root_libraries ${KELVAX_ARM64_ROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE})
file(MAKE_DIRECTORY ${root_libraries} ${KELVAX_ARM64_ROOT}/etc)
file(GLOB runtime_files RELATIVE ${cross_runtime} ${cross_runtime}/*.so*)
foreach(runtime_file IN LISTS runtime_files)
  file(CREATE_LINK ${cross_runtime}/${runtime_file} ${root_libraries}/${runtime_file} SYMBOLIC)
endforeach()
file(CREATE_LINK ${cross_runtime}/ld-linux-aarch64.so.1
  ${KELVAX_ARM64_ROOT}/lib/ld-linux-aarch64.so.1 SYMBOLIC)
file(WRITE ${KELVAX_ARM64_ROOT}/etc/ld.so.cache "")

configure_file(cmake/qemu-run.in ${CMAKE_BINARY_DIR}/qemu-run @ONLY FILE_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/qemu-run)

# arm64 Linux with Debian's cross compiler (g++-aarch64-linux-gnu); the
# programs built run under qemu-user (qemu-aarch64) with the cross
# toolchain's libraries, so CTest runs the tests there as they are.
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DMIREL_BASE_ONLY=ON -DMIREL_GTEST_SOURCE_DIR=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MIREL_CROSS_PREFIX aarch64-linux-gnu)
set(MIREL_CROSS_ROOT /usr/${MIREL_CROSS_PREFIX})

set(CMAKE_C_COMPILER ${MIREL_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${MIREL_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH ${MIREL_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${MIREL_CROSS_ROOT})

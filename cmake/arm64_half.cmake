include(cmake/common.cmake)
enable_testing()

if(NOT TAVRO_OUT)
    set(TAVRO_OUT ${CMAKE_BINARY_DIR}/out)
endif()
file(MAKE_DIRECTORY ${TAVRO_OUT} ${TAVRO_OUT}/modules ${TAVRO_OUT}/stub)
include_directories(${CMAKE_SOURCE_DIR})

set(ARM64_LIB_DIR /usr/lib/aarch64-linux-gnu)
find_library(ARM64_ZSTD libzstd.a PATHS ${ARM64_LIB_DIR} REQUIRED)
include(cmake/zstd_dctx_size.cmake)
tavro_measure_zstd_dctx_size(LINK_LIBRARIES ${ARM64_ZSTD} LINK_OPTIONS -static)
find_library(ARM64_FDT libfdt.a PATHS /opt/tavro/arm64-libfdt/usr/lib/aarch64-linux-gnu REQUIRED)
find_path(ARM64_FDT_INCLUDE libfdt.h PATHS /opt/tavro/arm64-libfdt/usr/include REQUIRED)
find_library(ARM64_GTEST libgtest.a PATHS ${ARM64_LIB_DIR} REQUIRED)
find_library(ARM64_GTEST_MAIN libgtest_main.a PATHS ${ARM64_LIB_DIR} REQUIRED)
# GoogleTest programs link glibc dynamically (run by qemu-aarch64 with the
# arm64 glibc of libc6:arm64) and the C++ runtime statically. GoogleTest's
# result streaming resolves host names, which a static glibc serves only with
# the shared libraries of the very glibc it was linked from.
add_library(arm64_gtest INTERFACE)
target_link_libraries(arm64_gtest INTERFACE ${ARM64_GTEST_MAIN} ${ARM64_GTEST} pthread)
target_link_options(arm64_gtest INTERFACE -static-libstdc++ -static-libgcc)

# Recorded paths (__FILE__, DWARF, hence build ids) name the tree and the build
# folder by fixed names, so the products do not depend on where they are built.
# gcc takes the last matching map, so the build folder, which may sit inside
# the tree, comes last.
add_compile_options(
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)

# Hosted arm64 code (host stand-in, its tests) takes the warnings too.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${TAVRO_WARNINGS}>")

# Freestanding target code: boot stub, payload test kernel, modules.
set(TAVRO_FREESTANDING_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
    -fno-stack-protector -fno-builtin -fno-common -O2 ${TAVRO_WARNINGS})

# Module files: build rules, the host build's release string, the checker.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(STRINGS ${CMAKE_SOURCE_DIR}/include/tavro/module.h release_line REGEX "define TAVRO_HOST_RELEASE ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" TAVRO_HOST_RELEASE "${release_line}")
include(cmake/module.cmake)

tavro_add_optional_subdirectory(boot)
tavro_add_optional_subdirectory(payload)
tavro_add_optional_subdirectory(host)
tavro_add_optional_subdirectory(drivers)
tavro_add_optional_subdirectory(tests/arm64)

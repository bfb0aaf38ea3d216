include(cmake/common.cmake)
include(ExternalProject)
enable_testing()

option(TAVRO_SANITIZE "Build native code and tests with address and undefined sanitizers" ON)
set(TAVRO_OUT ${CMAKE_BINARY_DIR}/out CACHE PATH "Where every product lands")
file(MAKE_DIRECTORY ${TAVRO_OUT})

if(TAVRO_SANITIZE)
    set(TAVRO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                              -fno-omit-frame-pointer)
    add_compile_options(${TAVRO_SANITIZER_FLAGS})
    add_link_options(${TAVRO_SANITIZER_FLAGS})
endif()
add_compile_options(${TAVRO_WARNINGS})
include_directories(${CMAKE_SOURCE_DIR})

find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
include(cmake/zstd_dctx_size.cmake)
tavro_measure_zstd_dctx_size(LINK_LIBRARIES PkgConfig::ZSTD)
find_library(HOST_FDT fdt REQUIRED)
find_path(HOST_FDT_INCLUDE libfdt.h REQUIRED)
add_library(host_fdt INTERFACE)
target_link_libraries(host_fdt INTERFACE ${HOST_FDT})
target_include_directories(host_fdt INTERFACE ${HOST_FDT_INCLUDE})
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Host tools are built without sanitizers' runtime cost mattering; they are small.
tavro_add_optional_subdirectory(tools/common)
tavro_add_optional_subdirectory(tools/packer)
tavro_add_optional_subdirectory(tools/modcheck)
tavro_add_optional_subdirectory(fwsim)
tavro_add_optional_subdirectory(boot)
tavro_add_optional_subdirectory(tests/native)
tavro_add_optional_subdirectory(tests/fuzz)
tavro_add_optional_subdirectory(bench)

# The arm64 half: same source tree, cross toolchain. It needs the packer.
ExternalProject_Add(arm64
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/arm64
    CMAKE_ARGS
        -DTAVRO_HALF=arm64
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain_aarch64.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DTAVRO_OUT=${TAVRO_OUT}
        -DTAVRO_WERROR=${TAVRO_WERROR}
        -DTAVRO_PACKER=$<TARGET_FILE:tavro-pack>
        -DTAVRO_MODCHECK=$<TARGET_FILE:tavro-modcheck>
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON
    DEPENDS tavro-pack tavro-modcheck)

# arm64 tests are registered in the sub-build and run there through qemu-aarch64.
add_test(NAME arm64_half
         COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR}/arm64 --output-on-failure
                 --timeout 600)

tavro_add_optional_subdirectory(tests/boot)
tavro_add_optional_subdirectory(tests/scripts)
tavro_add_optional_subdirectory(tests/reproducible)

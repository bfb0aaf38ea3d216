# The decompression workspace is sized from the zstd library the half links:
# ZSTD_estimateDCtxSize() differs between Debian builds of the same release, so
# it is measured once at configure time (under qemu-aarch64 for the arm64 half)
# and handed to every source as STUB_ZSTD_DCTX_SIZE.
function(tavro_measure_zstd_dctx_size)
    cmake_parse_arguments(arg "" "" "LINK_LIBRARIES;LINK_OPTIONS" ${ARGN})
    try_run(run_result compile_result ${CMAKE_BINARY_DIR}/zstd_dctx_size
            ${CMAKE_SOURCE_DIR}/cmake/probe/zstd_dctx_size.c
            LINK_LIBRARIES ${arg_LINK_LIBRARIES}
            LINK_OPTIONS ${arg_LINK_OPTIONS}
            COMPILE_OUTPUT_VARIABLE compile_output
            RUN_OUTPUT_VARIABLE size)
    if(NOT compile_result OR NOT run_result EQUAL 0 OR NOT size MATCHES "^[0-9]+$")
        message(FATAL_ERROR "cannot measure ZSTD_estimateDCtxSize(): ${compile_output} ${size}")
    endif()
    message(STATUS "ZSTD_estimateDCtxSize() of the linked zstd: ${size}")
    add_compile_definitions(STUB_ZSTD_DCTX_SIZE=${size})
endfunction()

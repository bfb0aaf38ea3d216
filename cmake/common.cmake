# Settings both halves share.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(TAVRO_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers)

# With TAVRO_WERROR every compiler and linker warning fails the build (CI sets
# it). TAVRO_LD_WARNINGS goes to the commands that call the linker directly.
option(TAVRO_WERROR "Treat compiler and linker warnings as errors" OFF)
set(TAVRO_LD_WARNINGS)
if(TAVRO_WERROR)
    list(APPEND TAVRO_WARNINGS -Werror)
    set(TAVRO_LD_WARNINGS --fatal-warnings)
    add_link_options(LINKER:--fatal-warnings)
endif()

# Include a folder's CMakeLists.txt only once it exists, so pieces land one by one.
macro(tavro_add_optional_subdirectory dir)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${CMAKE_SOURCE_DIR}/${dir})
    endif()
endmacro()

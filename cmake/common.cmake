# Settings both halves share.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(TAVRO_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers)

# Include a folder's CMakeLists.txt only once it exists, so pieces land one by one.
macro(tavro_add_optional_subdirectory dir)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${CMAKE_SOURCE_DIR}/${dir})
    endif()
endmacro()

# The standard headers the host code includes most, parsed once per build folder instead of once
# per source file: every library and program of the given source folders reuses them (the test
# programs have their own, with the test framework: test_programs.cmake).
#
#   zelvo_precompile_standard_headers(folder...)   after those folders are added
#
# Only with clang: g++ takes longer to write its precompiled header and refuses it where a library
# adds a definition of its own (SDL's _REENTRANT), so there it would cost more than it saves.
function(zelvo_precompile_standard_headers)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        return()
    endif()
    add_library(zelvo_standard_headers OBJECT "${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp")
    target_precompile_headers(zelvo_standard_headers PRIVATE
        <algorithm> <array> <chrono> <cstdint> <cstdio> <filesystem> <fstream> <functional>
        <iostream> <map> <memory> <optional> <span> <stdexcept> <string> <string_view>
        <system_error> <vector>)

    set(folders "")
    foreach(folder IN LISTS ARGN)
        list(APPEND folders "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
    endforeach()
    while(folders)
        list(POP_FRONT folders folder)
        get_directory_property(below DIRECTORY "${folder}" SUBDIRECTORIES)
        list(APPEND folders ${below})
        get_directory_property(targets DIRECTORY "${folder}" BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            # Code for a shared module is position-independent, which a header parsed for the
            # others is not.
            get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
            if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" AND NOT pic)
                target_precompile_headers(${target} REUSE_FROM zelvo_standard_headers)
            endif()
        endforeach()
    endwhile()
endfunction()

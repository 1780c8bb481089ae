# What a module for the device is built from: the rooms every module links (the C library, the
# system functions' declarations and import table, the console, the start-up code and its linker
# script) and zelvo_add_module(). Included after project() by this tree's device build and by a
# project of one's own (docs/own-module.md), both configured with cmake/mipsel-device.cmake.
#
#   zelvo_add_module(name SOURCES file... [PAGE_ALIGNED])
#       links ${ZELVO_MODULE_DIR}/<name>.elf (the build folder unless it is set) from its own
#       sources, the start-up code, the import table, the console and the C library, laid out by
#       startup/module.ld: one segment at 0x08900000, symbols and debug information kept for gdb.
include_guard(GLOBAL)

if(NOT ZELVO_DEVICE)
    message(FATAL_ERROR "A module is built for the device: configure with "
                        "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/mipsel-device.cmake")
endif()
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
add_compile_options(-Wall -Wextra)
# Debug information for gdb in every module file. It lies outside the loaded segment, and a
# package may carry the module stripped of it.
add_compile_options(-g)

set(ZELVO_MODULE_DIR "${CMAKE_BINARY_DIR}" CACHE PATH "Where the module files go")
# This tree's own device build keeps the rooms' build folders at its top; a project of one's own
# keeps them apart from its own.
if(NOT DEFINED ZELVO_ROOMS_BINARY_DIR)
    set(ZELVO_ROOMS_BINARY_DIR "${CMAKE_BINARY_DIR}/zelvo")
endif()
foreach(room libc platform console startup)
    add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/../${room}" "${ZELVO_ROOMS_BINARY_DIR}/${room}")
endforeach()

function(zelvo_add_module name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "PAGE_ALIGNED" "" "SOURCES")
    add_executable(${name} ${ARG_SOURCES}
        $<TARGET_OBJECTS:startup> $<TARGET_OBJECTS:imports>)
    target_link_libraries(${name} PRIVATE platform console)
    # Start-up refers to the C library's start-up hook weakly, which alone would not take it from
    # the archive.
    target_link_libraries(${name} PRIVATE libc)
    target_link_options(${name} PRIVATE -Wl,--undefined=__psp_libc_init)
    # No libgcc: its calling convention is not the device's.
    target_link_options(${name} PRIVATE "-T${ZELVO_LINKER_SCRIPT}" -Wl,--build-id=none)
    if(ARG_PAGE_ALIGNED)
        # The layout of earlier builds, the segment at a 64 KiB boundary of the file as for
        # demand paging: kept to check that loaders still take it.
        target_link_options(${name} PRIVATE -Wl,-z,max-page-size=0x10000)
    else()
        # The device's loader copies the segment rather than paging it in, so it is aligned in
        # the file only as strictly as its sections need, not to a 64 KiB page of padding.
        target_link_options(${name} PRIVATE -Wl,--nmagic)
    endif()
    set_target_properties(${name} PROPERTIES
        SUFFIX ".elf"
        RUNTIME_OUTPUT_DIRECTORY "${ZELVO_MODULE_DIR}"
        LINK_DEPENDS "${ZELVO_LINKER_SCRIPT}")
endfunction()

# The folder menu (main.cpp) and the module files.
#
# Device: zelvo_add_module() links a module file from its own sources, the start-up code, the
# import table, the console and the C library, laid out by startup/module.ld, into
# ${ZELVO_MODULE_DIR}/<name>.elf, symbols and debug information kept for gdb; the real module is
# also copied stripped of them to ${ZELVO_MODULE_DIR}/DATA.PSP, what the package carries.
# Host: main.cpp as a library for the menu's unit tests, and the argument splitting for start-up's.

if(ZELVO_DEVICE)
    function(zelvo_add_module name)
        cmake_parse_arguments(PARSE_ARGV 1 ARG "PAGE_ALIGNED" "" "SOURCES")
        add_executable(${name} ${ARG_SOURCES}
            $<TARGET_OBJECTS:startup> $<TARGET_OBJECTS:imports>)
        target_link_libraries(${name} PRIVATE platform console)
        if(TARGET libc)
            # Start-up refers to the C library's start-up hook weakly, which alone would not
            # take it from the archive.
            target_link_libraries(${name} PRIVATE libc)
            target_link_options(${name} PRIVATE -Wl,--undefined=__psp_libc_init)
        endif()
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

    zelvo_add_module(zelvorandikast SOURCES "${CMAKE_CURRENT_LIST_DIR}/../main.cpp")

    # DATA.PSP: the module as the device loads it. Stripped here with the cross binutils rather
    # than by the package tool, which stays a container writer for any host. Section headers stay:
    # the loader finds the module record by its section's name.
    set(data_psp "${ZELVO_MODULE_DIR}/DATA.PSP")
    add_custom_command(OUTPUT "${data_psp}"
        COMMAND "${CMAKE_STRIP}" --strip-all -o "${data_psp}" $<TARGET_FILE:zelvorandikast>
        DEPENDS zelvorandikast
        COMMENT "Stripping the module into ${data_psp}"
        VERBATIM)
    add_custom_target(data_psp ALL DEPENDS "${data_psp}")
    return()
endif()

# Host: `main` is renamed so that the test runner keeps its own.
add_library(zelvo_menu STATIC "${CMAKE_CURRENT_LIST_DIR}/../main.cpp")
target_compile_definitions(zelvo_menu PRIVATE main=zelvo_main)
target_link_libraries(zelvo_menu PUBLIC console platform)

add_library(zelvo_startup STATIC "${CMAKE_CURRENT_LIST_DIR}/../startup/arguments.cpp")
target_link_libraries(zelvo_startup PUBLIC platform)

# The folder menu (main.cpp) and the module files.
#
# Device: the real module file (zelvo_add_module(), cmake/device_module.cmake), also copied
# stripped of its symbols and debug information to ${ZELVO_MODULE_DIR}/DATA.PSP, what the package
# carries.
# Host: main.cpp as a library for the menu's unit tests, and the argument splitting for start-up's.

if(ZELVO_DEVICE)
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

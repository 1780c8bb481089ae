# The handheld runs the module on its own CPU core: no CPU emulator library may be linked into it,
# statically or dynamically (the tests' reference emulator, Unicorn, stays in the tests).
#
#   cmake -DPROGRAM=handheld -P no_emulator_library.cmake
execute_process(COMMAND nm --defined-only "${PROGRAM}" OUTPUT_VARIABLE defined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm could not read ${PROGRAM}")
endif()
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE libraries)
if(defined MATCHES "[ \n]uc_(open|emu_start)\n" OR libraries MATCHES "unicorn")
    message(FATAL_ERROR "${PROGRAM} links a CPU emulator library:\n${libraries}")
endif()
message(STATUS "${PROGRAM} links no CPU emulator library")

// The module record that the system's loader reads, and the helper that declares it.
#pragma once

#include <stdint.h>

#include "platform/types.h"

extern "C" {
// 52 bytes, little-endian, read by the loader from the section .rodata.sceModuleInfo.
struct _scemoduleinfo {
    uint16_t modattribute; // 0: user mode; 0x1000: kernel mode
    uint8_t modversion[2]; // minor, then major
    char modname[27];      // zero-filled after the name
    char terminal;         // 0
    const void *gp_value;  // _gp
    const void *ent_top;   // first byte of the export records
    const void *ent_end;   // first byte after them
    const void *stub_top;  // first byte of the import records
    const void *stub_end;  // first byte after them
};

// Defined by the linker script.
extern char _gp[];
extern char __lib_ent_top[], __lib_ent_bottom[];
extern char __lib_stub_top[], __lib_stub_bottom[];

// Start-up reads modattribute through this.
extern const _scemoduleinfo module_info;
}

#if defined(__mips__)
static_assert(sizeof(_scemoduleinfo) == 52, "the loader reads a 52-byte record");
static_assert(__builtin_offsetof(_scemoduleinfo, gp_value) == 32, "gp_value follows the name");
#endif

// Declares `module_info`, the module's record, at namespace scope. Address fields are pointers,
// so the record is constant data in the file, never filled in by code at run time; the linker
// script pads its section to 64 bytes with zeros.
// clang-format off
#define ZELVO_MODULE_INFO(name, attribute, major, minor)                                           \
    extern "C" __attribute__((section(".rodata.sceModuleInfo"), aligned(16), used))                \
    const _scemoduleinfo module_info = {                                                           \
        (attribute), {(minor), (major)}, name, 0,                                                  \
        _gp, __lib_ent_top, __lib_ent_bottom, __lib_stub_top, __lib_stub_bottom}
// clang-format on

// The import table of the module file, generated from platform/imports.def.
//
// Per library: an import record in .lib.stub, its name in .rodata.sceResident, its NID table in
// .rodata.sceNid and its stubs in .sceStub.text. Each stub is "jr ra; nop" until the loader binds
// it to the system function its NID names; the stub's symbol is the function's name, so C++
// callers link straight to it.

    .set noreorder
    .set noat

// ---- pass 1: count each library's functions, and check that its rows follow its own header ----

    .set .Llibraries, 0

    .macro count_library library
    .ifdef .Lcount_\library
    .error "import library \library is listed twice"
    .endif
    .set .Lcount_\library, 0
    .set .Lindex_\library, .Llibraries
    .set .Llibraries, .Llibraries + 1
    .set .Lcurrent, .Lindex_\library
    .endm

    .macro count_import library, function
    .ifndef .Lcount_\library
    .error "\function: its library \library has no IMPORT_LIBRARY row above it"
    .endif
    .if .Lindex_\library - .Lcurrent
    .error "\function: the rows of \library must follow its IMPORT_LIBRARY row"
    .endif
    .set .Lcount_\library, .Lcount_\library + 1
    .endm

#define IMPORT_LIBRARY(library, attribute) count_library library
#define IMPORT(library, function, nid) count_import library, function
#include "platform/imports.def"

// ---- pass 2: the records, names, NID tables and stubs ----

    .macro import_library library, attribute
    .section .rodata.sceResident, "a"
    .globl __stub_modulestr_\library
__stub_modulestr_\library:
    .asciz "\library"

    .section .lib.stub, "a"
    .balign 4
    .globl __stub_module_\library
    .type __stub_module_\library, @object
    .size __stub_module_\library, 20
__stub_module_\library:
    .word __stub_modulestr_\library     // library name
    .hword 0                            // version
    .hword \attribute                   // attribute
    .byte 5                             // record length in words
    .byte 0                             // variable count
    .hword .Lcount_\library             // function count
    .word .Lnids_\library               // NID table
    .word .Lstubs_\library              // stub table

    .section .rodata.sceNid, "a"
    .balign 4
.Lnids_\library:
    .section .sceStub.text, "ax", @progbits
    .balign 4
.Lstubs_\library:
    .endm

    .macro import_function function, nid
    .section .rodata.sceNid, "a"
    .word \nid

    .section .sceStub.text, "ax", @progbits
    .globl \function
    .type \function, @function
    .size \function, 8
\function:
    .word 0x03E00008                    // jr ra
    .word 0x00000000                    // nop
    .endm

// One zero word before and after the records: the loader's table bounds.
    .section .lib.stub.top, "a"
    .balign 4
    .word 0

#define IMPORT_LIBRARY(library, attribute) import_library library, attribute
#define IMPORT(library, function, nid) import_function function, nid
#include "platform/imports.def"

    .section .lib.stub.btm, "a"
    .balign 4
    .word 0

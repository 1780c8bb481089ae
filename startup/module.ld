/* The module file: one loadable segment at the fixed address 0x08900000, no relocations.
   The loader finds its tables by section name, so every table keeps a section of its own.
   The segment's alignment in the file is the link's (cmake/module.cmake); symbols and debug
   sections follow it, outside what is loaded. */

OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS
{
    module PT_LOAD;
}

SECTIONS
{
    . = 0x08900000;
    __executable_start = .;

    .text : {
        *(.text.startup .text.startup.*)
        *(.text .text.*)
    } :module
    .sceStub.text : { KEEP(*(.sceStub.text)) } :module

    /* The record alone, padded with zeros to 64 bytes. */
    .rodata.sceModuleInfo : {
        KEEP(*(.rodata.sceModuleInfo))
        . = ALIGN(16);
    } :module

    /* Export records between two zero words. */
    .lib.ent.top : { KEEP(*(.lib.ent.top)) } :module
    .lib.ent : {
        __lib_ent_top = .;
        KEEP(*(.lib.ent))
        __lib_ent_bottom = .;
    } :module
    .lib.ent.btm : { KEEP(*(.lib.ent.btm)) } :module

    .rodata.sceResident : { KEEP(*(.rodata.sceResident)) } :module

    /* Import records between two zero words. */
    .lib.stub.top : { KEEP(*(.lib.stub.top)) } :module
    .lib.stub : {
        __lib_stub_top = .;
        KEEP(*(.lib.stub))
        __lib_stub_bottom = .;
    } :module
    .lib.stub.btm : { KEEP(*(.lib.stub.btm)) } :module

    .rodata.sceNid : { KEEP(*(.rodata.sceNid)) } :module

    .rodata : { *(.rodata .rodata.*) } :module

    /* Each list: the word -1, the entries, a zero word; _init and _fini walk them. */
    .ctors : {
        __CTOR_LIST__ = .;
        LONG(-1)
        KEEP(*(SORT(.ctors.*)))
        KEEP(*(.ctors))
        __CTOR_END__ = .;
        LONG(0)
    } :module
    .dtors : {
        __DTOR_LIST__ = .;
        LONG(-1)
        KEEP(*(SORT(.dtors.*)))
        KEEP(*(.dtors))
        __DTOR_END__ = .;
        LONG(0)
    } :module
    /* The compiler's newer constructor lists are not run by start-up: fail rather than drop them. */
    .init_array : { KEEP(*(.init_array .init_array.*)) } :module
    .fini_array : { KEEP(*(.fini_array .fini_array.*)) } :module

    .data : { *(.data .data.*) } :module

    /* Nothing addresses data through gp (-G0); the record still carries its value. */
    . = ALIGN(16);
    _gp = . + 0x7ff0;
    .sdata : { *(.sdata .sdata.*) } :module
    .sbss : { *(.sbss .sbss.* .scommon) } :module

    .bss : {
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
    } :module
    _end = .;

    /DISCARD/ : {
        *(.reginfo .MIPS.abiflags .MIPS.options .pdr .mdebug.* .gcc_compiled_long32)
        *(.eh_frame .eh_frame_hdr .gcc_except_table .comment .note.* .gnu.attributes)
        *(.rel.* .rela.*)
    }
}

ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
       "static constructors and destructors are not supported in the module")
ASSERT(SIZEOF(.rodata.sceModuleInfo) == 64, "the module record's section must be 64 bytes")

// The export table: the module's start entry and its record, by NID, for the loader.
#include <stdint.h>

#include "platform/module_info.h"
#include "platform/types.h"

extern "C" {
int _start(SceSize args, void *argp);

// 16 bytes; the loader walks these records from __lib_ent_top to __lib_ent_bottom.
struct _library_entry {
    const char *name; // null: the module's own system entries
    uint16_t version;
    uint16_t attribute;
    uint8_t entLen; // in 32-bit words
    uint8_t varCount;
    uint16_t funcCount;
    const void *entrytable;
};

// NIDs first (functions, then variables), then the addresses in the same order.
struct entry_table {
    uint32_t nids[2];
    const void *addresses[2];
};
}

static_assert(sizeof(_library_entry) == 16, "the loader reads 16-byte export records");
static_assert(sizeof(entry_table) == 16, "two NIDs, then two addresses");

namespace {
constexpr uint32_t start_entry_nid = 0xD632ACDB;
constexpr uint32_t module_info_nid = 0xF01D73A7;
} // namespace

extern "C" {
__attribute__((section(".rodata.sceResident"), used)) extern const entry_table __entrytable = {
    {start_entry_nid, module_info_nid},
    {reinterpret_cast<const void *>(&_start), &module_info},
};

__attribute__((section(".lib.ent"), used)) extern const struct _library_entry _library_entry = {
    nullptr, 0x0000, 0x8000, 4, 1, 1, &__entrytable,
};

// One zero word on each side of the export records.
__attribute__((section(".lib.ent.top"), used)) extern const uint32_t _lib_ent_top_word = 0;
__attribute__((section(".lib.ent.btm"), used)) extern const uint32_t _lib_ent_btm_word = 0;
}

/*
 * Holds the static table that binds each system function, by library and NID, to an invoker
 * instantiated for its service method, along with the lookups over it. find_service compares both
 * library and NID, so the same NID in two libraries stays distinct. function_name falls back on
 * the platform's import_functions list, so an unbound import can still be named. show_hex backs
 * the hex formatting the marshallers use.
 */
#include "handheld/services/service_table.h"

#include "platform/import_table.h"

#include <cstdio>

namespace zelvo {

namespace {

// Order does not affect lookup, but if a library and NID pair appeared twice, find_service would
// only ever reach the first entry.
constexpr ServiceEntry kTable[] = {
    {"sceDisplay", "sceDisplaySetMode", 0x0E20F177, &invoke<&DisplayService::set_mode>},
    {"sceDisplay", "sceDisplaySetFrameBuf", 0x289D82FE, &invoke<&DisplayService::set_frame_buf>},
    {"sceGe_user", "sceGeEdramGetAddr", 0xE47E40E4, &invoke<&GeService::edram_get_addr>},
    {"sceCtrl", "sceCtrlSetSamplingCycle", 0x6A2774F3, &invoke<&CtrlService::set_sampling_cycle>},
    {"sceCtrl", "sceCtrlSetSamplingMode", 0x1F4011E6, &invoke<&CtrlService::set_sampling_mode>},
    {"sceCtrl", "sceCtrlReadBufferPositive", 0x1F803938,
     &invoke<&CtrlService::read_buffer_positive>},
    {"IoFileMgrForUser", "sceIoDopen", 0xB29DDF9C, &invoke<&IoFileMgrService::dopen>},
    {"IoFileMgrForUser", "sceIoDclose", 0xEB092469, &invoke<&IoFileMgrService::dclose>},
    {"IoFileMgrForUser", "sceIoChdir", 0x55F4717D, &invoke<&IoFileMgrService::chdir>},
    {"IoFileMgrForUser", "sceIoRename", 0x779103A0, &invoke<&IoFileMgrService::rename>},
    {"ModuleMgrForUser", "sceKernelSelfStopUnloadModule", 0xD675EBB8,
     &invoke<&ModuleMgrService::self_stop_unload_module>},
    {"StdioForUser", "sceKernelStdin", 0x172D316E, &invoke<&StdioService::stdin_fd>},
    {"StdioForUser", "sceKernelStdout", 0xA6BAB2E9, &invoke<&StdioService::stdout_fd>},
    {"StdioForUser", "sceKernelStderr", 0xF78BA90A, &invoke<&StdioService::stderr_fd>},
    {"SysMemUserForUser", "sceKernelMaxFreeMemSize", 0xA291F107,
     &invoke<&SysMemService::max_free_mem_size>},
    {"SysMemUserForUser", "sceKernelAllocPartitionMemory", 0x237DBD4F,
     &invoke<&SysMemService::alloc_partition_memory>},
    {"SysMemUserForUser", "sceKernelFreePartitionMemory", 0xB6D61D02,
     &invoke<&SysMemService::free_partition_memory>},
    {"SysMemUserForUser", "sceKernelGetBlockHeadAddr", 0x9D9A5BA1,
     &invoke<&SysMemService::get_block_head_addr>},
    {"ThreadManForUser", "sceKernelDelayThread", 0xCEADEB47,
     &invoke<&ThreadManService::delay_thread>},
    {"ThreadManForUser", "sceKernelCreateThread", 0x446D8DE6,
     &invoke<&ThreadManService::create_thread>},
    {"ThreadManForUser", "sceKernelStartThread", 0xF475845D,
     &invoke<&ThreadManService::start_thread>},
    {"LoadExecForUser", "sceKernelExitGame", 0x05572A5F, &invoke<&LoadExecService::exit_game>},
};

} // namespace

std::string show_hex(std::uint32_t value) {
    char text[16];
    // Sixteen bytes hold "0x", eight digits and the terminator; for example, 255 becomes
    // 0x000000FF.
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::span<const ServiceEntry> service_table() {
    // The span views the static array, so it stays valid for the whole program.
    return kTable;
}

// This is a linear scan over about two dozen entries.
const ServiceEntry *find_service(std::string_view library, std::uint32_t nid) {
    for (const ServiceEntry &e : kTable)
        if (e.library == library && e.nid == nid)
            return &e;
    return nullptr;
}

std::string_view function_name(std::string_view library, std::uint32_t nid) {
    if (const ServiceEntry *e = find_service(library, nid))
        return e->function;
    // This is reached only for pairs with no bound service, so a caller can name a function that
    // find_service then reports as unbound.
    for (const ImportFunction &f : import_functions)
        if (f.library == library && f.nid == nid)
            return f.function;
    // An empty result means neither table knows the pair.
    return {};
}

} // namespace zelvo

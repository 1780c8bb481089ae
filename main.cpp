// Zelvorandikast: a menu that hides and shows five Memory Stick folders by renaming them.
//
// Ten buttons each move one folder between its usual name and a hidden one; START leaves. The
// menu keeps no state of its own: which folders are hidden lives only on the Memory Stick.
#include <stdint.h>

#include "console/console.h"
#include "platform/ctrl.h"
#include "platform/iofilemgr.h"
#include "platform/loadexec.h"
#include "platform/threadman.h"

#if defined(__mips__)
#include "platform/module_info.h"

ZELVO_MODULE_INFO("Zelvorandikast", 0x0000, 1, 0);

// The main thread's attribute word: a user-mode thread.
extern "C" const SceUInt sce_newlib_attribute = 0x80000000;
#endif

namespace {

struct FolderAction {
    uint32_t mask; // one bit of ctrl_sample::buttons
    const char *message;
    const char *source;
    const char *target;
};

// Tested in this order; the first row whose button is down wins. Rows come in pairs: hide, show.
constexpr FolderAction folder_actions[] = {
    {0x4000, "Ocultando Carpeta Photo", "ms0:/PSP/PHOTO", "ms0:/PSP/Secreto"},
    // The photo folder is found again under other letter case: FAT names ignore case.
    {0x2000, "Mostrando Carpeta... Espere...", "ms0:/PSP/SECRETO", "ms0:/PSP/PHOTO"},
    {0x8000, "Ocultando Carpeta ISO", "ms0:/ISO", "ms0:/Carpeta Oculta"},
    {0x1000, "Mostrando Carpeta ISO", "ms0:/Carpeta Oculta", "ms0:/ISO"},
    {0x0100, "Ocultando Carpeta Music", "ms0:/MUSIC", "ms0:/DATOS OCULTOS"},
    {0x0200, "Mostrando Carpeta Music", "ms0:/DATOS OCULTOS", "ms0:/MUSIC"},
    {0x0020, "Ocultando carpeta Game150", "ms0:/PSP/GAME150", "ms0:/PSP/Hombrew Oculto"},
    {0x0080, "Mostrando carpeta Game150", "ms0:/PSP/Hombrew Oculto", "ms0:/PSP/GAME150"},
    {0x0010, "Ocultando carpeta Video", "ms0:/VIDEO", "ms0:/VD"},
    {0x0040, "Mostrando carpeta Video", "ms0:/VD", "ms0:/VIDEO"},
};

// START is obeyed only when no folder button is down in the same sample.
constexpr uint32_t start_button = 0x0008;
constexpr const char *farewell = "Saliendo... Espere...";

constexpr SceUInt one_second_us = 1000000;

struct MenuText {
    int leading_spaces; // checked below against the text itself
    const char *text;
};

// The menu screen, one print each. The newline counts lay it out on the 68 x 34 grid: title on
// rows 0-2, options on the even rows 6-24, START on row 26, the credit on row 33 up to column 66.
constexpr MenuText menu_texts[] = {
    {26, "                          ###################\n"},
    {26, "                          Zelvorandikast v1.0\n"},
    {26, "                          ###################\n\n\n\n"},
    {1, " Pulse X para Ocultar la Carpeta PHOTO\n\n"},
    {1, " Pulse O para Mostrar la Carpeta PHOTO\n\n"},
    {1, " Pulse [] para ocultar la Carpeta ISO\n\n"},
    {1, " Pulse Triangulo para mostrar la carpeta ISO\n\n"},
    {1, " Pulse gatillo l para Ocultar la Carpeta MUSIC\n\n"},
    {1, " Pulse gatillo R para Mostrar la Carpeta MUSIC\n\n"},
    {1, " Pulse Pad digital -> para Ocultar la Carpeta Game150\n\n"},
    {1, " Pulse Pad digital <- para Mostrar la Carpeta Game150\n\n"},
    {1, " Pulse Pad digital arriba para ocultar la carpeta Video\n\n"},
    {1, " Pulse Pad digital abajo para Mostrar la carpeta video\n\n"},
    {1, " Pulse START para Salir de la aplicacion\n\n\n\n\n\n\n"},
    {47, "                                               By Quorvendelastrink"},
};

constexpr int count_leading_spaces(const char *text) {
    int count = 0;
    while (text[count] == ' ')
        ++count;
    return count;
}

// The texts are printed as formats, so none may hold a conversion.
constexpr bool holds_no_percent(const char *text) {
    for (; *text != '\0'; ++text)
        if (*text == '%')
            return false;
    return true;
}

constexpr bool menu_texts_are_sound() {
    for (const MenuText &line : menu_texts)
        if (count_leading_spaces(line.text) != line.leading_spaces || !holds_no_percent(line.text))
            return false;
    return sizeof(menu_texts) / sizeof(menu_texts[0]) == 15;
}
static_assert(menu_texts_are_sound(), "fifteen texts, each with its leading-space count, no '%'");

constexpr bool messages_are_sound() {
    for (const FolderAction &action : folder_actions)
        if (!holds_no_percent(action.message))
            return false;
    return holds_no_percent(farewell) && sizeof(folder_actions) / sizeof(folder_actions[0]) == 10;
}
static_assert(messages_are_sound(), "ten actions; messages are printed as formats: no '%'");

// Every text printed here is a constant checked above to hold no conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

void draw_menu_screen() {
    pspDebugScreenClear();
    for (const MenuText &line : menu_texts)
        pspDebugScreenPrintf(line.text);
    sceCtrlSetSamplingCycle(0);
    sceCtrlSetSamplingMode(1);
}

// A message alone on a cleared screen, from the top left.
void show_message(const char *message) {
    pspDebugScreenClear();
    pspDebugScreenPrintf(message);
}

#pragma GCC diagnostic pop

const FolderAction *first_action_down(uint32_t buttons) {
    for (const FolderAction &action : folder_actions)
        if ((buttons & action.mask) != 0)
            return &action;
    return nullptr;
}

[[noreturn]] void say_farewell_and_leave() {
    show_message(farewell);
    sceKernelDelayThread(one_second_us);
    sceKernelExitGame();
}

} // namespace

[[noreturn]] void menu() {
    ctrl_sample sample;
    for (;;) {
        draw_menu_screen();

        const FolderAction *action = nullptr;
        while (action == nullptr) {
            sceCtrlReadBufferPositive(&sample, 1);
            action = first_action_down(sample.buttons);
            if (action == nullptr && (sample.buttons & start_button) != 0)
                say_farewell_and_leave();
        }

        // The message stays up for the whole wait, whatever the rename did.
        show_message(action->message);
        sceIoRename(action->source, action->target);
        sceKernelDelayThread(one_second_us);
    }
}

int main(int argc, char *argv[]) {
    (void)argc;
    (void)argv;
    ctrl_sample discarded;
    sceCtrlReadBufferPositive(&discarded, 1);
    pspDebugScreenInit();
    menu();
}

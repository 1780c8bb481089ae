// sceCtrl: the controller.
#pragma once

#include "platform/types.h"

extern "C" {
// One controller sample as the controller read fills it.
struct ctrl_sample {
    uint32_t timestamp;
    uint32_t buttons; // positive logic: a set bit is a button that was down
    uint8_t analog_x;
    uint8_t analog_y;
    uint8_t reserved[6];
};

int sceCtrlSetSamplingCycle(int cycle);
int sceCtrlSetSamplingMode(int mode);
// Waits for the controller's next sample and copies `count` samples into `sample`.
int sceCtrlReadBufferPositive(ctrl_sample *sample, int count);
}

static_assert(sizeof(ctrl_sample) == 16, "the controller writes 16 bytes per sample");
static_assert(__builtin_offsetof(ctrl_sample, buttons) == 4, "buttons is the second word");

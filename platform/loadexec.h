// LoadExecForUser: leaving the application.
#pragma once

extern "C" {
// Ends the application and hands the handheld back to the system.
__attribute__((noreturn)) void sceKernelExitGame(void);
}

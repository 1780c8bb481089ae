// For LeakSanitizer (the sanitized build): the CPU emulator keeps the bitmap it makes of a code
// page the module keeps writing to (data beside code) until the process ends, and never frees
// it. That leak is the library's; the handheld's own are still reported.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libunicorn.so\n";
}

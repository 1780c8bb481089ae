// What LeakSanitizer (the sanitized build) is not to report: memory that libraries the handheld
// uses keep on purpose. Compiled into each program that links the handheld's core.
//  - libdbus, which SDL's video loads for the screen saver and input methods, keeps memory for
//    the life of the process; SDL 2.26 never calls dbus_shutdown().
//  - Unicorn 2.0.1 (the tests' reference CPU) keeps a page's code bitmap when a store into translated code invalidates it
//    (tb_invalidate_phys_page_fast) and never frees it.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:tb_invalidate_phys_page_fast_mipsel\n";
}

extern "C" const char *__lsan_default_options();
extern "C" const char *__lsan_default_options() {
    return "print_suppressions=0";
}

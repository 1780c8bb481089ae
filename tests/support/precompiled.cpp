// Compiled only for the precompiled headers every test program reuses (tests/support/CMakeLists.txt).

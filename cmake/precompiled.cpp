// Compiled only for the precompiled headers other targets reuse: the host code's standard headers
// (cmake/standard_headers.cmake) and the test programs' (cmake/test_programs.cmake).

#pragma once

// Binds the stubs of a lazily imported library (cmake/TovanLazyImport.cmake): the first
// call of each stub lands here with the library's name, the function's name and the
// stub's slot. The library is opened once; the function's address goes into the slot, so
// later calls jump straight to it. A library or function that cannot be found ends the
// process with an error naming it: there is no caller to hand the failure to, and a
// library the program was built against is part of its installation.
extern "C" void* tovan_lazy_import_bind(const char* soname, const char* function, void** slot) noexcept;

# Read by CMake after its platform rules when cmake/mingw-w64-x86_64.cmake is the
# toolchain: libraries are found as static archives only (no .dll.a import
# libraries, which would make a program need the library's DLL beside it).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

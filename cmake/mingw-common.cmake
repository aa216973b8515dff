# The -posix compilers: the -win32 ones have no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${TAVELIN_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVELIN_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVELIN_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TAVELIN_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One .exe that needs no DLL beyond those of Windows itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

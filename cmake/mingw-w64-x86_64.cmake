# Cross build for 64-bit Windows with Debian's mingw-w64, the posix-threads
# variant of its compilers (std::thread and std::mutex need it). The programs
# built run on this machine under wine, so that ctest and the test discovery
# of GoogleTest run them as they would run on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RAVLON_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RAVLON_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RAVLON_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RAVLON_MINGW_TRIPLE}-windres)

# Headers, libraries and packages come from the cross tree only (and from
# the roots given with -DCMAKE_FIND_ROOT_PATH, such as an unzipped Ravlon);
# build tools from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${RAVLON_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks in the cross tree only, so the host's hidapi and libusb are
# not taken for Windows libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${RAVLON_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_program(RAVLON_WINE NAMES wine wine64)
if(RAVLON_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RAVLON_WINE})
endif()

# A Windows cross build takes the header-only and source packages of the host
# (Debian's) for what the mingw-w64 tree lacks: CLI11's and toml++'s headers
# and GoogleTest's sources. Only those headers are put on the include path, never
# the host's /usr/include, whose C library headers are not the cross
# compiler's.
set(RAVLON_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${RAVLON_HOST_HEADERS})

# Links the host's header folder /usr/include/<folder> into RAVLON_HOST_HEADERS
# when <marker> (a header inside it) is there, and, given a target name not yet
# defined, makes it an imported target of those headers.
function(ravlon_host_headers folder marker)
  if(NOT EXISTS /usr/include/${folder}/${marker})
    return()
  endif()
  if(NOT EXISTS ${RAVLON_HOST_HEADERS}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${RAVLON_HOST_HEADERS}/${folder} SYMBOLIC)
  endif()
  if(ARGC GREATER 2 AND NOT TARGET ${ARGV2})
    add_library(${ARGV2} INTERFACE IMPORTED)
    set_target_properties(${ARGV2} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${RAVLON_HOST_HEADERS})
  endif()
endfunction()

ravlon_host_headers(CLI CLI.hpp CLI11::CLI11)
ravlon_host_headers(toml++ toml.h)
# Boost's headers (Debian: libboost-dev), for serve's Boost.Asio and
# Boost.Beast: only the headers are used, and they build for Windows as they are.
ravlon_host_headers(boost version.hpp Boost::headers)

set(TOMLPLUSPLUS_INCLUDE_DIR ${RAVLON_HOST_HEADERS} CACHE PATH "toml++'s headers (Debian: libtomlplusplus-dev)")

# Debian's googletest package ships GoogleTest's sources: built here with
# the cross compiler, under the names that find_package(GTest) gives.
set(RAVLON_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
if(RAVLON_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Its own CMake files name the targets GTest::gtest, GTest::gmock, ...
  add_subdirectory(${RAVLON_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# The compiler's runtime DLLs (libstdc++, libgcc, winpthread) go beside the
# library's: one runtime for ravlon.dll, ravlon_sim.dll and the programs, as
# the C++ interface hands standard library objects (streams, shared
# pointers, strings) from one to the other. The C interface needs nothing
# of it, but its DLL still needs these beside it.
set(RAVLON_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "the cross compiler's ${dll} was not found (${found})")
  endif()
  list(APPEND RAVLON_RUNTIME_DLLS ${found})
endforeach()
if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  file(COPY ${RAVLON_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endif()
install(FILES ${RAVLON_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})

// The source the test programs' shared precompiled header is built with: the
// header is all there is to it (tests/CMakeLists.txt).

# Helpers shared by the subsystems' CMakeLists.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# tarvex_install(<target>...): install into the same layout as build/bin.
function(tarvex_install)
  install(TARGETS ${ARGN}
    RUNTIME DESTINATION ${TARVEX_INSTALL_DIR}
    LIBRARY DESTINATION ${TARVEX_INSTALL_DIR})
endfunction()

# tarvex_plugin(<name> <sources>...): a shared object loaded at run time with dlopen.
# Exports only what the sources mark visible; finds its own dependencies beside itself.
function(tarvex_plugin name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  tarvex_install(${name})
endfunction()

# tarvex_program(<name> <sources>...): a program in the output folder.
function(tarvex_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  tarvex_install(${name})
endfunction()

# tarvex_test(<name> SOURCES <files>... LIBS <libs>...): a GoogleTest suite run by CTest.
# Test binaries live outside the installation folder.
function(tarvex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TARVEX_BIN_DIR="${TARVEX_BIN}"
    TARVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TARVEX_TEST_TMP="${CMAKE_BINARY_DIR}/testtmp")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES ENVIRONMENT "TARVEX_BIN_DIR=${TARVEX_BIN}")
endfunction()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testtmp)

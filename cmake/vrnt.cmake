# Shared CMake helpers.

# Warnings and the no-exceptions rule for the program's own code.
function(vrnt_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
endfunction()

# vrnt_tests(NAME SOURCES ... [LIBS ...]): one GoogleTest program per package,
# registered with CTest test by test.
function(vrnt_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VRNT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VRNT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VRNT_SOURCE_DIR=${CMAKE_SOURCE_DIR};VRNT_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

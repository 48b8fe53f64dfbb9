# Shared CMake helpers.

# Warnings and the no-exceptions rule for the program's own code.
function(vrnt_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
endfunction()

# vrnt_tests(NAME [SANITIZE] SOURCES ... [LIBS ...]): one GoogleTest program
# per package, registered with CTest test by test. SANITIZE puts the program
# into the second CI pass, built with AddressSanitizer and UBSan: its tests
# get the label "sanitize" and the target `sanitize_all` builds it.
add_custom_target(sanitize_all)
function(vrnt_tests name)
  cmake_parse_arguments(T "SANITIZE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gtest_main Threads::Threads)
  vrnt_strict(${name})
  target_compile_definitions(${name} PRIVATE
    VRNT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VRNT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(labels ${name})
  if(T_SANITIZE)
    set(labels sanitize)
    add_dependencies(sanitize_all ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}")
endfunction()

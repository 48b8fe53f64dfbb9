# Shared CMake helpers.

# Warnings and the no-exceptions rule for the program's own code.
function(vrnt_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
endfunction()

# The launcher, and the benchmarks' stand-ins for it, carry the C++ runtime
# and the unwinder inside them instead of loading libstdc++ and libgcc_s at
# each start, where the loader's work on them costs about 2 ms. Nothing of
# C++ crosses into the libraries the launcher loads later (SDL, the Vulkan
# driver, libcrypto: C interfaces), so a driver that brings its own
# libstdc++ keeps to its own. The sanitizer builds link them shared.
function(vrnt_own_runtime target)
  if(NOT VRNT_SANITIZE AND NOT VRNT_TSAN)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# vrnt_tests(NAME [SANITIZE] [THREADS] SOURCES ... [LIBS ...] [PROPERTIES ...]):
# one GoogleTest program per package, registered with CTest test by test,
# each test with the CTest PROPERTIES given (pairs of name and value). SANITIZE puts the
# program into the second CI pass, built with AddressSanitizer and UBSan: its
# tests get the label "sanitize" and the target `sanitize_all` builds it.
# THREADS marks a program whose tests run more than one thread (a task, the
# compile workers, the unpackers, a watcher): the third CI pass builds it
# with ThreadSanitizer (target `tsan_all`) and runs its tests (label "tsan").
# A program of the launcher's layers also joins the last task thread after
# its last test (task_test_env, made by launcher/core before any program
# that can start a task; the shared libraries come earlier and have none).
add_custom_target(sanitize_all)
add_custom_target(tsan_all)
function(vrnt_tests name)
  cmake_parse_arguments(T "SANITIZE;THREADS" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_support GTest::gtest GTest::gtest_main Threads::Threads)
  vrnt_strict(${name})
  target_compile_definitions(${name} PRIVATE
    VRNT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VRNT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Every test carries its program's name as a label, and "sanitize" and
  # "tsan" beside it for the passes the program is marked for.
  set(labels ${name})
  if(T_SANITIZE)
    list(APPEND labels sanitize)
    add_dependencies(sanitize_all ${name})
  endif()
  if(T_THREADS)
    list(APPEND labels tsan)
    add_dependencies(tsan_all ${name})
    if(TARGET task_test_env)
      target_link_libraries(${name} PRIVATE task_test_env)
    endif()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} ${T_PROPERTIES})
  # The discovery takes one label per test (a list falls apart on its way),
  # so the others join when CTest reads the tests in.
  list(LENGTH labels n)
  if(n GREATER 1)
    set(add_label ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${add_label}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${add_label})
  endif()
endfunction()

# vrnt_embed(TARGET SYMBOL FILE): builds FILE into TARGET as read-only bytes
# between the symbols SYMBOL and SYMBOL_end, with one zero byte after them
# that the bytes leave out (a text stays a C string); TARGET is rebuilt when
# FILE changes. shared/zo_system/base/embed.h gives the bytes as a span.
# The one way anything is built into the program: the source bundle, the
# fonts, the shaders, the icons and the translation catalogs.
function(vrnt_embed target sym file)
  set(s ${CMAKE_BINARY_DIR}/embed/${target}/${sym}.S)
  string(REPLACE "\\" "\\\\" quoted "${file}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  if(APPLE)
    # Mach-O: the C names take a leading "_".
    set(text "\t.section __TEXT,__const\n\t.p2align 4\n\t.globl _${sym}\n\t.globl _${sym}_end\n_${sym}:\n"
             "\t.incbin \"${quoted}\"\n_${sym}_end:\n\t.byte 0\n")
  else()
    set(text "\t.section .rodata.${sym},\"a\",@progbits\n\t.balign 16\n\t.globl ${sym}\n\t.globl ${sym}_end\n${sym}:\n"
             "\t.incbin \"${quoted}\"\n${sym}_end:\n\t.byte 0\n\t.section .note.GNU-stack,\"\",@progbits\n")
  endif()
  # Copied over only when it changes, so a configure step rebuilds nothing.
  file(WRITE ${s}.new "${text}")
  configure_file(${s}.new ${s} COPYONLY)
  target_sources(${target} PRIVATE ${s})
  set_source_files_properties(${s} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${file}")
endfunction()

# vrnt_fuzz(NAME SOURCES ... LIBS ... SEEDS dir... [UNIT_SECONDS n]): a
# libFuzzer target, built only with -DVRNT_FUZZ=ON and clang. It joins the
# sanitizer pass: the target `sanitize_all` builds it and a CTest test
# labelled "sanitize" runs it for VRNT_FUZZ_SECONDS over its seeds
# (scripts/fuzz_archives.sh runs it longer). One input that runs longer than
# UNIT_SECONDS (default 20) fails the test as a hang: a target whose inputs
# may run to a designed work limit gives the time that limit takes under the
# sanitizers on a loaded machine.
include_guard(DIRECTORY)
set(VRNT_FUZZ_SECONDS 10 CACHE STRING "Seconds each fuzz target runs as a test")
if(VRNT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(VRNT_FUZZ_READY ON)
else()
  set(VRNT_FUZZ_READY OFF)
endif()

function(vrnt_fuzz name)
  if(NOT VRNT_FUZZ_READY)
    return()
  endif()
  cmake_parse_arguments(F "" "UNIT_SECONDS" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT F_UNIT_SECONDS)
    set(F_UNIT_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  vrnt_strict(${name})
  add_dependencies(sanitize_all ${name})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${VRNT_FUZZ_SECONDS} -timeout=${F_UNIT_SECONDS}
           -rss_limit_mb=2560 -print_final_stats=1 ${corpus} ${F_SEEDS})
  set_tests_properties(${name} PROPERTIES LABELS "sanitize;fuzz" TIMEOUT 300)
endfunction()

# Coverage for the fuzzer in the given sources of a target.
function(vrnt_fuzz_cover target)
  if(VRNT_FUZZ_READY)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
  endif()
endfunction()

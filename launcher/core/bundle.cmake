# The source bundle compiled into the launcher, the second edition's digest,
# and launchers built with damaged copies of the fixture bundle, which the
# start-up tests run.

set(VRNT_BUNDLE "${CMAKE_BINARY_DIR}/fixture_port.bundle" CACHE FILEPATH
  "The source bundle compiled into vrnt-launcher (default: the fixture port, packed at build time)")
set(VRNT_JP_EXE_DIGEST "0" CACHE STRING
  "FNV-1a 64-bit digest (0x...) of the second edition's varnhtimg.exe over the table's ranges; 0: not recognised")
string(LENGTH "${VRNT_JP_EXE_DIGEST}" digest_length)
if(NOT VRNT_JP_EXE_DIGEST MATCHES "^(0|0[xX][0-9a-fA-F]+)$" OR digest_length GREATER 18)
  message(FATAL_ERROR "VRNT_JP_EXE_DIGEST must be 0 or a hexadecimal number of at most 16 digits (0x...), not ${VRNT_JP_EXE_DIGEST}")
endif()

target_sources(launcher_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bundle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exe_check.cpp)
target_link_libraries(launcher_core PUBLIC lzma)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/exe_check.cpp TARGET_DIRECTORY launcher_core
  PROPERTIES COMPILE_DEFINITIONS "VRNT_JP_EXE_DIGEST=${VRNT_JP_EXE_DIGEST}")

# Reading untrusted bytes (the bundle index, executables): its own test
# program, run again under the sanitizers. The tests read the packer's and
# the fixture's output from the build folder.
vrnt_tests(bundle_tests SANITIZE THREADS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bundle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exe_check_test.cpp
  LIBS launcher_core)
add_dependencies(bundle_tests bundle-pack fixture_bundle)

# vrnt_bundle_blob(NAME FILE): an object library that builds FILE in as the
# bytes of vrnt_bundle (vrnt_embed), and its bundle hash, computed here by
# the packer, as the 8 bytes of vrnt_bundle_hash: a start then reads no more
# of the bundle than its index. (Functions here may run deferred, in the top
# folder's scope: they use no variable of this folder.)
function(vrnt_bundle_blob name file)
  add_library(${name} OBJECT)
  vrnt_embed(${name} vrnt_bundle "${file}")
  set(hash ${CMAKE_BINARY_DIR}/embed/${name}/vrnt_bundle.hash)
  add_custom_command(OUTPUT ${hash}
    COMMAND bundle-pack --hash ${file} ${hash}
    DEPENDS bundle-pack ${file}
    COMMENT "Hashing the bundle of ${name}" VERBATIM)
  add_custom_target(${name}_hash DEPENDS ${hash})
  vrnt_embed(${name} vrnt_bundle_hash ${hash})
  add_dependencies(${name} ${name}_hash)
  if("${file}" STREQUAL "${CMAKE_BINARY_DIR}/fixture_port.bundle")
    add_dependencies(${name} fixture_bundle)
    add_dependencies(${name}_hash fixture_bundle)
  endif()
endfunction()

vrnt_bundle_blob(vrnt_bundle_blob "${VRNT_BUNDLE}")
set_property(GLOBAL APPEND PROPERTY VRNT_LAUNCHER_LINK vrnt_bundle_blob)

# Launchers with damaged bundles, one per way an index can be damaged. They
# are made at the end of the configure step, when every folder has named
# what the launcher links.
function(vrnt_damaged_launchers)
  set(variants block_index past_block cut packed_outside wrap)
  set(fixture ${CMAKE_BINARY_DIR}/fixture_port.bundle)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(dir ${CMAKE_BINARY_DIR}/damaged)
  set(files)
  foreach(v IN LISTS variants)
    list(APPEND files ${dir}/${v}.bundle)
  endforeach()
  add_custom_command(OUTPUT ${files}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/bundle_damage.py ${fixture} ${dir}
    DEPENDS ${fixture} ${CMAKE_SOURCE_DIR}/tools/bundle_damage.py
    COMMENT "Damaging copies of the fixture bundle" VERBATIM)
  get_property(extra GLOBAL PROPERTY VRNT_LAUNCHER_LINK)
  list(REMOVE_ITEM extra vrnt_bundle_blob)
  foreach(v IN LISTS variants)
    vrnt_bundle_blob(vrnt_damaged_blob_${v} ${dir}/${v}.bundle)
    add_executable(vrnt-launcher-damaged-${v} ${CMAKE_SOURCE_DIR}/launcher/core/main.cpp)
    target_link_libraries(vrnt-launcher-damaged-${v} PRIVATE launcher vrnt_damaged_blob_${v} ${extra})
    set_target_properties(vrnt-launcher-damaged-${v} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
    add_dependencies(bundle_tests vrnt-launcher-damaged-${v})
  endforeach()
  add_dependencies(bundle_tests vrnt-launcher)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vrnt_damaged_launchers)

# The cross-build files of the fixture bundle (cross/linux_arm64/,
# cross/android_arm64/, appimage/), made at build time by make.sh from
# Debian's cross packages and our own sources. The stage folder is handed to
# the fixture bundle's packer through VRNT_BUNDLE_TREES; tests read it too.

set(VRNT_ANDROID_PACKAGE "org.corvanthile.game")
find_program(VRNT_CROSS_CLANG NAMES clang clang-14 REQUIRED)
find_program(VRNT_CROSS_AR NAMES llvm-ar llvm-ar-14 ar REQUIRED)
set(dir ${CMAKE_SOURCE_DIR}/tools/cross_fixture)
set(stage ${CMAKE_BINARY_DIR}/cross_fixture/stage)
set(VRNT_CROSS_STAGE ${stage} CACHE INTERNAL "The cross-build files of the fixture bundle")
file(GLOB cross_fixture_sources CONFIGURE_DEPENDS ${dir}/* ${dir}/glue/*)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/cross_fixture/stage.stamp
  COMMAND bash ${dir}/make.sh ${stage} ${VRNT_CROSS_CLANG} ${VRNT_CROSS_AR} ${VRNT_ANDROID_PACKAGE}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/cross_fixture/stage.stamp
  DEPENDS ${cross_fixture_sources} ${CMAKE_SOURCE_DIR}/tools/fixture_build/ffmpeg_stand_ins.sh
  COMMENT "Assembling the cross-build fixture files" VERBATIM)
add_custom_target(cross_fixture ALL DEPENDS ${CMAKE_BINARY_DIR}/cross_fixture/stage.stamp)
set_property(GLOBAL APPEND PROPERTY VRNT_BUNDLE_TREES ${stage})
set_property(GLOBAL APPEND PROPERTY VRNT_BUNDLE_DEPENDS cross_fixture ${CMAKE_BINARY_DIR}/cross_fixture/stage.stamp)

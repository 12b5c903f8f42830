# Sources and tests of the morphing dots, fire and picture warp savers and of
# the picture data module. This file belongs to those savers: add their source
# files to HUSHTTY_SAVER_SOURCES (they go into hushtty_core, which the program
# and every test links) and register their tests here with project_test, e.g.
#   project_test(hushtty_morph SOURCES tests/morph_test.cc LIBS hushtty_core LABELS hushtty)
set(HUSHTTY_SAVER_SOURCES
  morph.cc
  fire.cc
  fudge.cc
  picture.cc
)

# Tests that run the program itself find it through HUSHTTY_PROGRAM.
function(hushtty_saver_test name source)
  project_test(${name} SOURCES ${source} tests/picture_capture.cc LIBS hushtty_core LABELS hushtty)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE HUSHTTY_PROGRAM="$<TARGET_FILE:hushtty>")
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    add_dependencies(${name} hushtty)
  endif()
endfunction()

if(SMALLUTILS_TESTS AND NOT SMALLUTILS_FUZZ)
  hushtty_saver_test(hushtty_morph tests/morph_test.cc)
  hushtty_saver_test(hushtty_fire tests/fire_test.cc)
  hushtty_saver_test(hushtty_fudge tests/fudge_test.cc)
  project_test(hushtty_picture SOURCES tests/picture_test.cc LIBS hushtty_core LABELS hushtty)
  # The data module is what its generator writes: no hand edits drift in.
  project_script_test(hushtty_picture_generator
    COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tools/make-picture.py --check
    LABELS hushtty)
endif()

# Frames per second of the savers, headless and unpaced: a program to run by
# hand (build/bench/hushtty_savers_bench), not a test.
if(NOT SMALLUTILS_FUZZ)
  add_executable(hushtty_savers_bench bench/savers_bench.cc)
  target_link_libraries(hushtty_savers_bench PRIVATE hushtty_core)
  project_code(hushtty_savers_bench)
  set_target_properties(hushtty_savers_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

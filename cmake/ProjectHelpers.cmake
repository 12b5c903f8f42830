# Build helpers shared by every subsystem.

if(SMALLUTILS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The protections a Debian package build applies (dpkg-buildflags with
# hardening=+all), applied by the tree's own optimised builds too, so that the
# programs the tests exercise are built the way the packages ship them.
# Fortification needs optimisation, and the sanitizers and the fuzzers bring
# checks of their own, so Debug, sanitizer and fuzz builds go without.
option(SMALLUTILS_HARDEN "Build Release and RelWithDebInfo with the Debian hardening flags" ON)
if(SMALLUTILS_HARDEN AND NOT SMALLUTILS_SANITIZE AND NOT SMALLUTILS_FUZZ)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(_optimised $<CONFIG:Release,RelWithDebInfo>)
  add_compile_options(
    $<${_optimised}:-fstack-protector-strong>
    $<${_optimised}:-fstack-clash-protection>
    $<${_optimised}:-fcf-protection>
    $<${_optimised}:-Wformat>
    $<${_optimised}:-Werror=format-security>
    $<${_optimised}:-D_FORTIFY_SOURCE=2>)
  add_link_options($<${_optimised}:LINKER:-z,relro> $<${_optimised}:LINKER:-z,now>)
endif()

# project_pkgconfig(template): installs lib/pkgconfig/<name>.pc from
# <name>.pc.in. The file is written when it is installed, so its prefix is the
# literal one of that install (cmake --install --prefix included) and the
# flags it gives name no ".." path. The template uses @PC_PREFIX@,
# @PC_LIBDIR@, @PC_INCLUDEDIR@ (relative to the prefix) and @PC_VERSION@.
function(project_pkgconfig template)
  get_filename_component(template ${template} ABSOLUTE)
  get_filename_component(name ${template} NAME_WLE)
  set(dest "${CMAKE_INSTALL_LIBDIR}/pkgconfig/${name}")
  install(CODE "
    set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PC_VERSION \"${PROJECT_VERSION}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dest}\")
    configure_file(\"${template}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dest}\" @ONLY)
  ")
endfunction()

# project_code(target): the project's own warning policy.
function(project_code target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Time limit (300 s unless given), labels and environment of one test.
function(_project_test_properties name timeout labels env)
  if(NOT timeout)
    set(timeout 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
  if(env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()

# project_test(name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...]): a GoogleTest
# program beside its subsystem, registered with CTest under its own name.
function(project_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT SMALLUTILS_TESTS OR SMALLUTILS_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  project_code(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  _project_test_properties(${name} "${T_TIMEOUT}" "${T_LABELS}" "${T_ENV}")
endfunction()

# project_script_test(name COMMAND ... [LABELS ...] [TIMEOUT s]): an end-to-end
# test driven by a script; the script gets the build tree in SMALLUTILS_BUILD
# and the source tree in SMALLUTILS_SOURCE.
function(project_script_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;LABELS;ENV" ${ARGN})
  if(NOT SMALLUTILS_TESTS OR SMALLUTILS_FUZZ)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  _project_test_properties(${name} "${T_TIMEOUT}" "${T_LABELS}"
    "SMALLUTILS_BUILD=${CMAKE_BINARY_DIR};SMALLUTILS_SOURCE=${CMAKE_SOURCE_DIR};SMALLUTILS_SANITIZE=${SMALLUTILS_SANITIZE};${T_ENV}")
endfunction()

# project_fuzzer(name SOURCES ... [LIBS ...] CORPUS dir [SECONDS n]): a libFuzzer
# target, built only in the clang fuzz build, run by CTest for a bounded time
# from its committed seed corpus (label "fuzz").
function(project_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT SMALLUTILS_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 120)
  endif()
  add_executable(${name} ${F_SOURCES})
  project_code(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name}-corpus)
  add_test(NAME ${name}
    COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' && cp -r '${F_CORPUS}'/. '${work}'/ && exec '$<TARGET_FILE:${name}>' -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 '${work}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${F_SECONDS}0)
endfunction()

# Libraries the fuzzers link are built with coverage instrumentation too.
if(SMALLUTILS_FUZZ)
  add_custom_target(fuzzers)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
endif()

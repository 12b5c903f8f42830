# Tests of the session, the frame, the star field and the graphics layer.

add_library(hushtty_testlib STATIC tests/child.cc)
target_include_directories(hushtty_testlib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
project_code(hushtty_testlib)

project_test(hushtty_graphics SOURCES tests/vga_test.cc LIBS hushtty_core LABELS hushtty)
project_test(hushtty_frame SOURCES tests/frame_test.cc LIBS hushtty_core hushtty_testlib LABELS hushtty)
project_test(hushtty_session SOURCES tests/session_test.cc LIBS hushtty_core hushtty_testlib LABELS hushtty)
project_test(hushtty_stars SOURCES tests/stars_test.cc LIBS hushtty_core hushtty_testlib LABELS hushtty)

# End to end: the real program (and, for an ordinary user's run, the launcher)
# in a tmux terminal with standard error on the virtual console tty9.
if(NOT SMALLUTILS_TESTS OR SMALLUTILS_FUZZ)
  return()
endif()
# A real memory fault at a frame the environment names, for the tests of
# what a fault does to a lock.
add_library(hushtty_fault_hook STATIC tests/fault_hook.cc)
target_link_libraries(hushtty_fault_hook PUBLIC hushtty_core)
project_code(hushtty_fault_hook)

add_executable(hushtty_as_user tests/as_user.cc)
target_link_libraries(hushtty_as_user PRIVATE hushtty_fault_hook)
set_target_properties(hushtty_as_user PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
project_code(hushtty_as_user)

# The locker as installed plus that fault, set-user-ID in the virtual machine.
add_executable(hushtty_faulting tests/faulting_main.cc)
target_link_libraries(hushtty_faulting PRIVATE hushtty_fault_hook)
set_target_properties(hushtty_faulting PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
project_code(hushtty_faulting)

project_script_test(hushtty_e2e
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e_test.py
  LABELS hushtty TIMEOUT 300)
# Locked from an interactive shell on tty9: keys typed at the console, a
# missing capability, the time limit (a minute of it).
project_script_test(hushtty_console
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/console_test.py
  LABELS hushtty TIMEOUT 600)
# Gives tty9 back (text mode, console switching) whatever the tests left.
project_script_test(hushtty_vt_restore
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/vt.py restore
  LABELS hushtty)
if(TEST hushtty_e2e)
  set_tests_properties(hushtty_e2e hushtty_console PROPERTIES RESOURCE_LOCK vt FIXTURES_REQUIRED hushtty_vt)
  set_tests_properties(hushtty_vt_restore PROPERTIES RESOURCE_LOCK vt FIXTURES_CLEANUP hushtty_vt)
endif()

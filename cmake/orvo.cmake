# orvo_library(NAME DIRS [DEPS ...])
#   A static library made of every *.cpp directly in the folders of DIRS
#   (one folder, or a list: "lib/vob/handle;lib/vob/model"; tests/
#   excluded).  Modules are added by dropping a source file into a folder.
function(orvo_library name dirs)
  set(_srcs)
  foreach(_d ${dirs})
    file(GLOB _s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${_d}/*.cpp ${CMAKE_SOURCE_DIR}/${_d}/*.c)
    list(APPEND _srcs ${_s})
  endforeach()
  if(NOT _srcs)
    # Not built yet: an interface target keeps the dependency graph valid.
    add_library(${name} INTERFACE)
    if(ARGN)
      target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
    return()
  endif()
  add_library(${name} STATIC ${_srcs})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name})
  target_link_libraries(${name} PUBLIC Threads::Threads ${ARGN})
endfunction()

# orvo_test_support()
#   The static library orvo_testsupport of the helpers every test binary may
#   use (tests/common/*.cpp: temporary directories, hex text, commands, the
#   stand-in lock manager).
function(orvo_test_support)
  if(NOT ORVO_TESTS)
    return()
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/common/*.cpp)
  add_library(orvo_testsupport STATIC ${_srcs})
  target_link_libraries(orvo_testsupport PUBLIC Threads::Threads)
  # warden_proc starts the stand-in lock manager of the build.
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/common/warden_proc.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS ORVO_WARDEN="$<TARGET_FILE:warden>")
  add_dependencies(orvo_testsupport warden)
endfunction()

# orvo_tirpc_peer(TARGET SOURCES...)
#   A peer program built against the installed libtirpc, without the
#   sanitizers and never linked with the system's libraries.
function(orvo_tirpc_peer name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE /usr/include/tirpc)
  target_link_libraries(${name} PRIVATE tirpc)
  target_compile_options(${name} PRIVATE -fno-sanitize=all -Wno-cast-function-type)
  target_link_options(${name} PRIVATE -fno-sanitize=all)
endfunction()

# orvo_test_uses_peer(LABEL PEER MACRO)
#   LABEL's tests are built after PEER and see PEER's path as the string
#   MACRO.
function(orvo_test_uses_peer label peer macro)
  orvo_test_setup(${label} DEPENDS ${peer} DEFINE "${macro}=$<TARGET_FILE:${peer}>")
endfunction()

# orvo_test_exe(VAR LABEL)
#   VAR is the name of the executable of LABEL's tests (a test file with a
#   program of its own aside).
function(orvo_test_exe var label)
  set(${var} ${label}_tests PARENT_SCOPE)
endfunction()

# orvo_test_setup(LABEL [LIBS lib...] [DEPENDS target...] [SOURCES file...]
#                 [DEFINE MACRO=VALUE...])
#   Adds to LABEL's test executables (nothing when the label has no tests).
#   A DEFINE goes only to the sources that name MACRO (the whole executable
#   when a header of its folders does), so that a path of the build tree in
#   VALUE leaves the other objects alike in every clone (the compiler cache
#   hits them).
function(orvo_test_setup label)
  get_property(_exes GLOBAL PROPERTY ORVO_TEST_EXES_${label})
  foreach(_exe ${_exes})
    _orvo_test_setup_one(${_exe} ${ARGN})
  endforeach()
endfunction()

function(_orvo_test_setup_one _exe)
  cmake_parse_arguments(A "" "" "LIBS;DEPENDS;SOURCES;DEFINE" ${ARGN})
  if(A_LIBS)
    target_link_libraries(${_exe} PRIVATE ${A_LIBS})
  endif()
  if(A_DEPENDS)
    add_dependencies(${_exe} ${A_DEPENDS})
  endif()
  if(A_SOURCES)
    target_sources(${_exe} PRIVATE ${A_SOURCES})
  endif()
  if(NOT A_DEFINE)
    return()
  endif()
  get_target_property(_srcs ${_exe} SOURCES)
  get_target_property(_dirs ${_exe} ORVO_TEST_DIRS)
  set(_headers)
  foreach(_d ${_dirs})
    file(GLOB _h ${_d}/*.h)
    list(APPEND _headers ${_h})
  endforeach()
  foreach(_def ${A_DEFINE})
    string(FIND "${_def}" "=" _eq)
    string(SUBSTRING "${_def}" 0 ${_eq} _macro)
    math(EXPR _v "${_eq} + 1")
    string(SUBSTRING "${_def}" ${_v} -1 _value)
    set(_wide FALSE)
    foreach(_h ${_headers})
      file(STRINGS ${_h} _hit REGEX "(^|[^A-Za-z0-9_])${_macro}([^A-Za-z0-9_]|$)")
      if(_hit)
        set(_wide TRUE)
      endif()
    endforeach()
    if(_wide)
      target_compile_definitions(${_exe} PRIVATE ${_macro}="${_value}")
      continue()
    endif()
    foreach(_s ${_srcs})
      if(_s MATCHES "\\.(c|cpp)$" AND EXISTS ${_s})
        _orvo_names_macro(${_s} ${_macro} _hit)
        if(_hit)
          set_property(SOURCE ${_s} TARGET_DIRECTORY ${_exe} APPEND PROPERTY
                       COMPILE_DEFINITIONS ${_macro}="${_value}")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# _orvo_names_macro(FILE MACRO VAR): VAR is true when FILE, or a source
# file it includes ("dir/x.cpp", from the top of the tree), names MACRO.
function(_orvo_names_macro file macro var)
  file(STRINGS ${file} _hit REGEX "(^|[^A-Za-z0-9_])${macro}([^A-Za-z0-9_]|$)")
  if(NOT _hit)
    file(STRINGS ${file} _incs REGEX "^#include \"[^\"]*\\.cpp\"")
    foreach(_i ${_incs})
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" _i "${_i}")
      if(EXISTS ${CMAKE_SOURCE_DIR}/${_i})
        _orvo_names_macro(${CMAKE_SOURCE_DIR}/${_i} ${macro} _hit)
      endif()
      if(_hit)
        break()
      endif()
    endforeach()
  endif()
  if(_hit)
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# orvo_unit_tests(LABEL DIR LIBS...)
#   The GoogleTest executable LABEL_tests of every DIR/tests/*_test.cpp,
#   linked with LIBS, each test registered with CTest under LABEL.  Helper
#   sources shared by the tests of one folder live in DIR/tests/support/*.cpp.
function(orvo_unit_tests label dir)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/tests/*_test.cpp)
  orvo_gtests(${label} "${_tests}" ${CMAKE_SOURCE_DIR}/${dir}/tests/support ${ARGN})
endfunction()

# orvo_gtests(LABEL "TEST_FILES" SUPPORT_DIR LIBS...)
#   The worker of orvo_unit_tests: one executable per label, LABEL_tests,
#   made of the test files and the folder's helpers (a second call for the
#   same label adds its files).  A test file that runs code before main (a
#   constructor function: it changes the whole process) gets an executable of
#   its own, LABEL_NAME.  Each test runs alone in its own process, as CTest
#   starts it (gtest_discover_tests), so `ctest -R` picks single tests.
#   ORVO_TEST_PREFIX, when set, goes in front of every test name (for a
#   second build of the same tests).  The time limit of the label's tests is
#   ORVO_TIME_LIMIT_<LABEL> (cmake/orvo_time_limits.cmake), else
#   ORVO_TIME_LIMIT_DEFAULT.
function(orvo_gtests label tests support_dir)
  if(NOT ORVO_TESTS OR NOT tests)
    return()
  endif()
  file(GLOB _support CONFIGURE_DEPENDS ${support_dir}/*.cpp)
  get_filename_component(_test_dir "${support_dir}" DIRECTORY)
  set(_shared)
  foreach(_t ${tests})
    file(STRINGS ${_t} _before_main REGEX "__attribute__\\(\\(constructor")
    if(_before_main)
      get_filename_component(_n ${_t} NAME_WE)
      _orvo_test_program(${label} ${label}_${_n} "${_t}" "${_support}" "${_test_dir};${support_dir}" ${ARGN})
    else()
      list(APPEND _shared ${_t})
    endif()
  endforeach()
  if(_shared)
    _orvo_test_program(${label} ${label}_tests "${_shared}" "${_support}" "${_test_dir};${support_dir}" ${ARGN})
  endif()
endfunction()

function(_orvo_test_program label exe tests support dirs)
  if(TARGET ${exe})
    target_sources(${exe} PRIVATE ${tests} ${support})
    set_property(TARGET ${exe} APPEND PROPERTY ORVO_TEST_DIRS ${dirs})
    return()
  endif()
  add_executable(${exe} ${tests} ${support})
  set_property(TARGET ${exe} PROPERTY ORVO_TEST_DIRS ${dirs})
  set_property(GLOBAL APPEND PROPERTY ORVO_TEST_EXES_${label} ${exe})
  target_link_libraries(${exe} PRIVATE ${ARGN} orvo_testsupport GTest::gtest GTest::gtest_main
                        Threads::Threads)
  # The test framework's header is a third of a small test file's compile.
  target_precompile_headers(${exe} PRIVATE <gtest/gtest.h> <algorithm> <cstring> <functional> <map>
                            <memory> <string> <vector>)
  if(DEFINED ORVO_TIME_LIMIT_${label})
    set(_limit ${ORVO_TIME_LIMIT_${label}})
  else()
    set(_limit ${ORVO_TIME_LIMIT_DEFAULT})
  endif()
  gtest_discover_tests(${exe}
    TEST_PREFIX "${ORVO_TEST_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT ${_limit} ${ORVO_TEST_PROPERTIES})
endfunction()


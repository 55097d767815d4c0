# orvo_library(NAME DIR [DEPS ...])
#   A static library made of every *.cpp directly in DIR (tests/ excluded).
#   Modules are added by dropping a source file into the folder.
function(orvo_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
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

# orvo_test_uses_peer(TEST PEER MACRO)
#   TEST is built after PEER and sees PEER's path as the string MACRO.
function(orvo_test_uses_peer test peer macro)
  if(TARGET ${test})
    target_compile_definitions(${test} PRIVATE ${macro}="$<TARGET_FILE:${peer}>")
    add_dependencies(${test} ${peer})
  endif()
endfunction()

# orvo_unit_tests(LABEL DIR LIBS...)
#   One GoogleTest binary per DIR/tests/*_test.cpp, linked with LIBS, each test
#   registered with CTest under LABEL.  Helper sources shared by the tests of
#   one folder live in DIR/tests/support/*.cpp.
function(orvo_unit_tests label dir)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/tests/*_test.cpp)
  orvo_gtests(${label} "${_tests}" ${CMAKE_SOURCE_DIR}/${dir}/tests/support ${ARGN})
endfunction()

# orvo_gtests(LABEL "TEST_FILES" SUPPORT_DIR LIBS...)
#   The worker of orvo_unit_tests: one binary per test file.  ORVO_TEST_PREFIX,
#   when set, goes in front of every test name (for a second build of the
#   same tests).
function(orvo_gtests label tests support_dir)
  if(NOT ORVO_TESTS)
    return()
  endif()
  file(GLOB _support CONFIGURE_DEPENDS ${support_dir}/*.cpp)
  set(_support_objs)
  if(_support AND tests)
    # The folder's helpers compile once and every test binary of the label
    # takes their objects (an object library keeps self-registering helpers).
    string(MD5 _h "${support_dir}")
    string(SUBSTRING ${_h} 0 8 _h)
    set(_sl ${label}_support_${_h})
    if(NOT TARGET ${_sl})
      add_library(${_sl} OBJECT ${_support})
      target_link_libraries(${_sl} PUBLIC ${ARGN} orvo_testsupport GTest::gtest Threads::Threads)
      # Areas that add definitions to their tests add them here too.
      set_property(GLOBAL APPEND PROPERTY ORVO_SUPPORT_${label} ${_sl})
    endif()
    set(_support_objs $<TARGET_OBJECTS:${_sl}>)
  endif()
  foreach(_t ${tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_target ${label}_${_n})
    add_executable(${_target} ${_t} ${_support_objs})
    target_link_libraries(${_target} PRIVATE ${ARGN} orvo_testsupport GTest::gtest GTest::gtest_main
                          Threads::Threads)
    gtest_discover_tests(${_target}
      TEST_PREFIX "${ORVO_TEST_PREFIX}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT 300 ${ORVO_TEST_PROPERTIES})
  endforeach()
endfunction()

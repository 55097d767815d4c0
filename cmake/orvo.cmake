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
  foreach(_t ${tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_target ${label}_${_n})
    add_executable(${_target} ${_t} ${_support})
    target_link_libraries(${_target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${_target}
      TEST_PREFIX "${ORVO_TEST_PREFIX}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT 300 ${ORVO_TEST_PROPERTIES})
  endforeach()
endfunction()

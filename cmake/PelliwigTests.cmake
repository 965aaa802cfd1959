# pelliwig_gtest(<target> LABEL <label> SOURCES <file>... LIBRARIES <lib>...): a GoogleTest
# program kept out of build/bin, whose tests ctest runs under <label> (a suite of ./scripts/test).
find_package(GTest REQUIRED)
include(GoogleTest)

function(pelliwig_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL" "SOURCES;LIBRARIES")
  if(NOT arg_LABEL OR NOT arg_SOURCES)
    message(FATAL_ERROR "pelliwig_gtest(${target}): LABEL and SOURCES are required")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  gtest_discover_tests(${target} PROPERTIES LABELS ${arg_LABEL} DISCOVERY_TIMEOUT 30)
endfunction()

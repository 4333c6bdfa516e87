# Shared helpers of the build.

# Adds every immediate sub-folder of the current folder that holds a
# CMakeLists.txt, so that a new subsystem needs no edit of its parent.
# Folders named in ARGN are added first, in that order.
# ELVAN_SUBSYSTEMS (a list of folder names, empty = all) narrows the tree to a
# few subsystems, so that one of them can be built while others are in work.
set(ELVAN_SUBSYSTEMS "" CACHE STRING "Folders to build (empty: all)")
function(elvan_add_subfolders)
  set(done "")
  foreach(name IN LISTS ARGN)
    if(ELVAN_SUBSYSTEMS AND NOT name IN_LIST ELVAN_SUBSYSTEMS)
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/CMakeLists.txt)
      add_subdirectory(${name})
      list(APPEND done ${name})
    endif()
  endforeach()
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt
       AND NOT child IN_LIST done
       AND (NOT ELVAN_SUBSYSTEMS OR child IN_LIST ELVAN_SUBSYSTEMS))
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# elvan_core_library(name SOURCES ... LIBS ...): a core library; it may not
# link Qt, which the nogui build checks.
function(elvan_core_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  set_property(GLOBAL APPEND PROPERTY ELVAN_CORE_TARGETS ${name})
  foreach(lib IN LISTS A_LIBS)
    if(lib MATCHES "^Qt")
      message(FATAL_ERROR "core library ${name} may not link ${lib}")
    endif()
  endforeach()
endfunction()

# elvan_ui_library(name SOURCES ... LIBS ...): windows of a subsystem.
function(elvan_ui_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC Qt6::Widgets ${A_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

# elvan_gtest(name SOURCES ... LIBS ...): a GoogleTest executable whose tests
# are registered one by one with CTest. Tests run with the offscreen platform.
function(elvan_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ELVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ELVAN_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    ELVAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${A_LABELS}")
endfunction()

# elvan_qtest(name SOURCES ... LIBS ...): a Qt Test executable (windows).
function(elvan_qtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} Qt6::Test Qt6::Widgets)
  target_compile_definitions(${name} PRIVATE
    ELVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ELVAN_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    ELVAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# velmora_subsystem(NAME DEPS ... [PRIVATE_DEPS ...] [HEADERS_OF ...]): a static library of every
# .cpp in the current source folder (an interface library while the folder has none), with src/ as
# include root. HEADERS_OF names libraries whose headers are compiled against but which are not
# linked: the subsystem opens them at run time when it first needs them.
function(velmora_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;HEADERS_OF" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_src)
    add_library(velmora_${name} STATIC ${_src})
    target_include_directories(velmora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(velmora_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    foreach(_lib IN LISTS A_HEADERS_OF)
      target_include_directories(velmora_${name} PRIVATE $<TARGET_PROPERTY:${_lib},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
  else()
    add_library(velmora_${name} INTERFACE)
    target_include_directories(velmora_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(velmora_${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# velmora_tests(NAME [LIBS ...] [PROPERTIES ...]): one GoogleTest executable test_NAME of every .cpp
# in the current folder, linked to velmora_NAME, each test registered with ctest.
function(velmora_tests name)
  cmake_parse_arguments(A "" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(test_${name} ${_src})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE velmora_${name} ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ${name} ${A_PROPERTIES})
endfunction()

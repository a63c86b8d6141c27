# Shared compile settings and small helpers for the project's targets.

add_library(vorn_options INTERFACE)
target_compile_options(vorn_options INTERFACE
  -Wall -Wextra -Wpedantic -Wmissing-declarations
  -Wno-missing-field-initializers  # designated initializers leave the other members defaulted
  $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>)
if(VORN_WERROR)
  target_compile_options(vorn_options INTERFACE -Werror)
endif()
target_include_directories(vorn_options INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)

if(VORN_SANITIZE)
  # No vptr check: WebKit's own shared_ptr code binds to our instrumented template copies and
  # would be reported on every start of the real program.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VORN_FUZZ)
  # libFuzzer coverage and the sanitizers in every library a fuzz target links.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# vorn_library(name SOURCES ... [DEPS ...]): a static library of the project.
function(vorn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC vorn_options ${ARG_DEPS})
endfunction()

# vorn_test(name SOURCES ... [DEPS ...] [LABELS ...] [RESOURCE_LOCK ...]): a GoogleTest executable
# registered with CTest. Tests that share a fixed resource (a port) name it in RESOURCE_LOCK.
# Its sources are recorded, so that tests/CMakeLists.txt can refuse a test source that no
# executable builds.
function(vorn_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  foreach(source ${ARG_SOURCES})
    get_filename_component(source ${source} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VORN_BUILT_TEST_SOURCES ${source})
  endforeach()
  target_link_libraries(${name} PRIVATE vorn_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VORN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  set(locks)
  if(ARG_RESOURCE_LOCK)
    set(locks RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${labels}" ${locks} DISCOVERY_TIMEOUT 60)
endfunction()

# vorn_embed_text(out_cpp namespace symbol input): compiles a text file into a std::string_view constant.
function(vorn_embed_text out_cpp namespace symbol input)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${input} -DOUT=${out_cpp} -DNS=${namespace} -DSYM=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    VERBATIM)
endfunction()

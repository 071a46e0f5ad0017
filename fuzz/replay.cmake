# The fuzz targets without libFuzzer, as tests of the ordinary builds: each
# runs once over its seeds and over the findings scripts/fuzz.sh kept.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
foreach(name IN LISTS fuzz_targets)
  add_executable(${name}_replay ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${fuzz_uses_${name}})
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME fuzz_${name} COMMAND ${name}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${name}
    ${CMAKE_SOURCE_DIR}/build-fuzz/findings/${name})
  # As scripts/fuzz.sh runs them: a GLib critical fails.
  set_tests_properties(fuzz_${name} PROPERTIES ENVIRONMENT G_DEBUG=fatal-criticals)
endforeach()

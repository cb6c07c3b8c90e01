# A plain build (no connection settings given) points the directory connection at
# PostgreSQL's own port: configures the project afresh in WORK and reads the generated
# settings source.   cmake -DSOURCE=<checkout> -DWORK=<scratch folder> -P default_port.cmake
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G Ninja
          -DVORN_BUILD_GUI=OFF -DVORN_BUILD_BENCH=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring failed:\n${out}")
endif()
file(READ "${WORK}/src/session/vorn_config.cpp" generated)
file(REMOVE_RECURSE "${WORK}")
if(NOT generated MATCHES "int directoryPort\\(\\) { return 5432; }")
  string(REGEX MATCH "int directoryPort\\(\\)[^\n]*" line "${generated}")
  message(FATAL_ERROR "a plain build's directory port is not 5432: ${line}")
endif()
message(STATUS "a plain build's directory port is 5432")

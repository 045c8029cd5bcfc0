# Configures zent from SOURCE_DIR into WORK_DIR the way a user would, with
# no preset and without Google Benchmark, and checks that the configure
# skips the benchmark suite with a message, that no compile command carries
# -Werror while zent's own warnings are on, and that zent_test builds. A
# cross build passes its TOOLCHAIN_FILE.
foreach(variable IN ITEMS SOURCE_DIR WORK_DIR CXX_COMPILER GENERATOR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "plain_configure.cmake needs -D${variable}=...")
  endif()
endforeach()

set(toolchain)
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} ${toolchain}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release
    -DZENT_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  OUTPUT_VARIABLE configure_output
  ERROR_VARIABLE configure_output
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the configure without Google Benchmark failed:\n${configure_output}")
endif()
if(NOT configure_output MATCHES "Google Benchmark not found: zent_bench is skipped")
  message(FATAL_ERROR "the configure did not say that zent_bench is skipped:\n${configure_output}")
endif()

file(READ ${WORK_DIR}/compile_commands.json commands)
if(commands MATCHES "zent_bench\\.cpp")
  message(FATAL_ERROR "zent_bench is built although Google Benchmark was not found")
endif()
if(NOT commands MATCHES "zent_test\\.cpp")
  message(FATAL_ERROR "zent_test is not among the compile commands")
endif()
if(NOT commands MATCHES "-Wconversion")
  message(FATAL_ERROR "zent's own warnings are missing from a plain configure")
endif()
if(commands MATCHES "-Werror")
  message(FATAL_ERROR "a plain configure turns warnings into errors")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target zent_test
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zent_test did not build without Google Benchmark")
endif()

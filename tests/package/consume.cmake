# Installs zent from BUILD_DIR into a fresh prefix under WORK_DIR, then
# builds and runs the consumer project against it with find_package, once
# more with zent's sources added by add_subdirectory and, when the sources
# are a git checkout, once with its committed state fetched by FetchContent.
# A cross build passes its TOOLCHAIN_FILE, the EMULATOR that runs the
# consumer and the target's EXECUTABLE_SUFFIX.
foreach(variable IN ITEMS BUILD_DIR SOURCE_DIR WORK_DIR CXX_COMPILER GENERATOR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "consume.cmake needs -D${variable}=...")
  endif()
endforeach()

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(consumer ${SOURCE_DIR}/tests/package/consumer)
set(toolchain -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(TOOLCHAIN_FILE)
  # A cross toolchain finds packages only under its target's root; the
  # prefix, as the staging prefix, is searched as well.
  list(APPEND toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_STAGING_PREFIX=${prefix})
endif()

run_step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed IN ITEMS
    include/zent/zent_stack.hpp include/zent/zent_misc.hpp include/zent/zent_version.hpp
    include/zent/zent_concurrent_stack.hpp include/zent/detail/concurrent/buffers.hpp
    include/zent/detail/config.hpp include/zent/detail/stack/storage.hpp
    include/zent/detail/stack/growth.hpp
    share/cmake/zent/zentConfig.cmake share/cmake/zent/zentConfigVersion.cmake
    share/pkgconfig/zent.pc share/zent/gdb/zent_printers.py
    share/zent/lldb/zent_formatters.py)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "the install lacks ${installed}")
  endif()
endforeach()
if(EXISTS ${prefix}/include/zent/test)
  message(FATAL_ERROR "the install carries the driver program's sources")
endif()

run_step(${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/found ${toolchain}
  -DCMAKE_PREFIX_PATH=${prefix})
run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/found)
run_step(${EMULATOR} ${WORK_DIR}/found/consumer${EXECUTABLE_SUFFIX})

run_step(${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/added ${toolchain}
  -DZENT_SOURCE_DIR=${SOURCE_DIR})
run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/added)
run_step(${EMULATOR} ${WORK_DIR}/added/consumer${EXECUTABLE_SUFFIX})

if(EXISTS ${SOURCE_DIR}/.git)
  run_step(${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/fetched ${toolchain}
    -DZENT_GIT_REPOSITORY=${SOURCE_DIR})
  run_step(${CMAKE_COMMAND} --build ${WORK_DIR}/fetched)
  run_step(${EMULATOR} ${WORK_DIR}/fetched/consumer${EXECUTABLE_SUFFIX})
endif()

# Included by tests/CMakeLists.txt in a tree cross-built for Windows. The
# end-to-end tests are a program of the building machine: built by its own
# compiler in e2e-host/ (tests/e2e/windows/CMakeLists.txt) from the same
# sources, and run by this tree's ctest, under the wine fixture.
add_executable(launch e2e/windows/launch.cc)
add_executable(recorder e2e/windows/recorder.cc)
add_executable(schtasks e2e/windows/schtasks.cc)
include(ExternalProject)
ExternalProject_Add(e2e_host
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/e2e/windows
  BINARY_DIR ${PROJECT_BINARY_DIR}/e2e-host
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Debug -DSCHED_SOURCE_DIR=${PROJECT_SOURCE_DIR}
             -DSCHED_WINDOWS_TREE=${PROJECT_BINARY_DIR} -DSCHED_VERSION=${PROJECT_VERSION}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  DEPENDS sched launch recorder schtasks)  # and sched-check: src/check/CMakeLists.txt
# ctest goes on into the host tree's tests.
file(WRITE ${PROJECT_BINARY_DIR}/e2e-host-tests.cmake "subdirs(\"${PROJECT_BINARY_DIR}/e2e-host\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_BINARY_DIR}/e2e-host-tests.cmake)

# The ZIP as a user unpacks it, made afresh by cpack (no wine needed).
add_test(NAME install.windows_zip COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/install/windows_zip_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(install.windows_zip PROPERTIES LABELS install)

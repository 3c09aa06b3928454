# Provides GoogleTest built from source, for targets that have no prebuilt copy (Debian's
# libgtest-dev is for the host architecture only). Use it as a top-level include:
#
#   cmake -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES=cmake/GoogleTestFromSource.cmake ...
#
# find_package(GTest) is then answered by compiling the sources in FACEFIT_GOOGLETEST_SOURCE_DIR
# (Debian's googletest package puts them in /usr/src/googletest) with the project's own compiler
# and flags, and GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main name the
# results, as they do for an installed GoogleTest. Every other find_package() call goes on as
# usual.
if(CMAKE_VERSION VERSION_LESS 3.24)
  message(FATAL_ERROR "GoogleTestFromSource.cmake needs CMake 3.24 or newer (dependency providers)")
endif()

set(FACEFIT_GOOGLETEST_SOURCE_DIR /usr/src/googletest
  CACHE PATH "GoogleTest sources to build for the target")
if(NOT EXISTS ${FACEFIT_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${FACEFIT_GOOGLETEST_SOURCE_DIR}: install "
    "Debian's googletest package or set FACEFIT_GOOGLETEST_SOURCE_DIR")
endif()

macro(facefit_provide_dependency method package_name)
  if("${package_name}" STREQUAL "GTest" OR "${package_name}" STREQUAL "GMock")
    if(NOT TARGET gtest)
      set(INSTALL_GTEST OFF)
      set(BUILD_GMOCK ON)
      add_subdirectory(${FACEFIT_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest
        EXCLUDE_FROM_ALL)
      # GoogleTest's own build names its libraries GTest::<name> too; older releases did not.
      foreach(facefit_gtest_library IN ITEMS gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${facefit_gtest_library})
          add_library(GTest::${facefit_gtest_library} ALIAS ${facefit_gtest_library})
        endif()
      endforeach()
    endif()
    set(${package_name}_FOUND TRUE)
  endif()
endmacro()

cmake_language(SET_DEPENDENCY_PROVIDER facefit_provide_dependency SUPPORTED_METHODS FIND_PACKAGE)

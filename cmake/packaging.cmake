# Installing beyond the CMake package: facefit.pc for pkg-config, the facefit command, and the
# Debian package (cpack -G DEB) of the library, header, command and Python package. Included at
# the end of the top-level CMakeLists.txt, once every target exists.

# facefit.pc, beside the CMake package. Its paths start from ${pcfiledir}, the directory the file
# is read from, so it stays right wherever the tree is installed (cmake --install --prefix,
# DESTDIR, a package).
function(facefit_pc_path variable install_dir)
  if(IS_ABSOLUTE "${install_dir}")
    set(${variable} "${install_dir}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${install_dir}" PARENT_SCOPE)
  endif()
endfunction()
set(facefit_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${facefit_pc_dir}")
  set(facefit_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  set(facefit_root "/")
  cmake_path(RELATIVE_PATH facefit_root BASE_DIRECTORY "/${facefit_pc_dir}"
    OUTPUT_VARIABLE facefit_pc_up)
  string(REGEX REPLACE "/$" "" facefit_pc_up "${facefit_pc_up}")
  set(facefit_pc_prefix "\${pcfiledir}/${facefit_pc_up}")
endif()
facefit_pc_path(facefit_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
facefit_pc_path(facefit_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/facefit.pc.in ${PROJECT_BINARY_DIR}/facefit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/facefit.pc DESTINATION ${facefit_pc_dir})

# The version, for the Python wheel built from this directory (python/setup.py).
file(WRITE ${PROJECT_BINARY_DIR}/facefit_version.txt "${PROJECT_VERSION}\n")

if(TARGET facefit_cli)
  install(TARGETS facefit_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Every facefit shared library the Python package loads from its own directory. The companion
# library (the 68-point adapter and the fit report for the bindings) is installed beside
# libfacefit.so.
set(facefit_python_libraries facefit)
if(TARGET facefit_companion)
  install(TARGETS facefit_companion LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  list(APPEND facefit_python_libraries facefit_companion)
endif()
# The photo tools for the bindings, when they are built (dlib, OpenCV, libexif).
if(TARGET facefit_vision)
  install(TARGETS facefit_vision LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  list(APPEND facefit_python_libraries facefit_vision)
endif()

# The Python package as the Debian package holds it: the sources under dist-packages and, in the
# package directory, a link to each facefit shared library in the library directory. A plain
# `cmake --install` leaves it out (pip installs the package with a copy of the libraries); the
# Debian package asks for it by component.
set(FACEFIT_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
  "Directory, relative to the prefix, of the Python package in the Debian package")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/facefit
  DESTINATION ${FACEFIT_PYTHON_INSTALL_DIR}
  COMPONENT python EXCLUDE_FROM_ALL
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
set(facefit_python_package "/${FACEFIT_PYTHON_INSTALL_DIR}/facefit")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(facefit_library_from_python "${CMAKE_INSTALL_LIBDIR}")
else()
  set(facefit_libdir "/${CMAKE_INSTALL_LIBDIR}")
  cmake_path(RELATIVE_PATH facefit_libdir BASE_DIRECTORY "${facefit_python_package}"
    OUTPUT_VARIABLE facefit_library_from_python)
endif()
foreach(library IN LISTS facefit_python_libraries)
  set(link_dir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${FACEFIT_PYTHON_INSTALL_DIR}/facefit")
  set(link_target "${facefit_library_from_python}/$<TARGET_SONAME_FILE_NAME:${library}>")
  install(CODE "
    set(link \"${link_dir}/$<TARGET_LINKER_FILE_NAME:${library}>\")
    message(STATUS \"Installing: \${link}\")
    file(CREATE_LINK \"${link_target}\" \"\${link}\" SYMBOLIC)"
    COMPONENT python EXCLUDE_FROM_ALL)
endforeach()

if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR OR ANDROID)
  return()
endif()

# cpack -G DEB in the build directory: facefit_<version>-1_<arch>.deb. The library dependencies
# come from dpkg-shlibdeps; the Python package adds python3 and numpy.
set(CPACK_PACKAGE_NAME facefit)
set(CPACK_PACKAGE_VENDOR "facefit")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "fits a 3D morphable face model to the 2D face landmarks of one camera frame")
set(CPACK_PACKAGE_DESCRIPTION
  "libfacefit.so (C interface facefit.h, CMake package and pkg-config file), the facefit command \
and the facefit Python package. Given the camera intrinsics and 122 detected face landmarks, it \
returns the head pose and the identity and expression coefficients of the face model.")
set(FACEFIT_PACKAGE_CONTACT
  "facefit maintainers <maintainers@users.noreply.c-seed-2c522069.example>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${FACEFIT_PACKAGE_CONTACT}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};facefit;ALL;/"
  "${PROJECT_BINARY_DIR};facefit;python;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= 3.9), python3-numpy")
include(CPack)

# Installing beyond the CMake package: facefit.pc for pkg-config, the facefit command with its
# manual page, the companion library, the Python package, and the Debian packages (cpack -G DEB).
# Included at the end of the top-level CMakeLists.txt, once every target exists.

# facefit.pc, beside the CMake package, with the prefix the tree is installed under: written when
# it is installed (`cmake --install --prefix` may name another than the configured one), so that
# `pkg-config --cflags facefit` prints plain paths (none at all under /usr).
function(facefit_pc_path variable install_dir)
  if(IS_ABSOLUTE "${install_dir}")
    set(${variable} "${install_dir}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${install_dir}" PARENT_SCOPE)
  endif()
endfunction()
set(facefit_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
facefit_pc_path(facefit_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
facefit_pc_path(facefit_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
# Everything but the prefix now; the install step fills in its own.
set(facefit_pc_prefix "@facefit_pc_install_prefix@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/facefit.pc.in ${PROJECT_BINARY_DIR}/facefit.pc.in @ONLY)
if(IS_ABSOLUTE "${facefit_pc_dir}")
  set(facefit_pc_destination "${facefit_pc_dir}")
else()
  set(facefit_pc_destination "\${CMAKE_INSTALL_PREFIX}/${facefit_pc_dir}")
endif()
install(CODE "
  set(facefit_pc_install_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(facefit_pc \"\$ENV{DESTDIR}${facefit_pc_destination}/facefit.pc\")
  message(STATUS \"Installing: \${facefit_pc}\")
  configure_file(\"${PROJECT_BINARY_DIR}/facefit.pc.in\" \"\${facefit_pc}\" @ONLY)"
  COMPONENT development)

# The version, for the Python wheel built from this directory (python/setup.py).
file(WRITE ${PROJECT_BINARY_DIR}/facefit_version.txt "${PROJECT_VERSION}\n")

if(TARGET facefit_cli)
  install(TARGETS facefit_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
endif()

# The command's manual page, made by help2man from its --help and the sections of
# cmake/debian/facefit.h2m (what it does, the default model, the exit statuses). The version comes
# from here: --version also names the build tree's model, which has no place in the page.
find_program(FACEFIT_HELP2MAN help2man)
find_program(FACEFIT_GZIP gzip)
if(TARGET facefit_cli AND FACEFIT_HELP2MAN AND FACEFIT_GZIP AND
   (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  set(facefit_man_page ${PROJECT_BINARY_DIR}/man/facefit.1)
  add_custom_command(OUTPUT ${facefit_man_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${FACEFIT_HELP2MAN} --no-info --section 1 --source "facefit ${PROJECT_VERSION}"
      --version-string ${PROJECT_VERSION}
      --include ${CMAKE_CURRENT_LIST_DIR}/debian/facefit.h2m --output ${facefit_man_page}
      $<TARGET_FILE:facefit_cli>
    COMMAND ${FACEFIT_GZIP} -9nf ${facefit_man_page}
    DEPENDS facefit_cli ${CMAKE_CURRENT_LIST_DIR}/debian/facefit.h2m
    COMMENT "Writing the facefit manual page"
    VERBATIM)
  add_custom_target(facefit_man_page ALL DEPENDS ${facefit_man_page}.gz)
  install(FILES ${facefit_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT command)
endif()

# Every facefit shared library the Python package loads from its own directory. The companion
# library (the 68-point adapter, the fit report and the default model's place, for the bindings)
# is installed beside libfacefit.so; no header is installed for it, so no link without a version.
set(facefit_python_libraries facefit)
if(TARGET facefit_companion)
  install(TARGETS facefit_companion LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT companion NAMELINK_SKIP)
  list(APPEND facefit_python_libraries facefit_companion)
endif()
# The photo tools for the bindings, when they are built (dlib, OpenCV, libexif).
if(TARGET facefit_vision)
  install(TARGETS facefit_vision LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT vision NAMELINK_SKIP)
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
# The installed package's version (python/facefit/_version.py reads it).
file(WRITE ${PROJECT_BINARY_DIR}/python/_installed_version.py "VERSION = \"${PROJECT_VERSION}\"\n")
install(FILES ${PROJECT_BINARY_DIR}/python/_installed_version.py
  DESTINATION ${FACEFIT_PYTHON_INSTALL_DIR}/facefit COMPONENT python EXCLUDE_FROM_ALL)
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

# cpack -G DEB in the build directory: one package per component, split as Debian splits a library,
# each <package>_<version>-1_<arch>.deb:
#
#   libfacefit0             libfacefit.so.0, the three-function C interface (component runtime)
#   libfacefit-companion0   libfacefit_companion.so.0, for the bindings (companion)
#   libfacefit-vision0      libfacefit_vision.so.0, pictures for the bindings (vision)
#   libfacefit-dev          facefit.h, the libfacefit.so link, CMake and pkg-config files (development)
#   facefit                 the command, its manual page and the default model (command)
#   python3-facefit         the Python package (python)
#
# Library dependencies come from dpkg-shlibdeps, the shlibs files from the libraries' SONAMEs, and
# the libraries activate the ldconfig trigger. Binaries are stripped; ./dev.sh deb builds with the
# flags of dpkg-buildflags. Each package carries the copyright file and the changelog.
set(facefit_deb_version "${PROJECT_VERSION}-1")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog facefit_changelog_head LIMIT_COUNT 1)
if(NOT facefit_changelog_head MATCHES "^facefit \\(${facefit_deb_version}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog starts with '${facefit_changelog_head}': a release "
    "adds its entry there, for version ${facefit_deb_version}")
endif()
set(facefit_deb_changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_command(OUTPUT ${facefit_deb_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
    ${PROJECT_BINARY_DIR}/debian/changelog.Debian
  COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog.Debian
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  VERBATIM)
add_custom_target(facefit_deb_changelog ALL DEPENDS ${facefit_deb_changelog})

set(facefit_deb_components runtime companion development command python)
if(TARGET facefit_vision)
  list(APPEND facefit_deb_components vision)
endif()
set(facefit_deb_package_runtime libfacefit0)
set(facefit_deb_package_companion libfacefit-companion0)
set(facefit_deb_package_development libfacefit-dev)
set(facefit_deb_package_command facefit)
set(facefit_deb_package_python python3-facefit)
set(facefit_deb_package_vision libfacefit-vision0)
# The copyright file and the changelog, in each package's documentation directory. Only the
# packages have them: a plain `cmake --install` leaves them out.
foreach(component IN LISTS facefit_deb_components)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${facefit_deb_package_${component}})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${facefit_deb_changelog}
    DESTINATION ${doc_dir} COMPONENT ${component} EXCLUDE_FROM_ALL)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${facefit_deb_package_${component}})
endforeach()

set(CPACK_PACKAGE_NAME facefit)
set(CPACK_PACKAGE_VENDOR "facefit")
set(FACEFIT_PACKAGE_CONTACT
  "facefit maintainers <maintainers@users.noreply.c-seed-2c522069.example>"
  CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${FACEFIT_PACKAGE_CONTACT}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${facefit_deb_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE facefit)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Descriptions: the first line is the synopsis, the rest at most 79 columns a line (CPack indents
# them by one).
set(facefit_what_it_does "Given the camera intrinsics and 122 detected face landmarks of one
frame, facefit returns the head pose and the identity and expression
coefficients of a 3D morphable face model.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "library fitting a 3D face model to face landmarks
${facefit_what_it_does}
This package holds the shared library, libfacefit.so.0, whose C interface
has three functions.")
set(CPACK_DEBIAN_COMPANION_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_COMPANION_DESCRIPTION "facefit's helper library for its bindings
${facefit_what_it_does}
This package holds libfacefit_companion.so.0, which gives the Python package
the 68-point landmark adapter, the fit report (head pose angles, landmark
positions and error) and the default model's place, computed by the code the
facefit command runs.")
set(CPACK_DEBIAN_VISION_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_VISION_DESCRIPTION "facefit's picture library for its bindings
${facefit_what_it_does}
This package holds libfacefit_vision.so.0, which gives the Python package
face detection, 68-point landmarks (dlib), pictures with their camera and the
fit overlay, computed by the code the facefit command runs.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libfacefit0 (= ${facefit_deb_version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "development files of facefit
${facefit_what_it_does}
This package holds the header facefit.h, the libfacefit.so link, the CMake
package (find_package(facefit)) and the pkg-config file.")
set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION science)
# The photo and video commands read dlib's 68-point shape predictor from libdlib-data.
set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS "libdlib-data")
set(CPACK_COMPONENT_COMMAND_DESCRIPTION "fits a 3D face model to photos, videos and landmarks
${facefit_what_it_does}
The facefit command finds and fits the faces in pictures and videos (with
dlib's face detector and landmarks) and draws the fits over them, fits
recorded landmark frames, inspects model files and makes synthetic ones. It
carries the public Surrey Face Model as its default model.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9), python3-numpy, \
libfacefit0 (= ${facefit_deb_version}), libfacefit-companion0 (= ${facefit_deb_version})")
# Fitter() without a model path opens the default model, which the command's package installs.
# Its picture functions need the vision library.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "facefit (= ${facefit_deb_version})")
if(TARGET facefit_vision)
  string(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS ", libfacefit-vision0 (= ${facefit_deb_version})")
endif()
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python binding of facefit
${facefit_what_it_does}
This package holds the facefit Python package, which fits numpy arrays of
landmarks through libfacefit.so.0.")
# The libraries' packages activate ldconfig's trigger, and lose the ldconfig calls CPack writes into
# their maintainer scripts once the packages are built.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_COMPANION_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_VISION_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/drop_ldconfig_scripts.cmake)
include(CPack)

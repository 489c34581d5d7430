# cpack_options.cmake - read by cpack for each kind of package it makes
# (CPACK_PROJECT_CONFIG_FILE), with CPACK_GENERATOR naming that kind.

# A .deb installs under /usr. The program finds its catalogues from the folder it
# is installed in, or, where it cannot see that folder (no /proc), under the
# prefix it was configured with: a build for another prefix would ship a program
# that looks for them where the package puts none.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_ASSOCIATIONS_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "This build is configured for ${CPACK_ASSOCIATIONS_INSTALL_PREFIX}, and a "
    ".deb installs under /usr: make it from a build configured with --preset package, or "
    "with -DCMAKE_INSTALL_PREFIX=/usr.")
endif()

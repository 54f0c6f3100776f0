# The Debian package: `cpack --preset default` (or `cpack -G DEB` in the build folder).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vnsecopt)
set(CPACK_PACKAGE_VERSION ${VN_VERSION})
set(CPACK_PACKAGE_CONTACT ${VN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Security Options module for the Vn CAD host, with the host and its platform")
# Lines of at most 80 characters: the control file keeps them as they are.
set(CPACK_PACKAGE_DESCRIPTION "The SECURITYOPTIONS command (drawing password, encryption
provider, digital signature) and vnhost, the host program that loads it,
with its registry tool vnreg, the security components and their demo data.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Library dependencies come from dpkg-shlibdeps; our own libraries are in the private folder, which
# the build tree mirrors. The font is loaded at run time, so no tool can find it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VN_BIN_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# The demo database is made with certutil, pk12util and openssl, which the README also has users
# run for their own IDs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnss3-tools, openssl")

if(IS_ABSOLUTE ${VN_INSTALL_PKGLIBDIR})
  set(VN_PACKAGE_PKGLIBDIR ${VN_INSTALL_PKGLIBDIR})
else()
  set(VN_PACKAGE_PKGLIBDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${VN_INSTALL_PKGLIBDIR})
endif()
foreach(script postinst postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${script}.in ${CMAKE_BINARY_DIR}/debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
endforeach()
# The configuration files an administrator may edit: an upgrade keeps their changes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/postrm
                                       ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The package's answers to lintian's informational tags, each with its reason (a plain installation
# carries the small file too: the install rules are the package's).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME vnsecopt)

include(CPack)

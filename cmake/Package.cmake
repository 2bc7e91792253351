# The Debian package of the programs, their manual pages and the Ansible
# collection: 'cpack -G DEB' in the build directory. Its dependencies come
# from the libraries the programs link (dpkg-shlibdeps), so that
# 'apt-get install ./zqp8-setup_*.deb' brings GTK 2, zlib, libsodium and
# Nettle along.
set(CPACK_PACKAGE_NAME zqp8-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zqp8 installer team")
set(CPACK_PACKAGE_CONTACT "zqp8 installer team <installer@zqp8.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installer of zqp8 configuration templates")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "setup copies the configuration templates of the zqp8 application\n"
  "platform out of a distribution kit into the user's template directory,\n"
  "through a GTK 2 wizard. dpk makes, lists, verifies and installs kits from\n"
  "the command line, with a dry run and JSON reports for administrators; the\n"
  "Ansible collection zqp8.dpk installs kits on many machines with it.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The final page opens the package's description with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ansible-core)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# What Debian asks of every package: the copyright and a changelog, the
# latter compressed.
set(package_docs ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$1.gz\"" sh ${CMAKE_BINARY_DIR}/package/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
        DESTINATION ${package_docs})

include(CPack)

# Installation and the Debian package.
#
# `cmake --install` puts the binary in bin/ and the example configuration in
# share/doc/sondreld/: a plain install into a prefix is not the place to write host
# configuration. Only the package, which owns /etc on the machine it lands on, installs the
# example as /etc/sondreld/config.toml (a conffile), an empty secrets file and the systemd unit;
# those files are in the `system` component, which a plain install leaves out.

set(SONDREL_EXAMPLE_CONFIG ${PROJECT_SOURCE_DIR}/config.example.toml)
set(SONDREL_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/deploy/debian)

install(FILES ${SONDREL_EXAMPLE_CONFIG} ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES ${SONDREL_EXAMPLE_CONFIG}
  DESTINATION /etc/sondreld RENAME config.toml
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${SONDREL_DEBIAN_DIR}/sondreld.env
  DESTINATION /etc/sondreld
  PERMISSIONS OWNER_READ OWNER_WRITE
  COMPONENT system EXCLUDE_FROM_ALL)
# Debian's policy: the licence as /usr/share/doc/<package>/copyright, in its machine-readable form.
install(FILES ${SONDREL_DEBIAN_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT system EXCLUDE_FROM_ALL)
# Debian 12 keeps the units of packages in /lib/systemd/system.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/systemd/sondreld.service
  DESTINATION /lib/systemd/system
  COMPONENT system EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sondreld)
set(CPACK_PACKAGE_VENDOR "sondreld maintainers")
set(CPACK_PACKAGE_CONTACT "sondreld maintainers <maintainers@sondreld.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "Runs five search engines itself and asks an upstream service for the rest.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Everything a plain install has, and the system component on top.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};system;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries come from dpkg-shlibdeps; useradd (passwd) runs in postinst.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS passwd)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${SONDREL_DEBIAN_DIR}/conffiles
  ${SONDREL_DEBIAN_DIR}/postinst
  ${SONDREL_DEBIAN_DIR}/prerm
  ${SONDREL_DEBIAN_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

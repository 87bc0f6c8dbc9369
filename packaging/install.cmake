# Installation (`cmake --install BUILD [--prefix P]`) and the Debian package (`cpack` in BUILD).
#
#   P/bin/        kavracmd, kavra-register, kavra-translate, kavra-pending-moves
#   P/lib/kavra/  the installation folder (the value Path): libkavra.so, libpsqlodbc35wkavra.so,
#                 libodbcbcp.so, the support scripts (Scripts/8308/) and install.sh, which
#                 installs them into a database
#   the PostgreSQL add-on kavrapgaddon.so goes into the server's library folder (pg_config
#   --pkglibdir), as the component "pgaddon"; everything else is the component "kavra".
#
# Installing writes nothing outside these files: `kavra-register install` (run by the package's
# postinst) sets Path in the machine hive and registers the system.
set(KAVRA_INSTALL_FOLDER lib/kavra)

set_target_properties(kavra-translate PROPERTIES INSTALL_RPATH "$ORIGIN/../${KAVRA_INSTALL_FOLDER}")
install(TARGETS kavracmd kavra-register kavra-translate kavra-pending-moves
        RUNTIME DESTINATION bin COMPONENT kavra)
install(TARGETS kavra psqlodbc35wkavra odbcbcp
        LIBRARY DESTINATION ${KAVRA_INSTALL_FOLDER} COMPONENT kavra)
install(DIRECTORY server/Scripts DESTINATION ${KAVRA_INSTALL_FOLDER} COMPONENT kavra)
install(PROGRAMS server/install.sh DESTINATION ${KAVRA_INSTALL_FOLDER} COMPONENT kavra)
install(FILES README.md DESTINATION share/doc/kavra COMPONENT kavra)
install(FILES server/README.md DESTINATION share/doc/kavra COMPONENT kavra RENAME README.server.md)
if(KAVRA_ADDON AND KAVRA_PG_CONFIG)
  execute_process(COMMAND ${KAVRA_PG_CONFIG} --pkglibdir OUTPUT_VARIABLE KAVRA_PG_PKGLIBDIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  install(FILES ${KAVRA_ADDON} DESTINATION ${KAVRA_PG_PKGLIBDIR} COMPONENT pgaddon)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavra)
set(CPACK_PACKAGE_VENDOR "Bramwick")
set(CPACK_PACKAGE_CONTACT "Kavra maintainers <kavra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SQL Server client applications on PostgreSQL: translator, ODBC driver, tools")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unixodbc, odbc-postgresql, tdsodbc, postgresql-client")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "postgresql-15")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

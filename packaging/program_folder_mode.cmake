# Run by CPack before it makes the package from the staging folder (the program folder loses
# its write bits) and after (CPACK_PACKAGE_FILES set: the staging copy gets them back, so that
# the next run, even without root, can clear it).
set(folders "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${MV_PACKAGE_PROGRAM_DIR}"
            "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${MV_PACKAGE_PROGRAM_DIR}/Runtime")
if(CPACK_PACKAGE_FILES)
  file(CHMOD ${folders} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
else()
  file(CHMOD ${folders} DIRECTORY_PERMISSIONS OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endif()

# Run by "cmake --install" (see CMakeLists.txt beside it) before the boot
# files are installed: writes them into KEYFERRY_BOOT_STAGE_DIR with the
# paths that this install gives the relay and keyferry-port, made from
# CMAKE_INSTALL_PREFIX as it is now, so that --prefix at install time
# counts. DESTDIR is left out: it only says where the files are put.

# Install scripts run with no policies set; include() scopes this to here.
cmake_policy(VERSION 3.25)

foreach(dir IN ITEMS BINDIR LIBEXECDIR)
  if(IS_ABSOLUTE "${KEYFERRY_${dir}}")
    set(full "${KEYFERRY_${dir}}")
  else()
    set(full "${CMAKE_INSTALL_PREFIX}/${KEYFERRY_${dir}}")
  endif()
  # A relative prefix is taken from the working directory, as the install
  # itself takes it.
  cmake_path(ABSOLUTE_PATH full NORMALIZE OUTPUT_VARIABLE KEYFERRY_FULL_${dir})
endforeach()

set(KEYFERRY_BINARY ${KEYFERRY_FULL_BINDIR}/keyferry)
set(KEYFERRY_PORT_HELPER ${KEYFERRY_FULL_LIBEXECDIR}/keyferry/keyferry-port)
set(KEYFERRY_SETTINGS_DIR /etc/keyferry)
set(KEYFERRY_DEFAULTS /etc/default/keyferry)

# configure_file() writes an unknown @NAME@ as nothing: a misspelt name in
# a boot file would name an empty path. Every name must be one of these.
set(known KEYFERRY_BINARY KEYFERRY_PORT_HELPER KEYFERRY_SETTINGS_DIR KEYFERRY_DEFAULTS
    KEYFERRY_DEFAULT_SINK KEYFERRY_DEFAULT_DEVICE PROJECT_VERSION)

foreach(pair IN ITEMS
    "keyferry.init.in|init.d/keyferry"
    "inittab.in|inittab"
    "keyferry@.service.in|systemd/keyferry@.service"
    "keyferry-port.in|keyferry-port"
    "70-keyferry-ports.rules.in|udev/70-keyferry-ports.rules"
    "keyferry.default.in|default/keyferry")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 template)
  list(GET pair 1 output)
  file(STRINGS "${KEYFERRY_BOOT_SOURCE_DIR}/${template}" lines REGEX "@[A-Za-z_]+@")
  string(REGEX MATCHALL "@[A-Za-z_]+@" names "${lines}")
  foreach(name IN LISTS names)
    string(REPLACE "@" "" name "${name}")
    if(NOT name IN_LIST known)
      message(FATAL_ERROR "boot/${template} names @${name}@, which is none of: ${known}")
    endif()
  endforeach()
  configure_file("${KEYFERRY_BOOT_SOURCE_DIR}/${template}" "${KEYFERRY_BOOT_STAGE_DIR}/${output}" @ONLY)
endforeach()

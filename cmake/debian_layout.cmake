# CPack pre-build script for the Debian package: turns the staged install
# (a scheduler directory under /opt/sched) into the package's layout.
# /opt/sched keeps the two executables, so both find /opt/sched/events.shd;
# links in /usr/bin reach them (the scheduler resolves links to find its
# directory); manuals, examples, the systemd units and the schedule template
# move to /usr. The package carries no events.shd: its postinst makes one
# from the template when there is none, so an upgrade or a removal never
# touches the schedule.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(home "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(debian "${CPACK_SCHED_DEBIAN_FILES}")
set(doc "${root}/usr/share/doc/sched")
find_program(GZIP gzip REQUIRED)

# Compressed as Debian wants them: best compression, no name or time stamp.
function(compress file)
  execute_process(COMMAND "${GZIP}" -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# rw-r--r--, whatever the umask and the source tree's modes.
function(set_read_only_for_others file)
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

file(REMOVE "${home}/events.shd")
file(MAKE_DIRECTORY "${root}/usr/bin")
file(RENAME "${home}/share" "${root}/usr/share")
foreach(program sched sched-check)
  file(CREATE_LINK "${CPACK_PACKAGING_INSTALL_PREFIX}/${program}" "${root}/usr/bin/${program}" SYMBOLIC)
endforeach()

file(GLOB pages "${root}/usr/share/man/man*/*.[0-9]")
foreach(page IN LISTS pages)
  compress("${page}")
endforeach()

# The units are installed, not enabled: `systemctl enable --now sched.timer`.
file(MAKE_DIRECTORY "${root}/lib/systemd/system")
# Their pages are in /usr/share/man now, where man finds them by name.
foreach(unit sched.service sched.timer)
  file(READ "${doc}/examples/${unit}" text)
  string(REPLACE "man:${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/man1/sched.1" "man:sched(1)" text "${text}")
  string(REPLACE "man:${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/man5/events.shd.5" "man:events.shd(5)" text
         "${text}")
  file(WRITE "${root}/lib/systemd/system/${unit}" "${text}")
  file(REMOVE "${doc}/examples/${unit}")
  set_read_only_for_others("${root}/lib/systemd/system/${unit}")
endforeach()

# The postinst's template lies outside /usr/share/doc, which may be left out
# of an installation.
file(MAKE_DIRECTORY "${root}/usr/share/sched")
file(COPY_FILE "${doc}/examples/empty.shd" "${root}/usr/share/sched/empty.shd")

# Copied files keep the source tree's modes, which an archive made by `git
# archive` gives as 0664: Debian wants 0644.
file(COPY_FILE "${debian}/copyright" "${doc}/copyright")
file(COPY_FILE "${debian}/changelog" "${doc}/changelog")
compress("${doc}/changelog")
file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
file(COPY_FILE "${debian}/lintian-overrides" "${root}/usr/share/lintian/overrides/sched")
foreach(file "${doc}/copyright" "${doc}/changelog.gz" "${root}/usr/share/lintian/overrides/sched"
        "${root}/usr/share/sched/empty.shd")
  set_read_only_for_others("${file}")
endforeach()

# Directories made under a umask that keeps group write (002) would be 0775.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
list(APPEND entries "${root}")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                      WORLD_EXECUTE)
  endif()
endforeach()

# CPack pre-build script for the Debian package: turns the staged install
# (a scheduler directory under /opt/sched) into the package's layout.
# /opt/sched keeps the two executables, so both find /opt/sched/events.shd;
# links in /usr/bin reach them (the scheduler resolves links to find its
# directory); manuals and examples move to /usr/share. The package carries
# no events.shd: its postinst makes one when there is none, so an upgrade or
# a removal never touches the schedule.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(home "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(REMOVE "${home}/events.shd")
file(MAKE_DIRECTORY "${root}/usr/bin")
file(RENAME "${home}/share" "${root}/usr/share")
file(GLOB pages "${root}/usr/share/man/man*/*.[0-9]")
foreach(page IN LISTS pages)
  file(ARCHIVE_CREATE OUTPUT "${page}.gz" PATHS "${page}" FORMAT raw COMPRESSION GZip)
  file(REMOVE "${page}")
endforeach()
foreach(program sched sched-check)
  file(CREATE_LINK "${CPACK_PACKAGING_INSTALL_PREFIX}/${program}" "${root}/usr/bin/${program}" SYMBOLIC)
endforeach()

# What the tests share on the machine, as CTest resource locks: a test starts only while no running test
# holds one of its locks, so tests that share nothing run side by side. CTest reads this after the
# discovered tests (tests/CMakeLists.txt).
#
# The shared things:
#   display           the X display's screen and its one pointer: screenshots, clicks by X input, and
#                     the windows shown there, which would cover another test's box
#   main_window       the main window's class "updateMainframe", by which a second copy of the product
#                     finds the first and tests find the window
#   instance          the single-instance mutex and the IPC window class "{2266E930-...}", to which the
#                     stand-in installer posts its progress, whoever owns that window
#   emulator          the emulator stand-ins' image names: the product stops every "ruvarevo.exe" by
#                     name and its start-up check asks whether one runs
#   served_installer  the service's run-wide configuration "/qx/tolmiraex" and installer paths, which
#                     every copy of the product and every model fetch asks for
#   variant_key       the variants' registry keys ("Software\tolmira\QXPlayer9", ...): "Version",
#                     "InstallDir" and the records of verified installers
#   profile_file      the user's "downloader\downloading.ini", the remembered install folder
#   handover_file     the user's "qxdownloader\cachepath.data", which the installer reads
#   machine_id        "pcid"/"pcidex" under "Software\qx\ruvarevo" and the emulator's data file
#   desktop           the emulator's desktop shortcut (read by the install-folder proposal) and the
#                     autostart value "VIDudu"
#   addon_services    the fixed mini-game, game-id and openid "123" addresses of the service
# Not shared: the upload address, which the tests that steer it use in a space of the service's own
# (MakerService::testSpace); the collection service, whose batches each test tells by its own openid.
# Two tests see the whole machine and run alone (RUN_SERIAL): the proxy tests, which point the
# prefix's proxy setting at the run's proxy, and the hostile product runs, which compare every file of
# the drive before and after.

set(qx_rows "")
# qx_share(REGEX lock...): tests whose name matches hold these locks (RUN_SERIAL: run alone).
function(qx_share regex)
  string(REPLACE ";" "," locks "${ARGN}")
  set(qx_rows ${qx_rows} "${regex}" "${locks}" PARENT_SCOPE)
endfunction()

# A copy of the product, or the main window with the orchestrator: the whole job, so everything.
set(qx_everything display main_window instance emulator served_installer variant_key profile_file
  handover_file machine_id desktop)
qx_share("^Product(StartUp|Instance|Exit|DllPlanting)\\." ${qx_everything})
qx_share("^(MainFrameFlow|MainFrameFlowProduct|SoakKillResume)\\." ${qx_everything})
qx_share("^Rows/MainFrameBoxes\\." ${qx_everything})
qx_share("^SoakHostileProduct\\." ${qx_everything} RUN_SERIAL)
# The main window over a model of its own: its start-up check looks for a running emulator.
qx_share("^MainFrameScreen\\." display main_window emulator)
# It answers the start-up check itself when another test's emulator runs.
qx_share("^Scales/MainFrameScale\\." display main_window)
qx_share("^(ToolkitScreen|DialogScreen[A-Za-z]*)\\." display)
# Shows two windows, one of them top-most, where the screen tests take their pictures.
qx_share("^SystemHelpers\\.BringWindowToFront" display)
# The install step: the receiver window, the stand-in installer (registry, hand-over file), the
# emulators stopped before it, and the remembered folder cleared after a success.
qx_share("^InstallRun\\." instance emulator variant_key profile_file handover_file)
# The stand-in installer runs silently (no posts) but writes the variant's key; the records are there too.
qx_share("^InstallRace\\." variant_key)
qx_share("^StandinInstaller\\." instance variant_key handover_file)
qx_share("^(PlayerLaunch|EmulatorStandins)\\." emulator)
# A resident stand-in plays the desktop shell, and the stand-in emulator opens the link.
qx_share("^BrowserLink\\." emulator)
qx_share("^MachineId\\." machine_id)
qx_share("^InstallProposal\\." variant_key desktop)
# Downloads through the model: the records of verified installers, the remembered folder and, for the
# shared ones, the default installer address.
qx_share("^PlayerPipeline(Shared)?\\." served_installer variant_key profile_file)
qx_share("^SoakFaults\\." variant_key profile_file)
# Downloads through the model that the exit stops: the records of verified installers, the remembered folder.
qx_share("^Rows/ProcessExit\\." variant_key profile_file)
# The built-in configuration at its run-wide path, which a product run's route would replace.
qx_share("^PlayerConfigService\\." served_installer)
# The model's start: the installed version, the install-folder proposal and the machine identifier.
qx_share("^ModelInit\\." variant_key desktop profile_file machine_id)
qx_share("^Game(AddOnServices|AddOnDocuments|Customisation|Launch|Packages|AddOnHostile)\\." addon_services emulator
  desktop)
qx_share("^SystemProxyTest\\." RUN_SERIAL)

# The discovered tests, as the test discovery wrote them: one add_test per test.
file(GLOB qx_discovered ${QX_DISCOVERED_TESTS_GLOB})
foreach(qx_file IN LISTS qx_discovered)
  file(STRINGS "${qx_file}" qx_lines REGEX "^add_test\\(")
  foreach(qx_line IN LISTS qx_lines)
    if(NOT qx_line MATCHES "^add_test\\(\\[=\\[([^]]*)\\]=\\]")
      continue()
    endif()
    set(qx_name "${CMAKE_MATCH_1}")
    set(qx_locks "")
    set(qx_serial FALSE)
    set(qx_index 0)
    list(LENGTH qx_rows qx_count)
    while(qx_index LESS qx_count)
      list(GET qx_rows ${qx_index} qx_regex)
      math(EXPR qx_index "${qx_index} + 1")
      list(GET qx_rows ${qx_index} qx_row_locks)
      math(EXPR qx_index "${qx_index} + 1")
      if(qx_name MATCHES "${qx_regex}")
        string(REPLACE "," ";" qx_row_locks "${qx_row_locks}")
        foreach(qx_lock IN LISTS qx_row_locks)
          if(qx_lock STREQUAL "RUN_SERIAL")
            set(qx_serial TRUE)
          else()
            list(APPEND qx_locks ${qx_lock})
          endif()
        endforeach()
      endif()
    endwhile()
    list(REMOVE_DUPLICATES qx_locks)
    if(qx_locks)
      set_tests_properties("${qx_name}" PROPERTIES RESOURCE_LOCK "${qx_locks}")
    endif()
    # The display's tests are the run's longest chain: started first, the rest fills in beside them.
    # (Times that CTest measured in an earlier run of this build take the place of this.)
    list(FIND qx_locks display qx_display)
    if(qx_display GREATER -1)
      set_tests_properties("${qx_name}" PROPERTIES COST 1000)
    endif()
    if(qx_serial)
      set_tests_properties("${qx_name}" PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endforeach()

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
qx_share("^MachineId\\." machine_id)
qx_share("^InstallProposal\\." variant_key desktop)
# Downloads through the model: the records of verified installers, the remembered folder and, for the
# shared ones, the default installer address.
qx_share("^PlayerPipeline(Shared)?\\." served_installer variant_key profile_file)
qx_share("^SoakFaults\\." variant_key profile_file)
# The built-in configuration at its run-wide path, which a product run's route would replace.
qx_share("^PlayerConfigService\\." served_installer)
# The model's start: the installed version, the install-folder proposal and the machine identifier.
qx_share("^ModelInit\\." variant_key desktop profile_file machine_id)
qx_share("^Game(AddOnServices|AddOnDocuments|Customisation|Launch|Packages|AddOnHostile)\\." addon_services emulator
  desktop)
qx_share("^SystemProxyTest\\." RUN_SERIAL)

# Which machine a test runs on (scripts/test-machines.sh): "zh", the users' Chinese system (code page
# 936, a Chinese user name with a space, so every temporary folder, %APPDATA% and the Downloads folder hold
# non-ASCII text), or "en", a Western one (1252). The product-level tests run where the users are. The
# screen tests, the proxy tests and the rules that no text of the system reaches run once, on "en". Every
# other test handles files, folders, registry values, command lines or texts that pass through the ANSI
# code page, so it runs on both: under its own name on "en" and as NAME@936 on "zh".
set(qx_machine_rows "")
function(qx_machine regex machine)
  set(qx_machine_rows ${qx_machine_rows} "${regex}" "${machine}" PARENT_SCOPE)
endfunction()
qx_machine("^Product(StartUp|Instance|Exit|DllPlanting)\\." zh)
qx_machine("^(MainFrameFlow|MainFrameFlowProduct|SoakKillResume|SoakHostileProduct|SoakFaults)\\." zh)
qx_machine("^Rows/MainFrameBoxes\\." zh)
qx_machine("^Game(AddOnServices|AddOnDocuments|Customisation|Launch|Packages|AddOnHostile)\\." zh)
qx_machine("^(ToolkitScreen|DialogScreen[A-Za-z]*|MainFrameScreen|SystemProxyTest)\\." en)
qx_machine("^Scales/MainFrameScale\\." en)
qx_machine("^SystemHelpers\\.BringWindowToFront" en)
qx_machine("^(DialogRules|SegmentedRules|AddOnRules|LaunchRules|MainFrameRules|MachineIdRules|MachineIdCiphers|ProxyRules|CurlOptions|HttpRequestParts|OsName|Virtualisation|InstallerRecordRules|InstallerSignatureRules|ChildTests|ThreadsTest|LogHeader|PictureSize)\\." en)

# qx_matching(OUT name regex value regex value ...): the values of the rows whose regex matches name, in order.
function(qx_matching out name)
  set(values "")
  set(rows ${ARGN})
  list(LENGTH rows count)
  set(index 0)
  while(index LESS count)
    list(GET rows ${index} regex)
    math(EXPR index "${index} + 1")
    list(GET rows ${index} value)
    math(EXPR index "${index} + 1")
    if(name MATCHES "${regex}")
      list(APPEND values "${value}")
    endif()
  endwhile()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

# The discovered tests, as the test discovery wrote them (the file of the one discovery of
# tests/CMakeLists.txt): one add_test per test.
foreach(qx_file IN ITEMS "${QX_DISCOVERED_TESTS}")
  file(STRINGS "${qx_file}" qx_lines REGEX "^add_test\\(")
  foreach(qx_line IN LISTS qx_lines)
    if(NOT qx_line MATCHES "^add_test\\(\\[=\\[([^]]*)\\]=\\].*--gtest_filter=([^]]*)\\]==\\]")
      continue()
    endif()
    set(qx_name "${CMAKE_MATCH_1}")
    set(qx_filter "${CMAKE_MATCH_2}")
    qx_matching(qx_row_values "${qx_name}" ${qx_rows})
    set(qx_locks "")
    set(qx_serial FALSE)
    foreach(qx_row_locks IN LISTS qx_row_values)
      string(REPLACE "," ";" qx_row_locks "${qx_row_locks}")
      foreach(qx_lock IN LISTS qx_row_locks)
        if(qx_lock STREQUAL "RUN_SERIAL")
          set(qx_serial TRUE)
        else()
          list(APPEND qx_locks ${qx_lock})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES qx_locks)
    # The first row that names the test says where it runs.
    qx_matching(qx_row_values "${qx_name}" ${qx_machine_rows})
    set(qx_machine both)
    if(qx_row_values)
      list(GET qx_row_values 0 qx_machine)
    endif()
    # Child halves run only from their parents, which start them on their own machine.
    if(qx_filter MATCHES "DISABLED_")
      set(qx_machine en)
    endif()
    set(qx_runs "")
    if(qx_machine STREQUAL "zh")
      list(APPEND qx_runs "${qx_name}=zh")
    else()
      list(APPEND qx_runs "${qx_name}=en")
      if(qx_machine STREQUAL "both")
        # The same test on the users' machine, run as the discovery would have run it.
        add_test("${qx_name}@936" ${QX_TEST_WRAPPER} ${QX_TEST_EXE} "--gtest_filter=${qx_filter}"
          --gtest_also_run_disabled_tests)
        set_tests_properties("${qx_name}@936" PROPERTIES WORKING_DIRECTORY "${QX_TEST_WORKING_DIR}"
          SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 300)
        list(APPEND qx_runs "${qx_name}@936=zh")
      endif()
    endif()
    foreach(qx_run IN LISTS qx_runs)
      string(REGEX REPLACE "=(zh|en)$" "" qx_test "${qx_run}")
      string(REGEX REPLACE "^.*=" "" qx_on "${qx_run}")
      # The locks are of a machine: the display of "zh" is not the display of "en".
      set(qx_machine_locks "")
      foreach(qx_lock IN LISTS qx_locks)
        list(APPEND qx_machine_locks "${qx_on}:${qx_lock}")
      endforeach()
      set_tests_properties("${qx_test}" PROPERTIES ENVIRONMENT "QX_MACHINE=${qx_on}")
      if(qx_machine_locks)
        set_tests_properties("${qx_test}" PROPERTIES RESOURCE_LOCK "${qx_machine_locks}")
      endif()
      # The displays' tests are the run's longest chains: started first, the rest fills in beside them.
      # (Times that CTest measured in an earlier run of this build take the place of this.)
      list(FIND qx_locks display qx_display)
      if(qx_display GREATER -1)
        set_tests_properties("${qx_test}" PROPERTIES COST 1000)
      endif()
      if(qx_serial)
        set_tests_properties("${qx_test}" PROPERTIES RUN_SERIAL TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()

# cmake -D MSI=Tavelin.msi -D MSIINFO=msiinfo -D MSIBUILD=msibuild -P rollback_actions.cmake
# wixl drops Execute="rollback" and writes such an action as an immediate one, so it would run
# during every installation and never when one fails. Every custom action whose name ends in
# "Rollback" gets the rollback bit (0x100) and the in-script bit (0x400) on top of the type that
# wixl wrote.
execute_process(COMMAND ${MSIINFO} export ${MSI} CustomAction
  OUTPUT_VARIABLE rows COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n[A-Za-z]+Rollback\t[0-9]+\t" found "${rows}")
if(NOT found)
  message(FATAL_ERROR "${MSI}: no rollback actions")
endif()
foreach(row ${found})
  string(REGEX REPLACE "\n([A-Za-z]+)\t([0-9]+)\t" "\\1;\\2" row "${row}")
  list(GET row 0 action)
  list(GET row 1 type)
  math(EXPR type "${type} | 0x100 | 0x400")
  execute_process(COMMAND ${MSIBUILD} ${MSI}
    -q "UPDATE `CustomAction` SET `Type` = ${type} WHERE `Action` = '${action}'"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

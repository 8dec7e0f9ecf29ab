# Compiles, with the flags of one part, a file that includes one header, and
# checks the outcome against the arrows:
#   service -> display, explain, control, inbox, chooser, rules, log, stores, net, tracking, popups, push;
#   chooser -> counters -> rules -> stores;  inbox -> counters, rules, log, net, stores;  log -> stores;
#   control -> rules, stores, tracking;  explain -> inbox, chooser, control, popups;
#   display -> chooser, inbox, control, popups;  push -> popups;  all -> common -> include/
#   web -> popups (the web module); nothing of the library reaches web or QtWebEngine
include(${FLAGS_FILE})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# part | header | expected ("ok" or "fails")
set(cases
    "Tracking|TRVOperationMessageService.h|fails"
    "Tracking|TRVBubbleChildrenPopup.h|fails"
    "Tracking|BubbleLauncher.h|fails"
    "Popups|BubbleLauncher.h|fails"
    "Popups|TRVControlManger.h|fails"
    "Popups|TRVOperationMessageService.h|fails"
    "Push|TRVOperationMessageService.h|fails"
    "Push|TRVControlManger.h|fails"
    "Common|TRVControlManger.h|fails"
    "Tracking|TRVLogging.h|ok"
    "Tracking|ITRVOperationMessageService.h|ok"
    "Popups|TRVLogging.h|ok"
    "Push|TRVBubbleChildrenPopup.h|ok"
    "Push|TRVAnswerReader.h|ok"
    "Push|TRVMessageInbox.h|fails"
    "Push|TRVHostControl.h|fails"
    "Service|TRVPushClient.h|ok"
    "Service|TRVExplanations.h|ok"
    "Explain|TRVMessageInbox.h|ok"
    "Explain|TRVHostControl.h|ok"
    "Explain|TRVOperationMessageService.h|fails"
    "Explain|TRVPushClient.h|fails"
    "Chooser|TRVExplanations.h|fails"
    "Inbox|TRVExplanations.h|fails"
    "Control|TRVExplanations.h|fails"
    "Service|TRVDisplayClaim.h|ok"
    "Display|TRVMessageChooser.h|ok"
    "Display|TRVMessageInbox.h|ok"
    "Display|TRVHostControl.h|ok"
    "Display|TRVWebPopupModule.h|ok"
    "Display|TRVOperationMessageService.h|fails"
    "Display|TRVExplanations.h|fails"
    "Display|TRVPushClient.h|fails"
    "Chooser|TRVDisplayClaim.h|fails"
    "Explain|TRVDisplayClaim.h|fails"
    "Inbox|TRVPushClient.h|fails"
    "Chooser|TRVPushClient.h|fails"
    "Service|BubbleLauncher.h|ok"
    "Service|TRVControlManger.h|ok"
    "Service|TRVOperationGraphPopup.h|ok"
    "Service|TRVOperationGraphTextPopup.h|fails"
    "Service|QWebEngineView|fails"
    "Popups|TRVPopupWebEnginePage.h|fails"
    "Popups|QWebEngineView|fails"
    "Service|TRVWebPopupModule.h|ok"
    "Service|TRVStore.h|ok"
    "Service|TRVAddressRule.h|ok"
    "Stores|TRVLogging.h|ok"
    "Stores|TRVOperationMessageService.h|fails"
    "Stores|TRVAddressRule.h|fails"
    "Net|TRVLogging.h|ok"
    "Net|TRVStore.h|fails"
    "Popups|TRVStore.h|fails"
    "Popups|TRVAddressRule.h|fails"
    "Push|TRVStore.h|fails"
    "Tracking|TRVStore.h|fails"
    "Log|TRVStoreFile.h|ok"
    "Log|TRVOperationMessageService.h|fails"
    "Log|TRVBubbleChildrenPopup.h|fails"
    "Stores|TRVDiagnosticLog.h|fails"
    "Service|TRVDiagnosticLog.h|ok"
    "Rules|TRVStoreFiles.h|ok"
    "Rules|TRVOperationMessageService.h|fails"
    "Rules|TRVMessageChooser.h|fails"
    "Chooser|TRVPolicyRules.h|ok"
    "Chooser|TRVHeldStores.h|ok"
    "Chooser|TRVOperationMessageService.h|fails"
    "Chooser|TRVControlManger.h|fails"
    "Chooser|TRVDiagnosticLog.h|fails"
    "Log|TRVMessageChooser.h|fails"
    "Service|TRVMessageChooser.h|ok"
    "Service|TRVMessageInbox.h|ok"
    "Inbox|TRVDiagnosticLog.h|ok"
    "Inbox|TRVAddressRule.h|ok"
    "Inbox|TRVPolicyRules.h|ok"
    "Inbox|TRVMessageChooser.h|fails"
    "Inbox|TRVOperationMessageService.h|fails"
    "Inbox|TRVControlManger.h|fails"
    "Chooser|TRVMessageInbox.h|fails"
    "Service|TRVHostControl.h|ok"
    "Control|TRVControlManger.h|ok"
    "Control|TRVHeldStores.h|ok"
    "Control|TRVOperationMessageService.h|fails"
    "Control|TRVMessageInbox.h|fails"
    "Control|TRVMessageChooser.h|fails"
    "Chooser|TRVHostControl.h|fails"
    "Inbox|TRVHostControl.h|fails"
    "Chooser|TRVFileDownloader.h|fails"
    "Counters|TRVPolicyRules.h|ok"
    "Counters|TRVStoreLock.h|ok"
    "Counters|TRVMessageChooser.h|fails"
    "Counters|TRVMessageInbox.h|fails"
    "Counters|TRVOperationMessageService.h|fails"
    "Chooser|TRVCounterStore.h|ok"
    "Inbox|TRVCounterStore.h|ok"
    "Rules|TRVCounterStore.h|fails"
    "Stores|TRVCounterStore.h|fails"
    "Log|TRVCounterStore.h|fails"
)
if(WITH_WEB)
    list(APPEND cases
        "Web|TRVDragableLabel.h|ok"
        "Web|TRVAddressRule.h|ok"
        "Web|TRVStore.h|fails"
        "Web|QWebEngineView|ok"
        "Web|TRVOperationMessageService.h|fails"
        "Web|TRVControlManger.h|fails"
        "Web|BubbleLauncher.h|fails")
endif()

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 part)
    list(GET fields 1 header)
    list(GET fields 2 expected)
    math(EXPR index "${index} + 1")
    set(source ${WORK_DIR}/probe${index}.cpp)
    file(WRITE ${source} "#include \"${header}\"\n")

    set(args ${STANDARD_FLAGS})
    foreach(dir IN LISTS INCLUDES_${part})
        list(APPEND args -I${dir})
    endforeach()
    foreach(define IN LISTS DEFINES_${part})
        list(APPEND args -D${define})
    endforeach()
    if(COMPILER_ID STREQUAL "MSVC")
        list(TRANSFORM args REPLACE "^-" "/")
        list(APPEND args /nologo /Zs /TP ${source})
    else()
        list(APPEND args -fsyntax-only ${source})
    endif()
    execute_process(COMMAND ${COMPILER} ${args}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)

    if(expected STREQUAL "ok" AND NOT rc EQUAL 0)
        string(APPEND failures "${part} should reach ${header} and does not:\n${out}${err}\n")
    elseif(expected STREQUAL "fails")
        if(rc EQUAL 0)
            string(APPEND failures "${part} reaches ${header}, against the arrows\n")
        elseif(NOT "${out}${err}" MATCHES "${header}")
            string(APPEND failures "${part} including ${header} failed for another reason:\n${out}${err}\n")
        endif()
    endif()
endforeach()

list(LENGTH cases count)
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${count} include cases as the arrows say")

// Resource ids of 3DEchora.exe: dialog templates, controls, strings and images.
// Shared by the .rc script and the code, so plain #defines only.
#pragma once

#define IDR_MAINFRAME 128
#define IDB_BACKGROUND 133
#define IDB_BANNER 136

#define IDD_MAIN 102
#define IDD_GAMEINFO 129
#define IDD_WARNING 138
#define IDD_FEEDBACK 139

// Main dialog.
#define IDC_MAIN_ADD 1002
#define IDC_MAIN_EDIT 1003
#define IDC_MAIN_DELETE 1004
#define IDC_MAIN_ENABLE 1005
#define IDC_MAIN_DISABLE 1006
#define IDC_MAIN_FEEDBACK 1007
#define IDC_MAIN_LISTTITLE 1008
#define IDC_MAIN_LIST 1009
#define IDC_MAIN_BANNER 1011
#define IDC_MAIN_INTRO 1021

// Game settings dialog.
#define IDC_GI_NAME 1003
#define IDC_GI_NAME_LABEL 1004
#define IDC_GI_PATH_LABEL 1005
#define IDC_GI_PATH 1006
#define IDC_GI_BROWSE 1007
#define IDC_GI_SETTINGS_LABEL 1012
#define IDC_GI_BUFSIZE_LABEL 1013
#define IDC_GI_BUFSIZE 1014
#define IDC_GI_BUFNUM_LABEL 1015
#define IDC_GI_BUFNUM 1016
#define IDC_GI_MAXBUFS_LABEL 1017
#define IDC_GI_MAXBUFS 1018
#define IDC_GI_BUFSIZE_RANGE 1019
#define IDC_GI_BUFNUM_RANGE 1020
#define IDC_GI_MAXBUFS_RANGE 1021
#define IDC_GI_LOWSIZE_LABEL 1022
#define IDC_GI_LOWSIZE 1023
#define IDC_GI_LOWSIZE_RANGE 1024

// Message dialog.
#define IDC_WARN_TEXT 1020

// Feedback dialog.
#define IDC_FB_INTRO 1022
#define IDC_FB_REQUIRED 1023
#define IDC_FB_NAME 1024
#define IDC_FB_EMAIL 1025
#define IDC_FB_NAME_LABEL 1026
#define IDC_FB_EMAIL_LABEL 1027
#define IDC_FB_GAME 1028
#define IDC_FB_PATH 1029
#define IDC_FB_GAME_LABEL 1030
#define IDC_FB_PATH_LABEL 1031
#define IDC_FB_BROWSE 1032
#define IDC_FB_COMMENT_LABEL 1033
#define IDC_FB_COMMENT 1034
#define IDC_FB_SEND 1035
#define IDC_FB_CANCEL 1036

// String table, language 1033.
#define IDS_GAME_LIST 10000
#define IDS_GAME_NAME 10001
#define IDS_ENABLED 10002
#define IDS_ADD_GAME 10003
#define IDS_EDIT 10004
#define IDS_DELETE 10005
#define IDS_ENABLE 10006
#define IDS_DISABLE 10007
#define IDS_OK 10008
#define IDS_TITLE 10009
#define IDS_GAME_INFO 10010
#define IDS_BUFSIZE_RANGE 10011
#define IDS_BUFNUM_RANGE 10012
#define IDS_MAXBUFS_RANGE 10013
#define IDS_GAME_PATH 10014
#define IDS_SETTINGS 10015
#define IDS_BUFSIZE 10016
#define IDS_BUFNUM 10017
#define IDS_MAXBUFS 10018
#define IDS_CANCEL 10019
#define IDS_SELECT_PATH 10020
#define IDS_PATH_NOT_FOUND 10021
#define IDS_CHECK_PATH 10022
#define IDS_ERROR 10023
#define IDS_WARNING 10024
#define IDS_DISABLED 10025
#define IDS_NEED_NAME 10026
#define IDS_NEED_PATH 10027
#define IDS_LOWSIZE 10028
#define IDS_LOWSIZE_RANGE 10029
#define IDS_FOREIGN_1 10030
#define IDS_FOREIGN_2 10031
#define IDS_INTRO 10032
#define IDS_SEND 10033
#define IDS_FEEDBACK 10034
#define IDS_NEED_USER 10035
#define IDS_NEED_EMAIL 10036
#define IDS_FB_INTRO 10037
#define IDS_FB_REQUIRED 10038
#define IDS_FB_NAME 10039
#define IDS_FB_EMAIL 10040
#define IDS_FB_COMMENT 10041
// Texts of the failures the player is told about: files that could not be
// written or removed, and mail that was not sent.
#define IDS_FILES_FAILED 10042
#define IDS_FILES_CHECK 10043
#define IDS_MAIL_FAILED 10044
#define IDS_MAIL_CHECK 10045
#define IDS_MAIL_INSECURE 10046
// The tool's own folder given as a game's folder.
#define IDS_TOOL_FOLDER 10047
#define IDS_TOOL_FOLDER_CHECK 10048
// The start on a Windows older than Vista.
#define IDS_OLD_WINDOWS 10049

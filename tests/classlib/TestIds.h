// Ids of the test resource library's templates, controls and strings.
#pragma once

#define IDD_CONTROLS 100
#define IDD_NESTED 101
#define IDD_PAGE 102
#define IDD_HOST 103
// No template in the resource table has this id, and none may be given it: the tests need creating
// such a dialog to fail.
#define IDD_MISSING 999

#define IDC_EDIT 1001
#define IDC_PASSWORD 1002
#define IDC_CHECK 1003
#define IDC_COMBO 1004
#define IDC_SORTED_COMBO 1005
#define IDC_LIST 1006
#define IDC_LISTVIEW 1007
#define IDC_TAB 1008
#define IDC_LABEL 1009
#define IDC_MULTI 1010
#define IDC_NESTED 1011
#define IDC_NESTED_EDIT 1101
#define IDC_PAGE_EDIT 1201
#define IDC_PAGE_LABEL 1202

#define IDS_HELLO 1
#define IDS_LONG 2

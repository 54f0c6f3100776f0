// Common controls of the class library: the report-view list and the tab control.
#pragma once

#include "afxwin.h"

typedef struct __POSITION* POSITION;

class AFX_CLASS_API CListCtrl : public CWnd {
public:
    int InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                     int nSubItem = -1);
    int GetColumnWidth(int nCol) const;
    BOOL SetColumnWidth(int nCol, int cx);
    int GetColumnCount() const;
    BOOL DeleteColumn(int nCol);
    // Room for this many items, before a long list is added: the list does not grow item by item.
    void SetItemCount(int nItems);
    int InsertItem(int nItem, LPCWSTR lpszItem);  // the index given to the item, or -1
    BOOL DeleteItem(int nItem);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    BOOL SetItemText(int nItem, int nSubItem, LPCWSTR lpszText);
    CString GetItemText(int nItem, int nSubItem) const;
    BOOL SetItemData(int nItem, DWORD_PTR dwData);
    DWORD_PTR GetItemData(int nItem) const;
    DWORD SetExtendedStyle(DWORD dwNewStyle);
    DWORD GetExtendedStyle() const;
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);
    UINT GetItemState(int nItem, UINT nMask) const;
    int GetNextItem(int nItem, int nFlags) const;
    UINT GetSelectedCount() const;
    POSITION GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(POSITION& pos) const;
    BOOL EnsureVisible(int nItem, BOOL bPartialOK);
    // Sorts by the comparison of item data; a stable n log n sort.
    BOOL SortItems(PFNLVCOMPARE pfnCompare, DWORD_PTR dwData);
};

class AFX_CLASS_API CTabCtrl : public CWnd {
public:
    LONG InsertItem(int nItem, LPCWSTR lpszItem);
    BOOL DeleteItem(int nItem);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    int GetCurSel() const;
    int SetCurSel(int nItem);  // an out-of-range index selects nothing; returns the previous or -1
    // bLarger FALSE: the display area for a window rectangle; TRUE: the reverse.
    void AdjustRect(BOOL bLarger, LPRECT lpRect);
};

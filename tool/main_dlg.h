// The main dialog: the game list and the buttons that add, edit, delete,
// enable and disable games and open the feedback dialog. Every change is
// written to the game list at once.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "tool/common.h"
#include "tool/image_ex.h"

namespace echora {

class CMarvothCopyDLLDlg {
public:
    enum Mode { kNormal = 0, kUninstall = 1 };
    // In the uninstall mode the constructor runs the uninstall-all pass and
    // the dialog is never shown.
    explicit CMarvothCopyDLLDlg(Mode mode);
    ~CMarvothCopyDLLDlg();

    INT_PTR DoModal(HWND owner);
    // Called with the dialog's handle when it is created.
    void SetOnCreate(void (*onCreate)(HWND)) { m_onCreate = onCreate; }
    HWND Window() const { return m_hwnd; }
    CCommon& Common() { return m_common; }

private:
    template <class T>
    friend INT_PTR CALLBACK DialogProcOf(HWND, UINT, WPARAM, LPARAM);
    INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
    void OnInitDialog();
    void OnAdd();
    void OnEdit();
    void OnDelete();
    void OnEnable();
    void OnDisable();
    void OnFeedback();
    void OnDestroy();
    void UpdateButtons();
    int SelectedItem() const;
    CGameRecord* RecordAt(int item) const;
    void InsertItem(int at, CGameRecord* record);
    const std::wstring& StateText(const CGameRecord& r) const { return r.enabled ? m_enabledText : m_disabledText; }

    HWND m_hwnd = nullptr;
    HWND m_list = nullptr;
    CImageEx m_background;
    CImageEx m_banner;
    CCommon m_common;
    HICON m_icon = nullptr;
    std::wstring m_nameTitle, m_stateTitle, m_enabledText, m_disabledText;
    std::vector<std::unique_ptr<CGameRecord>> m_records;
    bool m_winsock = false;
    void (*m_onCreate)(HWND) = nullptr;
};

}  // namespace echora

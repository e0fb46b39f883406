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
    void SetOnCreate(void (*onCreate)(HWND)) { onCreate_ = onCreate; }
    HWND Window() const { return hwnd_; }
    CCommon& Common() { return common_; }
    // In the uninstall mode: whether every listed game was cleaned.
    bool Uninstalled() const { return uninstalled_; }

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
    const std::wstring& StateText(const CGameRecord& r) const { return r.enabled ? enabledText_ : disabledText_; }

    HWND hwnd_ = nullptr;
    HWND list_ = nullptr;
    CImageEx background_;
    CImageEx banner_;
    CCommon common_;
    HICON icon_ = nullptr;
    std::wstring nameTitle_, stateTitle_, enabledText_, disabledText_;
    std::vector<std::unique_ptr<CGameRecord>> records_;
    bool winsock_ = false;
    bool uninstalled_ = false;
    void (*onCreate_)(HWND) = nullptr;
};

}  // namespace echora

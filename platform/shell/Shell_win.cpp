#include "platform/shell/Shell.h"
#include "platform/framework/WinText.h"

#include <windows.h>
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>
#include <wrl/client.h>

namespace platform {
namespace {

using Microsoft::WRL::ComPtr;

const wchar_t* OrNull(const std::wstring& text)
{
    return text.empty() ? nullptr : text.c_str();
}

// A BSTR, freed with its owner.
class TBstr {
public:
    explicit TBstr(const std::wstring& text) : text_(::SysAllocString(text.c_str())) {}
    ~TBstr() { ::SysFreeString(text_); }
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    BSTR Get() const { return text_; }

private:
    BSTR text_;
};

// A VARIANT holding a string or a number, cleared with its owner.
class TVariant {
public:
    explicit TVariant(const std::wstring& text)
    {
        ::VariantInit(&value_);
        value_.vt = VT_BSTR;
        value_.bstrVal = ::SysAllocString(text.c_str());
    }
    explicit TVariant(int number)
    {
        ::VariantInit(&value_);
        value_.vt = VT_I4;
        value_.lVal = number;
    }
    ~TVariant() { ::VariantClear(&value_); }
    TVariant(const TVariant&) = delete;
    TVariant& operator=(const TVariant&) = delete;
    const VARIANT& Get() const { return value_; }

private:
    VARIANT value_;
};

// COM on this thread for as long as it lives; a thread that has it already keeps it.
class TComUse {
public:
    TComUse() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~TComUse()
    {
        if (initialised_)
            ::CoUninitialize();
    }
    TComUse(const TComUse&) = delete;
    TComUse& operator=(const TComUse&) = delete;

private:
    bool initialised_;
};

// The desktop's shell, reached through the view of its desktop window; it
// starts programs in its own process, as the player who is logged on.
ComPtr<IShellDispatch2> DesktopShell()
{
    ComPtr<IShellWindows> windows;
    if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&windows))))
        return nullptr;
    VARIANT location;
    VARIANT root;
    ::VariantInit(&location);
    ::VariantInit(&root);
    long window = 0;
    ComPtr<IDispatch> desktop;
    if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop) != S_OK || !desktop)
        return nullptr;
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folderView;
    ComPtr<IDispatch> application;
    ComPtr<IShellDispatch2> shell;
    if (FAILED(desktop.As(&services)) ||
        FAILED(services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(&browser))) ||
        FAILED(browser->QueryActiveShellView(&view)) ||
        FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(&background))) ||
        FAILED(background.As(&folderView)) || FAILED(folderView->get_Application(&application)) ||
        FAILED(application.As(&shell)))
        return nullptr;
    return shell;
}

bool StartAsPlayer(const std::wstring& file, const std::wstring& parameters, const std::wstring& directory,
                   int showCommand)
{
    const TComUse com;
    const ComPtr<IShellDispatch2> shell = DesktopShell();
    if (!shell)
        return false;
    const TBstr name(file);
    const TVariant arguments(parameters), folder(directory), verb(L""), show(showCommand);
    return SUCCEEDED(shell->ShellExecute(name.Get(), arguments.Get(), folder.Get(), verb.Get(), show.Get()));
}

} // namespace

// shellapi.h maps the name to its ANSI or wide variant, IShellDispatch2's
// method above included; ours is neither.
#undef ShellExecute

// No owner window: the main window's handle is not reachable from this layer.
void ShellExecute(const std::string& file, const std::string& parameters, const std::string& directory,
                  int showCommand)
{
    const std::wstring wideFile = Widen(file);
    const std::wstring wideParameters = Widen(parameters);
    const std::wstring wideDirectory = Widen(directory);
    if (IsElevated() && StartAsPlayer(wideFile, wideParameters, wideDirectory, showCommand))
        return;
    ::ShellExecuteW(nullptr, nullptr, wideFile.c_str(), OrNull(wideParameters), OrNull(wideDirectory), showCommand);
}

// The rights the calling thread acts with: its own token while it
// impersonates someone, the program's otherwise.
bool IsElevated()
{
    HANDLE token = nullptr;
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation {};
    DWORD size = 0;
    const bool elevated =
        ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
    ::CloseHandle(token);
    return elevated;
}

const bool CanElevate = true;

TElevatedStart StartAsAdministrator(const std::string& file, const std::string& parameters,
                                    const std::string& directory)
{
    const std::wstring wideFile = Widen(file);
    const std::wstring wideParameters = Widen(parameters);
    const std::wstring wideDirectory = Widen(directory);
    SHELLEXECUTEINFOW start {};
    start.cbSize = sizeof start;
    start.fMask = SEE_MASK_NOASYNC;
    start.lpVerb = L"runas";
    start.lpFile = wideFile.c_str();
    start.lpParameters = OrNull(wideParameters);
    start.lpDirectory = OrNull(wideDirectory);
    start.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&start))
        return TElevatedStart::Started;
    return ::GetLastError() == ERROR_CANCELLED ? TElevatedStart::Refused : TElevatedStart::Failed;
}

} // namespace platform

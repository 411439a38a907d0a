/*
 * Gives the Windows forms of the platform services: folders from environment variables, COM port
 * names, local time, system error texts, and file creation, appending and write checks through the
 * Win32 file API. AppendLocked locks every byte the file could ever cover, so stations sharing the
 * file append one at a time, and it keeps no note of a pending record. ReadHostIdentity wraps its
 * name lookups in its own WSAStartup and WSACleanup, so callers need no socket setup first.
 */
#include "common/Platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace platform {

const char* const kPathSeparators = "\\/";

std::string UserDataFolder() {
    // LOCALAPPDATA comes first, APPDATA is used only when that is unset or empty, and the current
    // folder is used when both are.
    for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
        const char* folder = std::getenv(name);
        if (folder && *folder) return folder;
    }
    return ".";
}

std::string SettingsFolder() { return UserDataFolder() + "/DALK"; }

// Index 0 is COM1, so index 4 gives COM5; a negative index falls back to COM1.
std::string PortIndexDevice(int index) { return "COM" + std::to_string(index < 0 ? 1 : index + 1); }

std::optional<int> DevicePortIndex(const std::string& device) {
    // Accepts COM7 or the device form \\.\COM7, in any case, and both give index 6: the inverse of
    // PortIndexDevice.
    static const std::regex com(R"((?:\\\\\.\\)?COM(\d{1,3}))", std::regex::icase);
    std::smatch m;
    if (!std::regex_match(device, m, com)) return std::nullopt;
    const int n = std::stoi(m[1]);
    // COM0 and numbers above 256 stand for no index.
    if (n < 1 || n > 256) return std::nullopt;
    return n - 1;
}

bool LocalTime(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }

std::string SystemErrorText(unsigned long errorCode) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(errorCode), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<char*>(&text), 0, nullptr);
    // FormatMessageA allocates the text itself; when it finds none, the code is shown as a number,
    // such as "error 5".
    std::string message = n && text ? std::string(text, n) : "error " + std::to_string(errorCode);
    if (text) LocalFree(text);
    // Trailing line ends and spaces are cut so the system text fits inside a one-line "path:
    // reason" message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

CreateNewResult CreateNewFile(const std::string& path, std::string& error) {
    // CREATE_NEW fails when any file of that name exists, so of several stations racing for the
    // name only one gets Created.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return CreateNewResult::Created;
    }
    const DWORD code = GetLastError();
    // Both codes report a name that is already taken, so either one counts as Exists.
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return CreateNewResult::Exists;
    error = path + ": " + SystemErrorText(code);
    return CreateNewResult::Failed;
}

AppendResult AppendLocked(const std::string& path, const std::string& record, std::string& error) {
    // With FILE_APPEND_DATA alone, every write goes to the current end. Sharing read and write
    // lets other stations open the file at the same time; the lock below decides who writes.
    const HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Another holder opened the file without sharing it, which is reported like a held lock.
        if (code == ERROR_SHARING_VIOLATION) return AppendResult::Locked;
        error = path + ": " + SystemErrorText(code);
        return AppendResult::CannotOpen;
    }
    // The whole file, as far as it may ever grow.
    OVERLAPPED whole{};
    // Fails at once instead of waiting when another handle holds any part, so the caller gets
    // Locked and can try again later.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(h);
        return AppendResult::Locked;
    }
    DWORD written = 0;
    const bool wrote = WriteFile(h, record.data(), DWORD(record.size()), &written, nullptr) != 0;
    const bool flushed = wrote && FlushFileBuffers(h) != 0;
    // Read before UnlockFileEx and CloseHandle, which may replace the last error.
    const DWORD code = GetLastError();
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
    // A write that succeeds but writes fewer bytes than the record still counts as Failed.
    if (flushed && written == record.size()) return AppendResult::Done;
    error = path + ": " + (!flushed ? SystemErrorText(code) : std::string("the record was cut short"));
    return AppendResult::Failed;
}

bool WriteProtected(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return true;
    // The access rights of the file or its folder may still refuse this user.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a refused access counts as protection; any other failure to open, such as another
    // program holding the file, does not.
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(h);
    return false;
}

void ReadHostIdentity(std::string& hostName, std::string& hostAddress) {
    WSADATA wsa{};
    // Winsock must be started before gethostname and getaddrinfo work; this start is matched by
    // the WSACleanup at the end.
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) {
        hostName = name;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* result = nullptr;
        if (getaddrinfo(name, nullptr, &hints, &result) == 0 && result) {
            char address[INET_ADDRSTRLEN] = {};
            auto* in = reinterpret_cast<sockaddr_in*>(result->ai_addr);
            // Only the first address that getaddrinfo returns is used.
            if (inet_ntop(AF_INET, &in->sin_addr, address, sizeof address)) hostAddress = address;
            freeaddrinfo(result);
        }
    }
    WSACleanup();
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool PrintPdf(const std::string& path, const std::string& /*title: the printing program names the job*/,
              std::string& error) {
    // ShellExecuteA returns a value above 32 on success; lower values are error codes, and
    // SE_ERR_NOASSOC means no program is registered to print the file.
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "print", path.c_str(), nullptr, nullptr, SW_HIDE));
    if (result > 32) return true;
    error = result == SE_ERR_NOASSOC ? "No program prints PDF files on this system"
                                     : "Cannot print " + path + ": " + SystemErrorText(GetLastError());
    return false;
}

}  // namespace platform

#define _CRT_RAND_S  // rand_s
#include "platform/platform.h"

// clang-format off: windows.h first
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace kvbus::platform {
namespace {

std::runtime_error WinError(const std::string& what) {
  return std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
}

std::filesystem::path LocalAppData() {
  PWSTR dir = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &dir) != S_OK) {
    CoTaskMemFree(dir);
    if (const wchar_t* env = _wgetenv(L"LOCALAPPDATA"); env && *env) return env;
    throw std::runtime_error("no local application data folder; give --device-dir and --state-dir");
  }
  std::filesystem::path p(dir);
  CoTaskMemFree(dir);
  return p;
}

// An access list that lets in the current user alone (no inheritance from
// the folder above), for the device folder and the token file.
struct UserOnly {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  UserOnly() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) throw WinError("OpenProcessToken");
    char buffer[256];
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!ok) throw WinError("GetTokenInformation");
    LPSTR sid = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid))
      throw WinError("ConvertSidToStringSid");
    // P: protected, not inherited; full access for the user, nobody else.
    const std::string sddl = std::string("D:P(A;OICI;FA;;;") + sid + ")";
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
      throw WinError("ConvertStringSecurityDescriptorToSecurityDescriptor");
    attributes.lpSecurityDescriptor = descriptor;
  }
  ~UserOnly() { LocalFree(descriptor); }
};

void (*g_stop)() = nullptr;

BOOL WINAPI OnConsole(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (g_stop) g_stop();
      // After a close the system ends the process once this returns: give
      // the main thread the moment it needs to remove the token file.
      if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(2000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::filesystem::path DefaultDeviceDir() { return LocalAppData() / "kvbus"; }

std::filesystem::path DefaultStateDir() { return LocalAppData() / "kvbus-sim" / "state"; }

void EnsurePrivateDir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    UserOnly acl;
    if (!CreateDirectoryW(dir.c_str(), &acl.attributes) && GetLastError() != ERROR_ALREADY_EXISTS)
      throw WinError("cannot create " + dir.string());
  }
  if (!std::filesystem::is_directory(dir, ec)) throw std::runtime_error(dir.string() + " is not a directory");
}

void RequirePrivateDir(const std::filesystem::path& dir) {
  // A folder we did not make (--device-dir): its access list is made ours.
  EnsurePrivateDir(dir);
  UserOnly acl;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!GetSecurityDescriptorDacl(acl.descriptor, &present, &dacl, &defaulted))
    throw WinError("GetSecurityDescriptorDacl");
  std::wstring name = dir.wstring();
  const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS)
    throw std::runtime_error(dir.string() + " cannot be made private to this user: Windows error " +
                             std::to_string(rc));
}

void WritePrivateFile(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temp = path.wstring() + L"~";
  DeleteFileW(temp.c_str());
  UserOnly acl;
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &acl.attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) throw WinError("cannot create " + temp.string());
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  CloseHandle(h);
  if (!ok || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::runtime_error e = WinError("cannot write " + path.string());
    DeleteFileW(temp.c_str());
    throw e;
  }
}

int OpenForWrite(const std::filesystem::path& path, bool) {
  // Binary: recordings and parameter files are byte for byte those of Linux.
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool SyncFile(int fd) { return _commit(fd) == 0; }

bool ReplaceFileDurably(const std::filesystem::path& temp, const std::filesystem::path& file, std::string& error) {
  if (MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error = "cannot rename to " + file.string() + ": Windows error " + std::to_string(GetLastError());
  DeleteFileW(temp.c_str());
  return false;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

void RandomBytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  for (std::size_t i = 0; i < n;) {
    unsigned int r = 0;
    if (rand_s(&r) != 0) throw std::runtime_error("rand_s failed");
    for (int k = 0; k < 4 && i < n; ++k, ++i) p[i] = static_cast<unsigned char>(r >> (8 * k));
  }
}

void OnStop(void (*stop)()) {
  g_stop = stop;
  SetConsoleCtrlHandler(OnConsole, TRUE);
}

}  // namespace kvbus::platform

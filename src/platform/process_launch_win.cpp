#include <windows.h>

#include <string>

#include "platform/process_launch.h"

namespace corvanta {

namespace {

// One argument as CreateProcess's parser reads it back: quoted, backslashes before a quote
// doubled.
std::wstring _quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t ch : argument) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    if (ch == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(ch);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

std::unique_ptr<HeldFile> HeldFile::open(const QString& path) {
  const std::wstring name = path.toStdWString();
  // Read sharing only: until it is closed nobody can change, rename or delete the file, while
  // the installer can still be started from it.
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  std::unique_ptr<HeldFile> held(new HeldFile);
  held->_handle = reinterpret_cast<intptr_t>(handle);
  held->_path = path;
  return held;
}

HeldFile::~HeldFile() {
  if (_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(_handle));
}

int64_t HeldFile::read(char* data, int64_t max) {
  DWORD read = 0;
  const DWORD want = max > 0x40000000 ? 0x40000000 : static_cast<DWORD>(max);
  if (!ReadFile(reinterpret_cast<HANDLE>(_handle), data, want, &read, nullptr)) return -1;
  return static_cast<int64_t>(read);
}

bool startDetachedProcess(const QString& program, const QStringList& arguments) {
  const std::wstring application = program.toStdWString();
  std::wstring commandLine = _quoted(application);
  for (const QString& argument : arguments) {
    commandLine += L' ';
    commandLine += _quoted(argument.toStdWString());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No inherited handles: the installer gets no standard streams of ours.
  const BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                 DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                                 &startup, &info);
  if (!ok) return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

// While the handle is held with read sharing only, the file at the path cannot be replaced,
// renamed or written: what starts is what was read through it.
bool HeldFile::startDetached(const QStringList& arguments) const {
  return startDetachedProcess(_path, arguments);
}

}  // namespace corvanta

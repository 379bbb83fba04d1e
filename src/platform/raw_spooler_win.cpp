/*
 * Lists printers and sends raw bytes through the Windows spooler, whose functions are looked up at
 * run time. Both public methods convert Qt types and hand over to a Win32 helper, which first gets
 * the shared function table from _spooler(). Printing opens the printer, starts a document, then a
 * page, and writes until every byte is taken; the Levels guard undoes those steps in reverse, on
 * success as on error. Listing answers a refused enumeration with an empty list, while a failed
 * printing step throws SpoolerError.
 */
#include "platform/raw_spooler.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvanta {

namespace {

// Win32 only below this line, so that the calls can be checked without Qt. The spooler's entry
// points are bound from winspool.drv at first use and kept for the life of the process.

struct _PrinterInfo4 {
  // The spooler fills an array of these, so the order and types of the fields must match its level
  // 4 record.
  wchar_t* printerName;
  wchar_t* serverName;
  DWORD attributes;
};

struct _DocInfo1 {
  const wchar_t* documentName;
  // Null sends the output to the printer's port instead of a file.
  const wchar_t* outputFile;
  const wchar_t* dataType;
};

constexpr DWORD kEnumFlags = 0x2 | 0x4;  // local printers and printer connections
// Must stay in step with _PrinterInfo4, as kDocLevel must with _DocInfo1: the level tells the
// spooler which layout the pointer has.
constexpr DWORD kEnumLevel = 4;
constexpr DWORD kDocLevel = 1;

using EnumPrintersFn = BOOL(WINAPI*)(DWORD, wchar_t*, DWORD, BYTE*, DWORD, DWORD*, DWORD*);
using OpenPrinterFn = BOOL(WINAPI*)(wchar_t*, HANDLE*, void*);
using StartDocPrinterFn = DWORD(WINAPI*)(HANDLE, DWORD, BYTE*);
using HandleFn = BOOL(WINAPI*)(HANDLE);
using WritePrinterFn = BOOL(WINAPI*)(HANDLE, void*, DWORD, DWORD*);

struct _Spooler {
  EnumPrintersFn enumPrinters = nullptr;
  OpenPrinterFn openPrinter = nullptr;
  StartDocPrinterFn startDocPrinter = nullptr;
  HandleFn startPagePrinter = nullptr;
  HandleFn endPagePrinter = nullptr;
  HandleFn endDocPrinter = nullptr;
  HandleFn closePrinter = nullptr;
  WritePrinterFn writePrinter = nullptr;
};

// Nothing checks F against the exported function; the caller must name the type with the right
// signature.
template <class F>
F _bind(HMODULE module, const char* name) {
  FARPROC proc = GetProcAddress(module, name);
  if (!proc) throw SpoolerError(std::string("winspool.drv has no ") + name + ".");
  return reinterpret_cast<F>(reinterpret_cast<void*>(proc));
}

// Loading is tried once per process. The lambda stores a failure instead of throwing it, because
// call_once would run again after an exception; each later call then throws the same stored
// message.
const _Spooler& _spooler() {
  static std::once_flag once;
  static _Spooler spooler;
  static std::string loadError;
  std::call_once(once, [] {
    HMODULE module = LoadLibraryW(L"winspool.drv");
    if (!module) {
      loadError =
          "winspool.drv could not be loaded (error " + std::to_string(GetLastError()) + ").";
      return;
    }
    try {
      spooler.enumPrinters = _bind<EnumPrintersFn>(module, "EnumPrintersW");
      spooler.openPrinter = _bind<OpenPrinterFn>(module, "OpenPrinterW");
      spooler.startDocPrinter = _bind<StartDocPrinterFn>(module, "StartDocPrinterW");
      spooler.startPagePrinter = _bind<HandleFn>(module, "StartPagePrinter");
      spooler.endPagePrinter = _bind<HandleFn>(module, "EndPagePrinter");
      spooler.endDocPrinter = _bind<HandleFn>(module, "EndDocPrinter");
      spooler.closePrinter = _bind<HandleFn>(module, "ClosePrinter");
      spooler.writePrinter = _bind<WritePrinterFn>(module, "WritePrinter");
    } catch (const SpoolerError& e) {
      loadError = e.what();
    }
  });
  if (!loadError.empty()) throw SpoolerError(loadError);
  return spooler;
}

// The error code is read at once, before anything else can overwrite it.
[[noreturn]] void _spoolerError(const char* call) {
  const DWORD code = GetLastError();
  throw SpoolerError(std::string(call) + " failed (error " + std::to_string(code) + ").");
}

std::vector<std::wstring> _enumerate() {
  const _Spooler& s = _spooler();
  DWORD needed = 0;
  DWORD returned = 0;
  // Called without a buffer, this only reports the size in `needed`, so its result is ignored. A
  // size of 0 means that there is nothing to list.
  s.enumPrinters(kEnumFlags, nullptr, kEnumLevel, nullptr, 0, &needed, &returned);
  if (needed == 0) return {};
  std::vector<BYTE> buffer(needed, 0);
  // This can still fail, for example when a printer was added since the size was measured.
  if (!s.enumPrinters(kEnumFlags, nullptr, kEnumLevel, buffer.data(), needed, &needed, &returned)) {
    return {};
  }
  std::vector<std::wstring> names;
  const auto* entries = reinterpret_cast<const _PrinterInfo4*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {
    if (entries[i].printerName && entries[i].printerName[0] != L'\0') {
      // The entries' name pointers lead into `buffer`, which ends with this function, so each name
      // is copied.
      names.emplace_back(entries[i].printerName);
    }
  }
  return names;
}

void _printRaw(const std::wstring& printerName, const std::string& bytes) {
  const _Spooler& s = _spooler();
  std::wstring name = printerName;
  const std::wstring documentName = L"Corvanta";
  const std::wstring dataType = L"RAW";
  // One byte at least, so that empty data still has a buffer to point at.
  std::vector<BYTE> buffer(bytes.empty() ? 1 : bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  _DocInfo1 info{documentName.c_str(), nullptr, dataType.c_str()};

  HANDLE handle = nullptr;
  if (!s.openPrinter(name.data(), &handle, nullptr)) _spoolerError("OpenPrinterW");
  // Each level begun is ended, in reverse order, before an error goes on.
  struct Levels {
    const _Spooler& s;
    HANDLE handle;
    bool document = false;
    bool page = false;
    // Runs once the printer is open, whatever happens next. On an error the code has already been
    // read into the exception, so these calls cannot change the reported number.
    ~Levels() {
      if (page) s.endPagePrinter(handle);
      if (document) s.endDocPrinter(handle);
      s.closePrinter(handle);
    }
  } levels{s, handle};
  if (s.startDocPrinter(handle, kDocLevel, reinterpret_cast<BYTE*>(&info)) == 0) {
    _spoolerError("StartDocPrinterW");
  }
  // Set only after the step succeeded, so that the guard never ends a document that was not
  // started.
  levels.document = true;
  if (!s.startPagePrinter(handle)) _spoolerError("StartPagePrinter");
  levels.page = true;
  const std::size_t length = bytes.size();
  std::size_t sent = 0;
  // WritePrinter may take fewer bytes than asked, so the loop goes on from `sent`. Of 3000000000
  // bytes, the first call asks for 2147483647 and, if all are taken, the second for 852516353.
  // Empty data skips the loop and still gives a document with one page.
  while (sent < length) {
    const std::size_t rest = length - sent;
    const DWORD ask = rest > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(rest);
    DWORD written = 0;
    if (!s.writePrinter(handle, buffer.data() + sent, ask, &written)) _spoolerError("WritePrinter");
    // Without this check, a call that succeeds but takes nothing would repeat forever.
    if (written == 0) throw SpoolerError("WritePrinter wrote 0 bytes.");
    sent += written;
  }
}

}  // namespace

QStringList RawSpooler::_systemPrinterNames() {
  QStringList names;
  for (const std::wstring& name : _enumerate()) names << QString::fromStdWString(name);
  return names;
}

void RawSpooler::printRaw(const QString& printerName, const QByteArray& bytes) {
  // The byte copy goes by size, so zero bytes within the printer data are kept.
  _printRaw(printerName.toStdWString(), bytes.toStdString());
}

}  // namespace corvanta
